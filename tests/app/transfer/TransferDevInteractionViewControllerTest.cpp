/*
 * Exercises the session screen for one peer: its received and sent rows, refreshing, opening
 * files, edit mode with delete and forward, the send panel, and saving and restoring the task.
 * Tests put files into the peer's task, open the screen and drive it through the harness. Changes
 * made to files afterwards reach the rows at the next refresh, so most tests advance just over two
 * seconds before looking. Calls that would leave the screen, such as sends, cancels and forwards,
 * are recorded and compared.
 */
#include <gtest/gtest.h>

#include "app/transfer/TransferDevInteractionViewController.h"
#include "app/transfer/TransferFixture.h"
#include "app/transfer/TransferSendActionView.h"
#include "cloud/file/BpFile.h"
#include "common/db/SqliteDatabase.h"
#include "peer/db/DBSupport.h"
#include "peer/db/TaskTable.h"
#include "platform/DesktopMoviePlayer.h"
#include "platform/DesktopOpenIn.h"
#include "support/Screenshots.h"
#include "ui/ActionSheet.h"
#include "ui/Application.h"
#include "ui/Button.h"
#include "ui/Label.h"

namespace tw::testing {
namespace {

using Screen = TransferDevInteractionViewController;

class SessionScreenTest : public TransferTest {
 protected:
  std::vector<TransferInteractionCell*> cells() {
    auto found = harness->findAll<TransferInteractionCell>();
    // Cells that are not showing are dropped, so the number of cells equals the number of rows on
    // screen.
    std::erase_if(found, [](auto* c) { return !ui::testing::Harness::isShowing(*c); });
    return found;
  }
  // Matches by file identity, not by name. Null means that no visible row shows the file, perhaps
  // because no refresh has run since it was added.
  TransferInteractionCell* cellFor(const std::shared_ptr<TpFile>& file) {
    for (auto* c : cells()) {
      if (c->mFile() && c->mFile()->file == file) return c;
    }
    return nullptr;
  }
  void tapRow(const std::shared_ptr<TpFile>& file) {
    auto* c = cellFor(file);
    ASSERT_NE(c, nullptr);
    // Taps the middle of the row in window coordinates, so the touch has to find the row as a real
    // one would.
    harness->tapAt(ui::testing::Harness::windowFrame(*c).center());
    harness->settle();
  }
  // Five files: two received, three sent.
  std::vector<std::shared_ptr<TpFile>> fiveFiles() {
    return {addFile("r1.jpg", TpTaskTypeReceive, TpFileStatusDone),
            addFile("r2.txt", TpTaskTypeReceive, TpFileStatusTransferring, "g1", 2 << 20,
                    (2 << 20) * 3 / 10),
            addFile("s1.jpg", TpTaskTypeSend, TpFileStatusDone, "g2"),
            addFile("s2.mp4", TpTaskTypeSend, TpFileStatusWaiting, "g2"),
            addFile("s3.doc", TpTaskTypeSend, TpFileStatusFailed, "g2")};
  }
  // Reads the database itself rather than the task in memory. -1 means that no task was read for
  // this peer, which differs from 0, a saved task without files.
  int savedFiles() {
    DBSupport support(store);
    auto db = support.createDB();
    auto items = TaskTable::getItemsPeerId(db.get(), *peer->mPeerId);
    return items && !items->empty() ? int(items->front().mFileList.size()) : -1;
  }
};

TEST_F(SessionScreenTest, ListsReceivedAndSentFilesInTwoSectionsUnderThePeersName) {
  auto files = fiveFiles();
  auto screen = open();
  EXPECT_EQ(screen->getTitleLayerTitleLabel()->text(), "Alice的手机");
  EXPECT_NE(harness->label("来自Alice的手机的2个文件"), nullptr);
  EXPECT_NE(harness->label("我发送的3个文件"), nullptr);
  EXPECT_EQ(screen->tableView()->numberOfRows(0), 2);
  EXPECT_EQ(screen->tableView()->numberOfRows(1), 3);
  ASSERT_NE(cellFor(files[4]), nullptr);
  EXPECT_EQ(cellFor(files[4])->statusLabel().text(), "发送失败");
  EXPECT_EQ(cellFor(files[0])->nameLabel().text(), "r1.jpg");
  harness->png(support::screenshotPath("transfer-session"));
}

TEST_F(SessionScreenTest, ThePeersNameShowsWithoutLineBreaksOrDirectionOverrides) {
  // The cleaned name must appear in both places that show it, the title and the heading of the
  // received section, with one U+FFFD for each character taken out.
  peer->mDeviceName = "Alice\n的\u202E手机";
  addFile("r1.jpg", TpTaskTypeReceive, TpFileStatusDone);
  auto screen = open();
  EXPECT_EQ(screen->getTitleLayerTitleLabel()->text(), "Alice\uFFFD的\uFFFD手机");
  EXPECT_NE(harness->label("来自Alice\uFFFD的\uFFFD手机的1个文件"), nullptr);
}

TEST_F(SessionScreenTest, APeerWithoutATaskGetsItsRowsWithinOneRefreshOfTheFirstSend) {
  auto screen = open();
  EXPECT_EQ(screen->taskInfo(), nullptr);
  EXPECT_EQ(screen->tableView()->numberOfRows(0), 0);
  EXPECT_EQ(screen->tableView()->numberOfRows(1), 0);
  // The registry knows the peer at a new address by now: the send goes there.
  auto moved = makePeer(*peer->mPeerId, "Alice的手机", "127.0.0.2");
  // Bob is listed first, so the target has to be found by peer id and not by position.
  listed = {makePeer("ffffffffffff", "Bob", "127.0.0.3"), moved};
  screen->sendFileWithPaths({makeFile("a b;$(x).jpg"), makeFile("notes.txt")});
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].device, moved);
  // Spaces and shell characters in a file name must arrive unchanged.
  EXPECT_EQ(sends[0].names, (std::vector<std::string>{"a b;$(x).jpg", "notes.txt"}));
  // The rows are not added by the send itself but by the next refresh, which also picks up the
  // peer's new task.
  harness->advance(Screen::kRefreshSeconds + 0.1);
  ASSERT_NE(screen->taskInfo(), nullptr);
  EXPECT_EQ(screen->tableView()->numberOfRows(1), 2);
  EXPECT_EQ(cells().size(), 2u);
  EXPECT_NE(harness->label("等待接收"), nullptr);
}

TEST_F(SessionScreenTest, RefreshShowsNewStatesEveryTwoSecondsAndStopsWhenFreed) {
  auto file = addFile("big.bin", TpTaskTypeReceive, TpFileStatusTransferring, "g", 1000, 100);
  auto screen = open();
  EXPECT_TRUE(ui::Application::shared().isIdleTimerDisabled() == false);
  // Only the file changes here. After 1.0 second the row still shows 100B, and at 2.1 seconds the
  // refresh has brought 500B.
  file->setMProgress(500);
  harness->advance(1.0);
  EXPECT_EQ(cellFor(file)->statusLabel().text(), "100B/1000B");
  harness->advance(1.1);
  EXPECT_EQ(cellFor(file)->statusLabel().text(), "500B/1000B");
  EXPECT_TRUE(ui::Application::shared().isIdleTimerDisabled()) << "awake while a file moves";
  file->setMStatus(TpFileStatusDone);
  harness->advance(2.1);
  EXPECT_FALSE(ui::Application::shared().isIdleTimerDisabled());
  // Files that join or leave the task show at the next refresh, also both at once.
  auto late = addFile("late.txt", TpTaskTypeSend, TpFileStatusTransferring, "g2");
  harness->advance(2.1);
  EXPECT_EQ(screen->tableView()->numberOfRows(1), 1);
  EXPECT_TRUE(ui::Application::shared().isIdleTimerDisabled());
  auto task = screen->taskInfo();
  // One file leaves and one joins between two refreshes, so the section has one row before and
  // after. A refresh that compared only the counts would miss the exchange.
  task->removeFile(late);
  auto other = addFile("other.txt", TpTaskTypeSend, TpFileStatusDone, "g2");
  harness->advance(2.1);
  ASSERT_EQ(screen->sentRows().size(), 1u);
  EXPECT_EQ(screen->sentRows()[0].file, other);
  EXPECT_FALSE(ui::Application::shared().isIdleTimerDisabled());
  // The weak pointer shows whether anything still holds the screen. Advancing 3 seconds covers a
  // whole refresh interval, so a refresh timer that kept the screen alive would be noticed.
  std::weak_ptr<Screen> weak = screen;
  nav->popViewController(false);
  screen.reset();
  harness->advance(3);
  EXPECT_TRUE(weak.expired());
  // The two are big.bin and other.txt, as late.txt was removed from the task.
  EXPECT_EQ(savedFiles(), 2) << "freeing the screen saves the task";
}

TEST_F(SessionScreenTest, OpensDoneFilesAndSentFilesOnDiskOnly) {
  auto doneImage = addFile("pic.jpg", TpTaskTypeReceive, TpFileStatusDone);
  auto moving = addFile("part.txt", TpTaskTypeReceive, TpFileStatusTransferring);
  auto failedSend = addFile("sent.mp4", TpTaskTypeSend, TpFileStatusFailed, "g2");
  // The last argument leaves the file off the disk, so this send cannot be opened although it is
  // done.
  auto gone = addFile("gone.txt", TpTaskTypeSend, TpFileStatusDone, "g2", 10, 10, false);
  auto screen = open();
  tapRow(moving);
  tapRow(gone);
  EXPECT_EQ(nav->topViewController(), screen.get());
  // No opener exists until a file is really opened.
  EXPECT_EQ(screen->fileOpener(), nullptr);
  // A failed send still opens, since the sender's own copy is whole. A received file has to be
  // done first.
  tapRow(failedSend);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->played, std::vector<std::string>{failedSend->mFullLocalPath()});
  EXPECT_EQ(screen->selectedFilePath(), failedSend->mFullLocalPath());
  tapRow(doneImage);
  harness->advance(0.5);
  // Pictures open in the image album within the app, not in the player.
  EXPECT_STREQ(nav->topViewController()->className(), "WTImageAlbum");
}

TEST_F(SessionScreenTest, AVideoThatFailsToPlayIsOfferedToOtherProgramsAfterTheQuestion) {
  auto video = addFile("clip.mp4", TpTaskTypeReceive, TpFileStatusDone);
  auto screen = open();
  tapRow(video);
  ASSERT_NE(player, nullptr);
  player->finish(plat::MoviePlayer::kPlaybackError);
  harness->settle();
  ASSERT_NE(harness->alert(), nullptr);
  EXPECT_EQ(harness->alert()->message(), "打开文件失败,是否用第三方程序打开?");
  harness->answerAlert(1);
  // 0.2 seconds is short of the 0.3 second delay, and the second 0.2 goes past it.
  harness->advance(0.2);
  EXPECT_TRUE(openIn->offered.empty()) << "the menu comes 0.3 s after the answer";
  harness->advance(0.2);
  EXPECT_EQ(openIn->offered, std::vector<std::string>{video->mFullLocalPath()});
}

// File names come from peers: whatever they hold, the desktop's program gets the path as one
// argument and no shell ever reads it.
TEST_F(SessionScreenTest, APeersFileNameReachesThePlayerAndOpenInAsOneArgument) {
  const fs::path log = folder / "arguments.log";
  const fs::path script = folder / "opener.sh";
  // The script logs how many arguments it got and the first of them, then exits with 1. That
  // failure sends the screen on from the player to the question and from there to the other
  // programs.
  std::ofstream(script) << "#!/bin/sh\necho \"$#:$1\" >> '" << log.string() << "'\nexit 1\n";
  fs::permissions(script, fs::perms::owner_all);
  // If a shell read this name, the touch commands in it would create the files looked for at the
  // end.
  const std::string name = "a b;$(touch pwned)`touch pwned2`'\"&.mp4";
  auto video = addFile(name, TpTaskTypeReceive, TpFileStatusDone);
  auto e = engines();
  FileOpener::Services desktop;
  desktop.makePlayer = [script] {
    return std::make_shared<plat::DesktopMoviePlayer>(plat::DesktopOpener(script.string()));
  };
  desktop.openIn = std::make_shared<plat::DesktopOpenIn>(plat::DesktopOpener(script.string()));
  e.opener = desktop;
  auto screen = std::make_shared<Screen>(peer, e);
  nav->pushViewController(screen, false);
  harness->settle();
  tapRow(video);
  // The script runs as a real process, so the alert is waited for instead of being reached by
  // advancing the loop.
  ASSERT_TRUE(harness->runUntil([&] { return harness->alert() != nullptr; }, 30))
      << "the player's failure asks about other programs";
  harness->answerAlert(1);
  ASSERT_TRUE(harness->runUntil([&] { return harness->actionSheet() != nullptr; }, 30));
  EXPECT_EQ(harness->actionSheet()->title(), "没有程序可以打开此文件");
  std::ifstream in(log);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  const std::string expected = "1:" + video->mFullLocalPath();
  // One line comes from the player and one from the open-in service. "1:" followed by the full
  // path shows that the name was not split.
  EXPECT_EQ(lines, (std::vector<std::string>{expected, expected}));
  for (const char* made : {"pwned", "pwned2"}) {
    EXPECT_FALSE(fs::exists(fs::current_path() / made));
    EXPECT_FALSE(fs::exists(folder / "files" / made));
  }
}

TEST_F(SessionScreenTest, DeletingTwoOfFiveStopsAndDropsOnlyThoseAndSavesTheHistory) {
  auto files = fiveFiles();
  // Cancelling a file on its way in goes by its download address, so the file needs one for the
  // cancel to be recorded.
  files[1]->setMDownloadURL(std::string("http://127.0.0.1:1/r2.txt"));
  auto screen = open();
  harness->tap(*screen->editButton());
  // No refresh runs while editing, so the rows hold still while files are ticked.
  EXPECT_FALSE(screen->isRefreshing());
  EXPECT_EQ(screen->editButton()->currentTitle(), "完成");
  EXPECT_EQ(screen->selectAllButton()->currentTitle(), "全选");
  EXPECT_FALSE(screen->deleteButton()->isEnabled());
  harness->advance(0.5);
  // One file is being received and one is waiting to be sent, so both ways of stopping are
  // covered: a cancel for the first and a failed status for the second.
  harness->tap(cellFor(files[1])->selectButton());
  harness->tap(cellFor(files[3])->selectButton());
  EXPECT_EQ(screen->deleteButton()->currentTitle(), "删除(2)");
  EXPECT_EQ(screen->forwardButton()->currentTitle(), "发送(2)");
  harness->png(support::screenshotPath("transfer-session-edit"));
  harness->tap(*screen->deleteButton());
  ASSERT_NE(harness->alert(), nullptr);
  EXPECT_EQ(harness->alert()->title(), "删除文件");
  EXPECT_EQ(harness->alert()->message(), "是否删除这2个文件？");
  harness->answerAlert(1);
  harness->settle();
  EXPECT_EQ(cancelled, std::vector<std::string>{"http://127.0.0.1:1/r2.txt"});
  EXPECT_EQ(files[3]->mStatus(), TpFileStatusFailed) << "the waiting send was stopped";
  auto left = screen->taskInfo()->mFileList();
  EXPECT_EQ(left, (std::vector<std::shared_ptr<TpFile>>{files[0], files[2], files[4]}));
  EXPECT_EQ(files[0]->mStatus(), TpFileStatusDone);
  EXPECT_EQ(files[4]->mStatus(), TpFileStatusFailed);
  // Read from the database while the screen is still open, so the delete itself saved the three
  // files that are left.
  EXPECT_EQ(savedFiles(), 3);
  EXPECT_EQ(screen->deleteButton()->currentTitle(), "删除");
  EXPECT_FALSE(screen->deleteButton()->isEnabled());
  EXPECT_TRUE(fs::exists(files[3]->mFullLocalPath())) << "files on disk stay";
}

TEST_F(SessionScreenTest, SelectAllCountsEachFileOnceAndStartsAfreshAfterLeavingEditMode) {
  auto files = fiveFiles();
  auto screen = open();
  harness->tap(*screen->editButton());
  harness->advance(0.5);
  // Two files are ticked by hand before select-all, so counting them twice would give 7 instead of
  // 5.
  harness->tap(cellFor(files[0])->selectButton());
  harness->tap(cellFor(files[2])->selectButton());
  harness->tap(*screen->selectAllButton());
  EXPECT_EQ(screen->deleteButton()->currentTitle(), "删除(5)");
  EXPECT_EQ(screen->forwardButton()->currentTitle(), "发送(5)");
  EXPECT_EQ(screen->selectAllButton()->currentTitle(), "取消全选");
  EXPECT_EQ(screen->selectedFiles().size(), 5u);
  for (auto* c : cells()) EXPECT_TRUE(c->getIsSelected());
  harness->tap(*screen->editButton());
  harness->advance(0.5);
  EXPECT_TRUE(screen->isRefreshing());
  EXPECT_NE(screen->sendButton(), nullptr);
  EXPECT_TRUE(ui::testing::Harness::isShowing(*screen->sendButton()));
  // Back into edit mode after leaving it with everything selected. If that state were kept, the
  // next tap on select-all would clear the selection instead of filling it.
  harness->tap(*screen->editButton());
  harness->advance(0.5);
  for (auto* c : cells()) EXPECT_FALSE(c->getIsSelected());
  harness->tap(*screen->selectAllButton());
  EXPECT_EQ(screen->selectedFiles().size(), 5u) << "the first tap selects all";
  harness->tap(*screen->selectAllButton());
  EXPECT_TRUE(screen->selectedFiles().empty());
  EXPECT_EQ(screen->deleteButton()->currentTitle(), "删除");
}

TEST_F(SessionScreenTest, ForwardOffersOnlyFilesThatAreWholeHere) {
  auto doneIn = addFile("in.jpg", TpTaskTypeReceive, TpFileStatusDone);
  auto waitingIn = addFile("wait.jpg", TpTaskTypeReceive, TpFileStatusWaiting);
  auto shared = addFile("drive.doc", TpTaskTypeShare, TpFileStatusDone, "g3");
  auto sent = addFile("out.txt", TpTaskTypeSend, TpFileStatusFailed, "g2");
  auto screen = open();
  harness->tap(*screen->editButton());
  harness->advance(0.5);
  // A received file that is still waiting is not whole, so forwarding it alone calls nothing.
  harness->tap(cellFor(waitingIn)->selectButton());
  harness->tap(*screen->forwardButton());
  EXPECT_TRUE(forwarded.empty()) << "nothing whole to offer";
  for (auto& f : {sent, shared, doneIn}) harness->tap(cellFor(f)->selectButton());
  harness->tap(*screen->forwardButton());
  ASSERT_EQ(forwarded.size(), 1u);
  // Four files are ticked and two are offered. The waiting file and the shared drive file drop
  // out, while the failed send stays because its local copy is complete.
  EXPECT_EQ(forwarded[0],
            (std::vector<std::string>{sent->mFullLocalPath(), doneIn->mFullLocalPath()}));
  EXPECT_TRUE(screen->isEditing());
}

TEST_F(SessionScreenTest, TheSendPanelOpensAndATapBesideItClosesIt) {
  auto screen = open();
  harness->tap(*screen->sendButton());
  ASSERT_NE(screen->sendView(), nullptr);
  harness->png(support::screenshotPath("transfer-session-panel"));
  // A point in the upper part of the window, beside the panel.
  harness->tapAt({160, 100});
  harness->settle();
  EXPECT_EQ(screen->sendView(), nullptr);
  harness->tap(*screen->sendButton());
  // The send button works as a switch: the first tap opens the panel and the second closes it.
  harness->tap(*screen->sendButton());
  EXPECT_EQ(screen->sendView(), nullptr);
  // The video button opens the video picker for this peer and closes the panel.
  harness->tap(*screen->sendButton());
  harness->tap(screen->sendView()->videoButton());
  harness->advance(0.5);
  EXPECT_EQ(screen->sendView(), nullptr);
  EXPECT_STREQ(nav->topViewController()->className(), "TransferVideoSelectViewCtroller");
  nav->popViewController(false);
  harness->tap(*screen->sendButton());
  harness->tap(screen->sendView()->photoButton());
  harness->advance(0.5);
  EXPECT_EQ(screen->sendView(), nullptr);
  EXPECT_STREQ(nav->topViewController()->className(), "SelectPhotoToSendController");
}

TEST_F(SessionScreenTest, FollowsANewTaskOfThePeerAfterTheShownOneLeftTheManager) {
  addFile("old.txt", TpTaskTypeSend, TpFileStatusDone);
  auto screen = open();
  tasks->stopAllTask();
  // The manager now has no task for this peer, but the screen keeps the old one and its row. The
  // file added next starts a new task, which the following refresh takes over.
  tasks->removeAllTask();  // the settings' cache clearing
  harness->advance(2.1);
  EXPECT_EQ(screen->sentRows().size(), 1u) << "what was shown stays until there is more";
  auto fresh = addFile("new.txt", TpTaskTypeReceive, TpFileStatusTransferring, "g9");
  harness->advance(2.1);
  EXPECT_EQ(screen->taskInfo(), tasks->getTaskInfoWithDevice(peer));
  ASSERT_EQ(screen->receivedRows().size(), 1u);
  EXPECT_EQ(screen->receivedRows()[0].file, fresh);
  EXPECT_NE(cellFor(fresh), nullptr);
}

TEST_F(SessionScreenTest, DriveFilesAreOfferedToThePeersCurrentEntry) {
  // Declared before the engines and the screen, whose callback writes into both lists by
  // reference.
  std::vector<std::vector<TpActionParser::ShareItem>> shares;
  std::vector<std::shared_ptr<TpDevice>> to;
  auto e = engines();
  e.shareFiles = [&](const std::vector<TpActionParser::ShareItem>& items,
                     const std::shared_ptr<TpDevice>& device,
                     std::weak_ptr<ITpResponseActionListener>) -> std::optional<TpToken> {
    shares.push_back(items);
    to.push_back(device);
    return std::nullopt;
  };
  auto screen = std::make_shared<Screen>(peer, e);
  // An empty list must not produce an offer without items.
  screen->sendFileWithBoxFileList({});
  EXPECT_TRUE(shares.empty());
  auto file = std::make_shared<BpFile>();
  file->mFileName = "报告.pdf";
  file->mShareUrl = "http://127.0.0.1:8701/s/abc";
  file->mFileSize = 1234;
  // Same peer id, different address: the offer goes to the entry now listed, not to the peer the
  // screen was opened with.
  auto here = makePeer(*peer->mPeerId, "Alice的手机", "127.0.0.7");
  listed = {here};
  screen->sendFileWithBoxFileList({file});
  ASSERT_EQ(shares.size(), 1u);
  ASSERT_EQ(shares[0].size(), 1u);
  // A drive file is offered by name, link and size, so no local path is involved.
  EXPECT_EQ(shares[0][0].name, "报告.pdf");
  EXPECT_EQ(shares[0][0].shareUrl, "http://127.0.0.1:8701/s/abc");
  EXPECT_EQ(shares[0][0].size, 1234u);
  EXPECT_EQ(to[0], here);
}

TEST_F(SessionScreenTest, ComesBackWithItsRowsAfterAMemoryWarningUnloadedIt) {
  auto files = fiveFiles();
  auto screen = open();
  // The plain controller covers the session screen, so its view is not in use when the memory
  // warning arrives and can be unloaded.
  nav->pushViewController(std::make_shared<ui::ViewController>(), false);
  harness->settle();
  harness->memoryWarning();
  harness->settle();
  EXPECT_FALSE(screen->isViewLoaded());
  EXPECT_FALSE(screen->isRefreshing());
  nav->popViewController(false);
  harness->settle();
  ASSERT_TRUE(screen->isViewLoaded());
  EXPECT_TRUE(screen->isRefreshing());
  EXPECT_EQ(screen->getTitleLayerTitleLabel()->text(), "Alice的手机");
  EXPECT_EQ(cells().size(), 5u);
  // Half of r2.txt, 1 MiB of 2 MiB. The new label proves that the refresh really runs again and
  // fills the reloaded rows.
  files[1]->setMProgress(1 << 20);
  harness->advance(2.1);
  EXPECT_NE(harness->label("1.0M/2.0M"), nullptr);
}

TEST_F(SessionScreenTest, EnteringTheBackgroundSavesTheTask) {
  addFile("a.txt", TpTaskTypeSend, TpFileStatusDone);
  auto screen = open();
  // Opening the screen saves nothing by itself, so the 1 below comes from the notification.
  EXPECT_EQ(savedFiles(), -1);
  // The save is finished when post returns, as the database is read right after it without running
  // the loop.
  rt::NotificationCenter::defaultCenter().post(ui::Application::kDidEnterBackgroundNotification);
  EXPECT_EQ(savedFiles(), 1);
}

TEST_F(SessionScreenTest, OpensThePeersSavedTaskWhenNoneIsInMemory) {
  addFile("kept.jpg", TpTaskTypeReceive, TpFileStatusDone);
  addFile("moving.jpg", TpTaskTypeReceive, TpFileStatusTransferring);
  // Saved before the manager is replaced, so the database is the only place from which the new one
  // can get the task.
  tasks->saveTaskToDatabase(tasks->getTaskInfoWithDevice(peer), nullptr);
  makeManager();  // a new process
  // The peer comes back at another address with the same id, by which its saved task is found.
  auto screen = open(makePeer(*peer->mPeerId, "Alice的手机", "127.0.0.9"));
  ASSERT_NE(screen->taskInfo(), nullptr);
  EXPECT_EQ(screen->tableView()->numberOfRows(0), 2);
  // A transfer does not outlive the process, so moving.jpg, saved while in progress, comes back as
  // failed because the connection broke.
  EXPECT_NE(harness->label("接收失败(连接中断)"), nullptr);
}

}  // namespace
}  // namespace tw::testing
