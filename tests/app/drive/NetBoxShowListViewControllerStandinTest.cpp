// The file list against the stand-in: paging past the first 16 items, the pull-down reload,
// deleting in edit mode and thumbnails, through the real cloud client.
#include <gtest/gtest.h>

#include <cstdio>

#include "app/drive/DriveFixture.h"
#include "app/drive/MoreInfoCell.h"
#include "app/drive/NetBoxFileListTableViewFileCell.h"
#include "app/drive/NetBoxShowListViewController.h"
#include "ui/AlertView.h"

namespace tw::testing {
namespace {

// Runs the screen against a service that answers over the network. A test fills the drive, opens
// the list, waits for it to settle and then checks two things: what the list holds and shows, and
// what the service logged.
class DriveListTest : public DriveTest {
 protected:
  // A skip raised in the base SetUp ends just that function, so this one must check for it before
  // starting the app and signing in.
  void SetUp() override {
    DriveTest::SetUp();
    if (IsSkipped()) return;
    start();
    signIn();
  }
  // Three signs must agree: no request id is held, the reload header is at rest and the loading
  // flag is down. The result is false when the wait runs out, so callers assert it.
  bool settled(NetBoxShowListViewController& list) {
    return waitFor([&] {
      return list.pendingRequest() == 0 && !list.refreshView()->loading() && !list.getIsLoading();
    });
  }
  // Reaching the bottom brings the load-more row into view, and that is what asks for the next
  // page. Settling does not wait for the service's answer, so callers follow with settled().
  void scrollToBottom(ui::TableView& table) {
    harness->scroll(table, table.maximumContentOffset());
    harness->settle();
  }
  // Offsets come in the order they were logged, as strings turned into numbers. With pages of 16
  // the first three are 0, 16 and 32. Requests from before the last clearLog() do not count.
  std::vector<int> listedOffsets() {
    std::vector<int> out;
    for (auto& e : entries("list_req"))
      out.push_back(std::stoi(e["request"]["offset"].get<std::string>()));
    return out;
  }
};

TEST_F(DriveListTest, BrowsesPastTheFirstPageWithTheLoadMoreRowAndReloads) {
  makeFolder("/相册");
  putPicture("/相册/海边.png");
  // With the folder this makes 33 items, hence pages of 16, 16 and 1. Sizes run from 100 to 3200
  // bytes, so file00.txt is the one behind the "100B" label below.
  for (int i = 0; i < 32; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/file%02d.txt", i);
    putFile(name, std::string(100 * (i + 1), 'x'));
  }
  // The log starts empty here, so the offsets and thumbnail counts below belong to this list
  // alone.
  clearLog();
  auto list = openList();
  ASSERT_TRUE(settled(*list));
  auto& table = *list->tableView();
  EXPECT_EQ(list->currentFolder()->mFileList.size(), 16u);
  // 16 items and the load-more row.
  EXPECT_EQ(table.numberOfRows(0), 17);
  EXPECT_EQ(listedOffsets(), std::vector<int>{0});
  EXPECT_NE(harness->label("相册"), nullptr);
  EXPECT_NE(harness->label("file00.txt"), nullptr);
  EXPECT_NE(harness->label("100B"), nullptr);
  shoot("list");

  scrollToBottom(table);
  ASSERT_TRUE(settled(*list));
  EXPECT_EQ(list->currentFolder()->mFileList.size(), 32u);
  scrollToBottom(table);
  ASSERT_TRUE(settled(*list));
  EXPECT_EQ(list->currentFolder()->mFileList.size(), 33u);
  // The 33rd item pushed the load-more row down again, so it must be scrolled to before its text
  // can be read.
  scrollToBottom(table);
  EXPECT_EQ(list->moreInfoCell()->label()->text(), MoreInfoCell::kNoMoreText);
  EXPECT_EQ(listedOffsets(), (std::vector<int>{0, 16, 32}));
  shoot("list-end");
  harness->scroll(table, {0, 0});
  // Leaving the bottom and coming back shows the load-more row anew, which would log a fourth
  // offset if the list still expected a page.
  scrollToBottom(table);
  EXPECT_EQ(listedOffsets().size(), 3u) << "nothing after the last page";

  // A pull-down reload starts again from the first page.
  harness->scroll(table, {0, 0});
  harness->scroll(table, {0, -70});
  // The stand-in answers over a real socket: on a loaded machine the first page may be in
  // before the scroll has settled.
  EXPECT_TRUE(list->refreshView()->loading() || listedOffsets().size() == 4u);
  shoot("list-reloading");
  ASSERT_TRUE(settled(*list));
  // The header needs time to close after the answer; until then the table does not rest at offset
  // 0.
  harness->advance(1);
  EXPECT_EQ(listedOffsets(), (std::vector<int>{0, 16, 32, 0}));
  // The first page replaces the 33 items held before instead of joining them.
  EXPECT_EQ(list->currentFolder()->mFileList.size(), 16u);
  EXPECT_EQ(table.contentOffset().y, 0);

  // Into the folder and back.
  harness->tap(*table.cellForRow({0, 0}));
  // The folder is listed ahead of the files, so row 0 opens it.
  ASSERT_TRUE(settled(*list));
  EXPECT_EQ(list->getFilePath(), "/相册");
  ASSERT_EQ(list->currentFolder()->mFileList.size(), 1u);
  auto* cell = dynamic_cast<NetBoxFileListTableViewFileCell*>(table.cellForRow({0, 0}));
  ASSERT_NE(cell, nullptr);
  // The thumbnail has a request of its own, which may end after the list has settled.
  ASSERT_TRUE(waitFor([&] { return cell->thumbnailView()->image() != nullptr; }));
  EXPECT_EQ(cell->iconView()->image()->name(), "icon_png");
  EXPECT_EQ(entries("thumb").size(), 1u) << "text files ask for no thumbnail";
  shoot("list-folder");
  harness->tap(*harness->button(" 返回"));
  harness->settle();
  // The parent's first page is back after a mere settle, with no wait for the service.
  EXPECT_EQ(list->currentFolder()->mFileList.size(), 16u);
}

TEST_F(DriveListTest, DeletesTwoFilesInEditMode) {
  putFile("/a.txt", "a");
  putFile("/b.txt", "bb");
  putFile("/c.txt", "ccc");
  auto list = openList();
  ASSERT_TRUE(settled(*list));
  auto& table = *list->tableView();
  harness->tap(*list->editWorkButton());
  harness->settle();
  ASSERT_TRUE(harness->isShowing(*list->editBar()));
  // Rows 0 and 2 are a.txt and c.txt; b.txt between them must survive.
  for (int row : {0, 2}) {
    auto* cell = dynamic_cast<NetBoxFileListTableViewCell*>(table.cellForRow({0, row}));
    ASSERT_NE(cell, nullptr);
    harness->tap(*cell->selectButton());
  }
  EXPECT_EQ(list->editDeleteButton()->currentTitle(), "删除(2)");
  shoot("list-editing");
  harness->tap(*list->editDeleteButton());
  ASSERT_NE(harness->alert(), nullptr);
  EXPECT_EQ(harness->alert()->message(), "确定删除");
  // Button 1 confirms. The deletion then goes to the service, so the alert with the result has to
  // be waited for.
  harness->answerAlert(1);
  ASSERT_TRUE(waitFor([&] { return harness->alert() != nullptr; }));
  EXPECT_EQ(harness->alert()->message(), "删除成功");
  shoot("list-deleted");
  harness->answerAlert(0);
  // Closing the result alert leaves edit mode and loads the folder again.
  ASSERT_TRUE(settled(*list));
  EXPECT_FALSE(list->isEditing());
  // The drive itself is checked too, since a list that merely dropped its rows would look the
  // same.
  EXPECT_FALSE(exists("/a.txt"));
  EXPECT_TRUE(exists("/b.txt"));
  EXPECT_FALSE(exists("/c.txt"));
  ASSERT_EQ(list->currentFolder()->mFileList.size(), 1u);
  EXPECT_EQ(list->currentFolder()->mFileList[0]->mFileName, "b.txt");
}

// A folder gone from the drive answers 404: the list says it is empty and asks no more.
TEST_F(DriveListTest, AFolderGoneMeanwhileEndsWithoutMoreRequests) {
  makeFolder("/gone");
  putFile("/gone/a.txt", "a");
  putFile("/kept.txt", "k");
  auto list = openList();
  ASSERT_TRUE(settled(*list));
  // The folder goes behind the list's back: its row still shows and can be tapped.
  standin_->post("/_standin/drive/remove", {{"name", kAccount}, {"path", "/gone"}});
  clearLog();
  harness->tap(*list->tableView()->cellForRow({0, 0}));
  ASSERT_TRUE(settled(*list));
  // Leaves time for a repeated request, which the count below would reveal.
  harness->advance(2);
  EXPECT_EQ(list->errMessage(), "文件列表为空");
  EXPECT_EQ(list->tableView()->numberOfRows(0), 0);
  EXPECT_EQ(entries("list_req").size(), 1u);
}

// Resigning active while a page is held by the service cancels it: its answer never shows,
// and the same page is asked for again next time.
TEST_F(DriveListTest, ResigningActiveCancelsAPendingPage) {
  // 20 files leave 4 for a second page. The numbers all have three digits, so name order is also
  // number order.
  for (int i = 0; i < 20; ++i) putFile("/f" + std::to_string(100 + i) + ".txt", "x");
  auto list = openList();
  ASSERT_TRUE(settled(*list));
  // Set after the first page is in, so the request held is the one for page 2.
  knobs({{"rules", {{"list_req", {{"hang", true}}}}}});
  scrollToBottom(*list->tableView());
  ASSERT_NE(list->pendingRequest(), 0u);
  // A pending id shows that the app has asked, not that the service has the request. Waiting for
  // "held" makes sure the cancel meets a page the service is really keeping.
  ASSERT_TRUE(waitFor([&] {
    for (auto& e : entries("list_req")) {
      if (e.value("state", "") == "held") return true;
    }
    return false;
  }));
  harness->minimize();
  EXPECT_EQ(list->pendingRequest(), 0u);
  EXPECT_FALSE(list->moreInfoCell()->isWaiting());
  // Asking for page 2 had moved the number to 2; the cancel takes it back to 1, so the next
  // request is for page 2 again and no items are missed.
  EXPECT_EQ(list->currentFolder()->mCurPageNumber, 1);
  // The rule goes before the release, so that the request made after restore() is answered
  // normally.
  knobs({{"rules", {{"list_req", nullptr}}}});
  standin_->post("/_standin/release", nlohmann::json::object());
  // The condition is never true, so this runs for the full second and gives the released answer
  // its chance to arrive.
  harness->runUntil([] { return false; }, 1.0);
  EXPECT_EQ(list->currentFolder()->mFileList.size(), 16u) << "the cancelled page never shows";
  harness->restore();
  // The load-more row must leave the view and return to ask again.
  harness->scroll(*list->tableView(), {0, 0});
  scrollToBottom(*list->tableView());
  ASSERT_TRUE(settled(*list));
  EXPECT_EQ(list->currentFolder()->mFileList.size(), 20u);
}

// A service that claims full pages of a large folder and sends nothing past the first: the
// list counts what came and asks no more.
TEST_F(DriveListTest, AServiceClaimingNodesItNeverSendsIsNotAskedPageAfterPage) {
  for (int i = 0; i < 16; ++i) putFile("/f" + std::to_string(100 + i) + ".txt", "x");
  // Any answer now claims 16 nodes out of 200, whatever it carries. Offset 16 brings nothing, and
  // trusting the claim would lead on to 32, 48 and so on.
  knobs({{"list_num_nodes", 16}, {"list_total_nodes", 200}});
  clearLog();
  auto list = openList();
  ASSERT_TRUE(settled(*list));
  ASSERT_EQ(list->currentFolder()->mFileList.size(), 16u);
  scrollToBottom(*list->tableView());
  ASSERT_TRUE(settled(*list));
  // Each round gives the load-more row another chance to ask.
  for (int i = 0; i < 3; ++i) {
    harness->advance(1);
    scrollToBottom(*list->tableView());
    ASSERT_TRUE(settled(*list));
  }
  EXPECT_EQ(listedOffsets(), (std::vector<int>{0, 16}));
  EXPECT_EQ(list->moreInfoCell()->label()->text(), MoreInfoCell::kNoMoreText);
}

TEST_F(DriveListTest, AnEmptyDriveSaysSo) {
  auto list = openList();
  ASSERT_TRUE(settled(*list));
  EXPECT_EQ(list->errMessage(), "文件列表为空");
  // An empty folder has no load-more row either.
  EXPECT_EQ(list->tableView()->numberOfRows(0), 0);
  shoot("list-empty");
}

}  // namespace
}  // namespace tw::testing
