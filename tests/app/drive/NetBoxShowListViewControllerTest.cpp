// The file list with fake engines, where the order of answers must be forced.
#include <gtest/gtest.h>

#include "app/drive/FakeDriveEngines.h"
#include "app/drive/MoreInfoCell.h"
#include "app/drive/NetBoxFileListTableViewFileCell.h"
#include "app/drive/NetBoxFileListTableViewFolderCell.h"
#include "app/drive/NetBoxHomePageViewController.h"
#include "app/drive/NetBoxShowListViewController.h"
#include "app/shell/ShellFixture.h"
#include "app/shell/WTUIManager.h"
#include "rt/NotificationCenter.h"
#include "ui/AlertView.h"
#include "ui/Application.h"

namespace tw::testing {
namespace {

using ui::IndexPath;

// Runs the screen on engines that record each request and answer when the test says so. Between
// open() and answerList() the list is therefore loading, and a test can act in that gap. Most
// tests follow one path: open, answer, settle, then scroll or tap and count the requests.
class FileListTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    skipTour();
    launch();
  }
  // The fixture's hold on the screen ends while the shell it was pushed on is still up.
  void TearDown() override {
    list.reset();
    ShellTest::TearDown();
  }
  // Opening is enough to send the request for page 1, unless there is no network. The screen
  // replaces the one held in list, so a test that opens several pops the old one first.
  void open() {
    list = std::make_shared<NetBoxShowListViewController>(fake.engines());
    WTUIManager::mainNavigationController()->pushViewController(list, false);
    harness->settle();
  }
  ui::TableView& table() { return *list->tableView(); }
  void scrollToBottom() {
    harness->scroll(table(), table().maximumContentOffset());
    harness->settle();
  }
  // Gives "" when the load-more cell does not exist or is in no view, so a missing row and a row
  // with text can be compared in one check.
  std::string moreText() {
    auto* more = list->moreInfoCell();
    return more && more->superview() ? more->label()->text() : "";
  }
  // Null when the table gives no cell for the row or one of another kind, so it suits rows of
  // files and folders that are built.
  NetBoxFileListTableViewCell* cell(int row) {
    return dynamic_cast<NetBoxFileListTableViewCell*>(table().cellForRow({0, row}));
  }

  // Declared before list, so it outlives the fixture's pointer to the screen that uses its
  // engines.
  FakeDriveEngines fake;
  std::shared_ptr<NetBoxShowListViewController> list;
};

TEST_F(FileListTest, PagesOfAFolderAndTheLoadMoreRow) {
  struct Case {
    int total;
    // Rows count the load-more row: 33 items give 16+1, 32+1 and 33+1. The length of the vector is
    // also the number of pages the list should ask for.
    std::vector<int> rowsAfterEachPage;
    const char* lastRow;  // "" for no load-more row
    const char* message;
  } cases[] = {
      {33, {17, 33, 34}, MoreInfoCell::kNoMoreText, ""},
      {16, {17}, MoreInfoCell::kNoMoreText, ""},
      {5, {6}, MoreInfoCell::kNoMoreText, ""},
      {0, {0}, "", "文件列表为空"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    // Fresh engines start the request count at zero. They must be in place before open(), which
    // hands them to the screen.
    fake = FakeDriveEngines();
    open();
    // While the first page comes, the only row is the load-more row, and it loads nothing.
    ASSERT_EQ(fake.count("list"), 1u);
    EXPECT_EQ(fake.requests[0].path, "/");
    EXPECT_EQ(table().numberOfRows(0), 1);
    EXPECT_EQ(moreText(), MoreInfoCell::kLoadingText);
    // Every round answers one page and scrolls to the bottom, which asks for the next. The count
    // at the top of the following round proves that request; after the last page the scroll asks
    // for nothing.
    for (size_t p = 0; p < c.rowsAfterEachPage.size(); ++p) {
      ASSERT_EQ(fake.count("list"), p + 1);
      EXPECT_EQ(fake.requests.back().page, int(p + 1));
      fake.answerList(FakeDriveEngines::page(c.total, int(p + 1)));
      harness->settle();
      EXPECT_EQ(table().numberOfRows(0), c.rowsAfterEachPage[p]);
      // The row below the visible ones is not built, so it loads nothing until scrolled to.
      EXPECT_EQ(fake.count("list"), p + 1);
      scrollToBottom();
    }
    EXPECT_EQ(moreText(), c.lastRow);
    EXPECT_EQ(list->errMessage(), c.message);
    // The end must hold both for a scroll at the bottom and for a row that leaves the view and
    // returns.
    const size_t asked = fake.count("list");
    scrollToBottom();
    harness->scroll(table(), {0, 0});
    scrollToBottom();
    EXPECT_EQ(fake.count("list"), asked) << "no page after the last";
    WTUIManager::mainNavigationController()->popViewController(false);
    harness->settle();
  }
}

// The service's answers that say nothing more comes: no endless string of requests for ever
// higher pages.
TEST_F(FileListTest, NamesShowWithoutLineBreaksOrDirectionOverrides) {
  open();
  // One folder and one file, so both kinds of cell are checked.
  auto answer = FakeDriveEngines::page(2, 1, 1);
  // The line break and the direction isolate U+2066 each become one U+FFFD, so a changed name
  // still shows that something stood there.
  answer->mFileList[0]->mFileName = "dir\n\u2066x";
  // U+202E turns the text after it right to left, so "fdp.exe" would read as "exe.pdf" and hide
  // the real file type. The tab at the end is replaced as well.
  answer->mFileList[1]->mFileName = "invoice\u202Efdp.exe\t";
  fake.answerList(answer);
  harness->settle();
  auto* folder = dynamic_cast<NetBoxFileListTableViewFolderCell*>(cell(0));
  auto* file = dynamic_cast<NetBoxFileListTableViewFileCell*>(cell(1));
  ASSERT_NE(folder, nullptr);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(folder->nameLabel()->text(), "dir\uFFFD\uFFFDx");
  EXPECT_EQ(file->nameLabel()->text(), "invoice\uFFFDfdp.exe\uFFFD");
}

// Each case opens a folder of 40 items, which promises three pages, and then gives a second answer
// that must end the paging.
TEST_F(FileListTest, AnAnswerWithoutMoreEndsTheLoadMoreRow) {
  struct Case {
    const char* what;
    int32_t code;
    bool withList;
    // The number of pages the answer says the folder has. With 1, page 2 lies past the count even
    // though it carries three files.
    int pageCount;
    int nodes;
    int claimed;  // the nodes the answer says it holds
  } cases[] = {
      {"404 without a list", 404, false, 0, 0, 0},
      {"0 without a list", 0, false, 0, 0, 0},
      {"an empty page while the count says more", 0, true, 5, 0, 0},
      {"an empty page that claims a full one", 0, true, 5, 0, 16},
      {"a page past the count", 0, true, 1, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake = FakeDriveEngines();
    open();
    fake.answerList(FakeDriveEngines::page(40, 1));
    harness->settle();
    scrollToBottom();
    ASSERT_EQ(fake.count("list"), 2u);
    std::shared_ptr<BpFileList> answer;
    if (c.withList) {
      answer = std::make_shared<BpFileList>();
      // Despite its name, this field holds the count of pages, not the number of this page.
      answer->mPageNum = c.pageCount;
      for (int i = 0; i < c.nodes; ++i) {
        auto f = std::make_shared<BpFile>();
        f->mPath = "/";
        f->mFileName = "late" + std::to_string(i) + ".txt";
        f->mType = 1;
        answer->mFileList.push_back(f);
      }
      // Received is what really came and the other is what the answer claims. With 0 and 16 the
      // list has to go by the first, or it would go on asking for pages that bring nothing.
      answer->mReceivedNum = c.nodes;
      answer->mCurReturnNum = c.claimed;
    }
    fake.answerList(answer, c.code);
    harness->settle();
    // Each round takes the load-more row out of view and back, which is how a row that is still
    // live asks for a page.
    for (int i = 0; i < 3; ++i) {
      scrollToBottom();
      harness->scroll(table(), {0, 0});
    }
    scrollToBottom();
    EXPECT_EQ(fake.count("list"), 2u);
    EXPECT_EQ(moreText(), MoreInfoCell::kNoMoreText);
    WTUIManager::mainNavigationController()->popViewController(false);
    harness->settle();
  }
}

// After a failed page the row says so and waits: the page is asked again when the row comes
// back into view or is tapped, never by the table laid out again under it.
TEST_F(FileListTest, AFailedPageIsAskedAgainOnlyWhenTheUserAsks) {
  open();
  fake.answerList(FakeDriveEngines::page(40, 1));
  harness->settle();
  scrollToBottom();
  ASSERT_EQ(fake.count("list"), 2u);
  // No list and a failure code: unlike a 404, this does not end the paging, so the page can still
  // be asked for.
  fake.answerList(nullptr, 500);
  harness->settle();
  EXPECT_EQ(list->errMessage(), "获取数据失败");
  EXPECT_EQ(moreText(), "获取数据失败") << "the row does not claim to load";
  EXPECT_FALSE(list->moreInfoCell()->spinner()->isAnimating());
  harness->advance(1);
  // The row has stayed in view since the failure, so a layout or a scroll to the same place must
  // not count as the user asking.
  scrollToBottom();
  EXPECT_EQ(fake.count("list"), 2u) << "a failing service is not asked in a loop";

  // Scrolled away and back: asked once more, for the same page.
  harness->scroll(table(), {0, 0});
  scrollToBottom();
  ASSERT_EQ(fake.count("list"), 3u);
  // Still page 2: the failure must not move the page number on, or 16 items would be missing from
  // the list.
  EXPECT_EQ(fake.requests.back().page, 2);
  EXPECT_EQ(moreText(), MoreInfoCell::kLoadingText);
  fake.answerList(nullptr, 500);
  harness->settle();
  // The second failure waits just as the first did; the retry by scrolling does not turn into a
  // loop.
  scrollToBottom();
  EXPECT_EQ(fake.count("list"), 3u);

  // Tapped: asked again.
  ASSERT_TRUE(harness->tap(*list->moreInfoCell()));
  ASSERT_EQ(fake.count("list"), 4u);
  EXPECT_EQ(fake.requests.back().page, 2) << "the failed page is asked again";
  EXPECT_TRUE(list->moreInfoCell()->isWaiting());
  fake.answerList(FakeDriveEngines::page(40, 2));
  harness->settle();
  // 16 items from page 1 and 16 from page 2, with nothing doubled by the failed attempts.
  EXPECT_EQ(list->currentFolder()->mFileList.size(), 32u);
}

// With no items the load-more row is the whole table and cannot be scrolled out of view and back,
// so the tap is the way to retry here. Asking again clears the error message at once, before the
// answer.
TEST_F(FileListTest, AFailedFirstPageIsAskedAgainByATapOnItsRow) {
  open();
  fake.answerList(nullptr, 500);
  harness->settle();
  EXPECT_EQ(list->errMessage(), "获取数据失败");
  ASSERT_EQ(table().numberOfRows(0), 1);
  EXPECT_EQ(moreText(), "获取数据失败");
  harness->advance(1);
  EXPECT_EQ(fake.count("list"), 1u);
  ASSERT_TRUE(harness->tap(*list->moreInfoCell()));
  ASSERT_EQ(fake.count("list"), 2u);
  EXPECT_EQ(fake.requests.back().page, 1);
  EXPECT_EQ(list->errMessage(), "");
  fake.answerList(FakeDriveEngines::page(5, 1));
  harness->settle();
  EXPECT_EQ(table().numberOfRows(0), 6);
  EXPECT_EQ(moreText(), MoreInfoCell::kNoMoreText);
}

TEST_F(FileListTest, ResigningActiveStepsThePageBackOnlyForAListRequest) {
  open();
  fake.answerList(FakeDriveEngines::page(40, 1));
  harness->settle();
  scrollToBottom();
  ASSERT_EQ(fake.requests.back().page, 2);
  harness->minimize();
  // Exactly one id, that of page 2; the first request was already answered and is not cancelled.
  EXPECT_EQ(fake.cancelled, std::vector<uint32_t>{fake.requests.back().id});
  // The number went to 2 with the request and returns to 1, so page 2 is the next to be asked for.
  EXPECT_EQ(list->currentFolder()->mCurPageNumber, 1);
  harness->restore();
  harness->settle();

  // A delete cancelled by the same: the page stays, and the folder reloads once active again.
  harness->scroll(table(), {0, 0});
  list->changeTableViewState();
  harness->settle();
  harness->tap(*cell(0)->selectButton());
  // Called directly, this sends the delete without the confirming alert that the button shows.
  list->deleteFile();
  ASSERT_EQ(fake.requests.back().kind, "delete");
  // Taken before the app goes inactive, so that the reload can be placed after the return and not
  // at the cancel.
  const size_t lists = fake.count("list");
  harness->minimize();
  EXPECT_EQ(fake.cancelled.back(), fake.requests.back().id);
  // Stepping back here as for a page would give 0, although no page was being loaded.
  EXPECT_EQ(list->currentFolder()->mCurPageNumber, 1);
  EXPECT_EQ(fake.count("list"), lists);
  harness->restore();
  harness->settle();
  // A cancelled delete may or may not have reached the service, so the folder is read again from
  // page 1, with the reload header showing.
  ASSERT_EQ(fake.count("list"), lists + 1);
  EXPECT_EQ(fake.requests.back().page, 1);
  EXPECT_TRUE(list->refreshView()->loading());
}

// A delete and a page share the loading state, so deleteFile() does nothing while page 2 is on its
// way. The selection made before outlives the new page, and the same call goes through once the
// answer is in.
TEST_F(FileListTest, NoDeleteWhileAPageLoads) {
  open();
  fake.answerList(FakeDriveEngines::page(40, 1));
  harness->settle();
  list->changeTableViewState();
  harness->settle();
  harness->tap(*cell(0)->selectButton());
  EXPECT_EQ(list->editDeleteButton()->currentTitle(), "删除(1)");
  scrollToBottom();
  ASSERT_TRUE(list->moreInfoCell()->isWaiting());
  list->deleteFile();
  EXPECT_EQ(fake.count("delete"), 0u);
  fake.answerList(FakeDriveEngines::page(40, 2));
  harness->settle();
  list->deleteFile();
  EXPECT_EQ(fake.count("delete"), 1u);
}

TEST_F(FileListTest, SelectionCountsItemsAndFilesAndAReloadClearsIt) {
  open();
  fake.answerList(FakeDriveEngines::page(5, 1, 1));  // one folder, four files
  harness->settle();
  harness->tap(*list->editWorkButton());
  harness->settle();
  EXPECT_TRUE(list->isEditing());
  EXPECT_EQ(list->editWorkButton()->currentTitle(), "取消");
  // With nothing selected there is nothing to delete or send, so both buttons are off.
  EXPECT_FALSE(list->editDeleteButton()->isEnabled());
  EXPECT_FALSE(list->editSendButton()->isEnabled());
  // One folder and two files. Delete counts all three, send counts the two files, and the select
  // button still offers to select all because two rows are left.
  for (int row : {0, 1, 2}) harness->tap(*cell(row)->selectButton());
  EXPECT_EQ(list->editDeleteButton()->currentTitle(), "删除(3)");
  EXPECT_EQ(list->editSendButton()->currentTitle(), "发送(2)");
  EXPECT_EQ(list->editSelectButton()->currentTitle(), "全选");
  // Edit mode moves the row's content to the right.
  EXPECT_EQ(cell(1)->fileView()->frame().x, 60);

  // The alert comes because a folder is among the selected items; it says that folders are left
  // out of the sending. Button 1 goes on with the files.
  harness->tap(*list->editSendButton());
  ASSERT_NE(harness->alert(), nullptr);
  EXPECT_EQ(harness->alert()->message(), "文件夹将不计入发送目录内");
  harness->answerAlert(1);
  ASSERT_EQ(fake.sent.size(), 2u);
  // The fake numbers folders and files in one run, so after dir00 the first file is f01.txt.
  EXPECT_EQ(fake.sent[0]->mFileName, "f01.txt");

  harness->tap(*list->editSelectButton());
  EXPECT_EQ(list->editDeleteButton()->currentTitle(), "删除(5)");
  // With all five selected the button turns into the one that clears the selection.
  EXPECT_EQ(list->editSelectButton()->currentTitle(), "取消全选");

  // A pull-down reload brings new records: the old selection goes with the old rows.
  list->refreshCurList();
  // The selection is empty as soon as the reload starts, before any answer, so no action can reach
  // records that are about to be replaced.
  EXPECT_TRUE(list->selectedItems().empty());
  EXPECT_EQ(list->editDeleteButton()->currentTitle(), "删除");
  EXPECT_FALSE(list->editDeleteButton()->isEnabled());
  fake.answerList(FakeDriveEngines::page(5, 1, 1));
  harness->settle();
  // The new cell in the same place must not look selected either.
  EXPECT_FALSE(cell(0)->selectButton()->isSelected());
}

TEST_F(FileListTest, DeleteResults) {
  struct Case {
    // 0 means that all were deleted, 1 that some were, 2 that the deletion failed.
    int32_t code;
    const char* message;
    // After a full failure the user stays in edit mode. After a full or partial success the folder
    // has changed, so the list leaves edit mode and reloads.
    bool staysEditing;
  } cases[] = {
      {0, "删除成功", false}, {1, "成功删除2个文件,1个文件删除失败", false}, {2, "删除失败", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    fake = FakeDriveEngines();
    open();
    fake.answerList(FakeDriveEngines::page(5, 1, 1));
    harness->settle();
    list->changeTableViewState();
    harness->settle();
    for (int row : {0, 1, 2}) harness->tap(*cell(row)->selectButton());
    harness->tap(*list->editDeleteButton());
    ASSERT_NE(harness->alert(), nullptr);
    EXPECT_EQ(harness->alert()->message(), "确定删除");
    harness->answerAlert(1);
    ASSERT_EQ(fake.requests.back().kind, "delete");
    EXPECT_EQ(fake.requests.back().paths,
              (std::vector<std::string>{"/dir00", "/f01.txt", "/f02.txt"}));
    EXPECT_TRUE(list->getIsLoading());
    // The counts, 2 deleted and 1 failed, go with each code, but they appear in the message for
    // code 1 alone.
    fake.answerDelete(c.code, 2, 1);
    harness->settle();
    ASSERT_NE(harness->alert(), nullptr);
    EXPECT_EQ(harness->alert()->message(), c.message);
    harness->answerAlert(0);
    EXPECT_EQ(list->isEditing(), c.staysEditing);
    // The last request tells whether a reload followed: still the delete after a failure, a list
    // after a success.
    EXPECT_EQ(fake.requests.back().kind, c.staysEditing ? "delete" : "list");
    WTUIManager::mainNavigationController()->popViewController(false);
    harness->settle();
  }
}

TEST_F(FileListTest, SubFoldersAndBack) {
  open();
  // 20 items, the first two of them folders: rows 0 and 1 are dir00 and dir01, and row 2 is
  // f02.txt.
  fake.answerList(FakeDriveEngines::page(20, 1, 2));
  harness->settle();
  harness->tap(*cell(1));
  ASSERT_EQ(fake.count("list"), 2u);
  EXPECT_EQ(fake.requests.back().path, "/dir01");
  fake.answerList(FakeDriveEngines::page(3, 1, 0, "/dir01/"));
  harness->settle();
  EXPECT_EQ(list->getFilePath(), "/dir01");
  EXPECT_EQ(table().numberOfRows(0), 4);
  harness->tap(*harness->button(" 返回"));
  harness->settle();
  EXPECT_EQ(fake.count("list"), 2u) << "the parent shows as it was, without a request";
  // The 16 items of the parent's first page and its load-more row.
  EXPECT_EQ(table().numberOfRows(0), 17);
  EXPECT_EQ(list->getFilePath(), "/");

  // A tapped file goes to the shell.
  struct Shell : NetBoxShowListViewDelegate {
    std::vector<std::string> opened;
    std::vector<bool> tabBar;
    void HiddenTabbarView(bool hidden) override { tabBar.push_back(hidden); }
    void downloadFile(const std::shared_ptr<BpFile>& f) override { opened.push_back(f->mFileName); }
  };
  auto shell = std::make_shared<Shell>();
  list->setDelegate(shell);
  harness->tap(*cell(2));
  EXPECT_EQ(shell->opened, std::vector<std::string>{"f02.txt"});
  // The first call enters edit mode and hides the tab bar, the second leaves it and shows the bar
  // again.
  list->changeTableViewState();
  list->changeTableViewState();
  EXPECT_EQ(shell->tabBar, (std::vector<bool>{true, false}));

  // Back at the root: the stack pops to its root and a new cloud home comes.
  harness->tap(*harness->button(" 返回"));
  harness->advance(1);
  auto& screens = WTUIManager::mainNavigationController()->viewControllers();
  // The root of the stack and the new home; the list itself is gone.
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_STREQ(screens.back()->className(), "NetBoxHomePageViewController");
}

// A short parent under a long sub folder: three items and the load-more row make four rows, while
// the sub folder is scrolled past 1000. If that offset were kept, the parent's rows would all lie
// above the view.
TEST_F(FileListTest, BackFromAScrolledSubFolderShowsTheParentFromItsTop) {
  open();
  fake.answerList(FakeDriveEngines::page(3, 1, 2));
  harness->settle();
  harness->tap(*cell(1));
  fake.answerList(FakeDriveEngines::page(40, 1, 0, "/dir01/"));
  harness->settle();
  scrollToBottom();
  fake.answerList(FakeDriveEngines::page(40, 2, 0, "/dir01/"));
  harness->settle();
  scrollToBottom();
  ASSERT_GT(table().contentOffset().y, 1000);
  harness->tap(*harness->button(" 返回"));
  harness->settle();
  EXPECT_EQ(list->getFilePath(), "/");
  EXPECT_EQ(table().contentOffset().y, table().minimumContentOffset().y);
  for (int row = 0; row < 4; ++row) {
    ASSERT_NE(table().cellForRow({0, row}), nullptr) << row;
    // A cell may be built and still lie outside the view, so being shown is checked on its own.
    // Row 3 is the load-more row.
    EXPECT_TRUE(ui::testing::Harness::isShowing(*table().cellForRow({0, row}))) << row;
  }
}

TEST_F(FileListTest, NoNetworkStopsTheLoad) {
  // Set before open(), because opening already tries to load. No request goes out, so the loading
  // flag must be down too, or the list would wait for an answer that cannot come.
  fake.netStatus = 0;
  open();
  EXPECT_EQ(fake.count("list"), 0u);
  ASSERT_NE(harness->alert(), nullptr);
  EXPECT_EQ(harness->alert()->message(), "网络错误,请检查网络");
  EXPECT_EQ(harness->alert()->tag(), 3);
  EXPECT_FALSE(list->getIsLoading());
}

TEST_F(FileListTest, ObserversAndRequestsEndWithTheScreen) {
  auto& center = rt::NotificationCenter::defaultCenter();
  // The rest of the app may observe the same notification, so the test compares with this count
  // instead of zero.
  const size_t before = center.observerCount(ui::Application::kWillResignActiveNotification);
  open();
  EXPECT_GT(center.observerCount(ui::Application::kWillResignActiveNotification), before);
  std::weak_ptr<NetBoxShowListViewController> weak = list;
  const uint32_t pending = fake.requests.back().id;
  // The stack and the fixture each hold the screen. Both must let go before the weak pointer can
  // show whether a request or an observer still keeps it.
  WTUIManager::mainNavigationController()->popViewController(false);
  list.reset();
  harness->advance(1);
  EXPECT_TRUE(weak.expired()) << "a pending request does not keep the screen";
  EXPECT_EQ(center.observerCount(ui::Application::kWillResignActiveNotification), before);
  EXPECT_EQ(fake.cancelled, std::vector<uint32_t>{pending});
  // A late answer to the gone screen is harmless.
  fake.answerList(FakeDriveEngines::page(3, 1));
  // Going inactive and back posts the notifications that an observer left behind would receive.
  harness->minimize();
  harness->restore();
}

TEST_F(FileListTest, PullingDownReloadsAndShowsWhen) {
  open();
  fake.answerList(FakeDriveEngines::page(20, 1));
  harness->settle();
  // A pull of 30 is too short and springs back; one of 60 starts the reload.
  harness->scroll(table(), {0, -30});
  EXPECT_EQ(fake.count("list"), 1u) << "not pulled far enough";
  harness->advance(1);
  harness->scroll(table(), {0, -60});
  ASSERT_EQ(fake.count("list"), 2u);
  EXPECT_EQ(fake.requests.back().page, 1);
  EXPECT_TRUE(list->refreshView()->loading());
  harness->advance(1);
  EXPECT_EQ(table().contentOffset().y, -50) << "the spinning header stays open";
  EXPECT_EQ(list->refreshView()->statusPicture()->image()->name(), "pulldown_refreshing");
  fake.answerList(FakeDriveEngines::page(20, 1));
  harness->advance(1);
  EXPECT_FALSE(list->refreshView()->loading());
  // The answer ends the reload and the header closes, which takes the table from -50 back to 0.
  EXPECT_EQ(table().contentOffset().y, 0);
  EXPECT_EQ(list->currentFolder()->mFileList.size(), 16u);
  const std::string when = list->refreshView()->timeLabel()->text();
  // Searching backwards from position 0 can match just at the start, so this checks that the text
  // begins with the label.
  EXPECT_EQ(when.rfind("上次更新时间：", 0), 0u) << when;
  EXPECT_EQ(when.find("+0000"), std::string::npos) << when;
  // The local time of the pull, to the minute.
  const std::string local = RefreshView::describeDate(RefreshView::localNow()).substr(0, 16);
  EXPECT_NE(when.find(local), std::string::npos) << when << " vs " << local;
}

// ----- thumbnails

class FileCellThumbTest : public FileListTest {
 protected:
  // Each call makes a new record, so two calls with the same arguments stand for one file that was
  // listed twice. An empty address means a file without a thumbnail.
  std::shared_ptr<BpFile> file(const std::string& name, const std::string& thumb) {
    auto f = std::make_shared<BpFile>();
    f->mPath = "/";
    f->mFileName = name;
    f->mType = 1;
    f->mThumbUrl = thumb;
    return f;
  }
  std::shared_ptr<NetBoxFileListTableViewFileCell> makeCell() {
    auto c = std::make_shared<NetBoxFileListTableViewFileCell>(fake.engines());
    c->makeUI();
    return c;
  }
  // The record must be set before the download, which takes the address from it.
  void show(NetBoxFileListTableViewFileCell& c, std::shared_ptr<BpFile> f) {
    c.setFile(std::move(f));
    c.downloadThumbImage();
  }
  // Answers the request at this index with a failure code, through the listener that the cell
  // gave; success is 0. An index with no request throws and so fails the test.
  void fail(size_t index) {
    auto t = fake.thumbs.at(index).token;
    t->mListenner()->onThumbCompleted(t, 2000);
  }
};

// The service names thumbnails of videos and documents too: each address it gives is asked.
TEST_F(FileCellThumbTest, EveryFileWithAThumbnailAddressAsksForIt) {
  struct Case {
    const char* name;
    const char* thumb;
    const char* badge;
  } cases[] = {
      {"clip.mov", "http://h/thumb/1", "icon_mov"},
      {"notes.txt", "http://h/thumb/2", "icon_txt"},
      {"report.pdf", "http://h/thumb/3", "icon_pdf"},
      {"a.jpg", "", "icon_jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cell = makeCell();
    // The fake is shared by all cases and its requests add up, so each case counts from here.
    const size_t before = fake.thumbs.size();
    show(*cell, file(c.name, c.thumb));
    const bool asks = *c.thumb != '\0';
    ASSERT_EQ(fake.thumbs.size(), before + (asks ? 1 : 0));
    if (asks) {
      EXPECT_EQ(fake.thumbs.back().token->mThumbUrl(), c.thumb);
    }
    // The badge follows the file name and is there whether or not a thumbnail is asked for.
    EXPECT_EQ(cell->iconView()->image()->name(), c.badge);
  }
}

TEST_F(FileCellThumbTest, OneBoundedChainPerRow) {
  auto c = makeCell();
  show(*c, file("a.jpg", "http://h/thumb/3"));
  ASSERT_EQ(fake.thumbs.size(), 1u);
  // Shown again (a reload) while the request runs: still one request.
  show(*c, file("a.jpg", "http://h/thumb/3"));
  EXPECT_EQ(fake.thumbs.size(), 1u);
  fail(0);
  // A failure does not ask again at once; the retry comes after the delay.
  EXPECT_EQ(fake.thumbs.size(), 1u);
  harness->advance(NetBoxFileListTableViewFileCell::kThumbRetryDelay + 0.1);
  ASSERT_EQ(fake.thumbs.size(), 2u);
  fail(1);
  harness->advance(NetBoxFileListTableViewFileCell::kThumbRetryDelay + 0.1);
  ASSERT_EQ(fake.thumbs.size(), 3u);
  fail(2);
  harness->advance(60);
  // One first request and two retries make three. After the third failure a whole minute brings no
  // more, and the cell no longer counts as pending.
  EXPECT_EQ(fake.thumbs.size(), 1u + NetBoxFileListTableViewFileCell::kThumbRetries);
  EXPECT_FALSE(c->thumbnailPending());
}

TEST_F(FileCellThumbTest, ReuseCancelsTheChainAndALateAnswerKeepsTheNewPicture) {
  auto c = makeCell();
  show(*c, file("a.jpg", "http://h/thumb/a"));
  ASSERT_EQ(fake.thumbs.size(), 1u);
  fail(0);
  // Reused for another file before the retry: the retry never comes for the old one.
  c->prepareForReuse();
  show(*c, file("b.png", "http://h/thumb/b"));
  ASSERT_EQ(fake.thumbs.size(), 2u);
  harness->advance(10);
  // Still the two first requests, one for each file: the retry due after the failure was dropped
  // with the reuse.
  EXPECT_EQ(fake.thumbs.size(), 2u);

  // The old request's answer comes late: the row keeps what it shows now.
  auto old = fake.thumbs[0].token;
  // The answer reports success, but for a token the cell no longer waits for. It must neither set
  // a picture nor end the wait for b.png.
  old->mListenner()->onThumbCompleted(old, 0);
  EXPECT_EQ(c->thumbnailView()->image(), nullptr);
  EXPECT_TRUE(c->thumbnailPending());

  // Shown for a third file while the second one's request runs: that request is withdrawn.
  show(*c, file("c.png", "http://h/thumb/c"));
  // No prepareForReuse() this time: setting another file is enough to cancel the running request.
  EXPECT_TRUE(fake.thumbs[1].cancelled);
  ASSERT_EQ(fake.thumbs.size(), 3u);
  // A gone row withdraws its request.
  c.reset();
  EXPECT_TRUE(fake.thumbs[2].cancelled);
}

// Reloads and further pages give the rows new records of the same files: their thumbnail
// requests go on, not start again.
TEST_F(FileCellThumbTest, AReloadKeepsTheRowsRequests) {
  // Each call builds new records with the same names and addresses, as a reload does. Two pages
  // are claimed, so the list stays open for more.
  auto pictures = [&] {
    auto list = std::make_shared<BpFileList>();
    list->mPageNum = 2;
    for (int i = 0; i < 16; ++i) {
      list->mFileList.push_back(
          file("p" + std::to_string(i) + ".jpg", "http://h/thumb/" + std::to_string(i)));
    }
    list->mCurReturnNum = list->mReceivedNum = 16;
    return list;
  };
  open();
  fake.answerList(pictures());
  harness->settle();
  // One request for each visible row; the load-more row lies below the view and is not among them.
  const size_t shown = table().visibleCells().size();
  ASSERT_EQ(fake.thumbs.size(), shown);
  list->refreshCurList();
  fake.answerList(pictures());
  harness->advance(1);
  // The same count after the reload, with none cancelled, means that the running requests were
  // carried over to the new records.
  EXPECT_EQ(fake.thumbs.size(), shown);
  for (auto& t : fake.thumbs) EXPECT_FALSE(t.cancelled) << t.token->mThumbUrl();
}

// Needs no fixture, since the badge is worked out from the name alone. Case does not matter, and
// related endings share a badge, such as jpeg with jpg, docx with doc and rm with rmvb. A type
// without a badge, such as gif, or a name without an ending gives "".
TEST(FileCellBadge, ByFileType) {
  struct Case {
    const char* name;
    const char* badge;
  } cases[] = {{"a.PNG", "icon_png.png"},
               {"a.jpeg", "icon_jpg.png"},
               {"a.jpg", "icon_jpg.png"},
               {"a.bmp", "icon_bmp.png"},
               {"a.gif", ""},
               {"a.docx", "icon_doc.png"},
               {"a.htm", "icon_html.png"},
               {"a.rm", "icon_rmvb.png"},
               {"a.7z", "icon_7z.png"},
               {"noext", ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(NetBoxFileListTableViewFileCell::badgeFor(c.name), c.badge) << c.name;
  }
}

}  // namespace
}  // namespace tw::testing
