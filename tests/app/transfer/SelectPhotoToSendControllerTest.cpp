/*
 * Drives the photo picker from opening over a library, through ticking and exporting, to the send
 * or the message that nothing can be sent. The fixture installs an album manager over the chosen
 * library and pushes the picker. A test that wants a session calls makeSession first, because the
 * picker is given the session while it is being opened. That session records the paths it is asked
 * to send instead of sending them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/album/AlbumGridSupport.h"
#include "app/album/GridStatusLabel.h"
#include "app/transfer/SelectPhotoToSendController.h"
#include "app/transfer/TransferDevInteractionViewController.h"
#include "peer/model/TpPeer.h"
#include "peer/store/TpFileManager.h"
#include "peer/task/TpTaskManager.h"
#include "peer/task/TpTransports.h"
#include "platform/testing/FakeCamera.h"
#include "support/Screenshots.h"
#include "ui/Label.h"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

class PhotoPickerTest : public AlbumGridTest {
 protected:
  void TearDown() override {
    // Picker and session are released before the base class tears down what they run on, and
    // before the task manager, to which the session's engines hold only a raw pointer.
    picker.reset();
    session.reset();
    AlbumGridTest::TearDown();
  }

  void openPicker(std::shared_ptr<plat::PhotoLibrary> library) {
    LocalAlbumManager::useInstance(makeManager(over(std::move(library))));
    picker = std::make_shared<SelectPhotoToSendController>(camera);
    if (session) picker->setInteractionView(session);
    nav->pushViewController(picker, false);
    harness.settle();
  }
  // Makes the photos first, then opens the picker without a platform library and waits until as
  // many items are listed as were made.
  void openPickerOnFolder(int photos) {
    makeLibrary(photos);
    openPicker(nullptr);
    ASSERT_TRUE(harness.runUntil([&] { return picker->filtItemList().size() == size_t(photos); }));
    harness.settle();
  }
  // The thumbnails come from the library's thread; a picture for a look waits for them.
  void waitForThumbnails(int count) {
    harness.runUntil([&] {
      for (int i = 0; i < count; ++i) {
        // A tile whose row has no cell yet counts as not ready, just like one without a picture.
        if (!tile(i) || !tile(i)->image()) return false;
      }
      return true;
    });
  }
  // Each row holds four tiles, so index 5 is tile 1 of row 1. The result is null when that row has
  // no cell.
  UIImageViewAdditions* tile(int index) const {
    auto* cell = dynamic_cast<LocalBackupCell*>(picker->tableView()->cellForRow({0, index / 4}));
    return cell ? cell->tile(index % 4) : nullptr;
  }

  // A session screen whose sends are recorded.
  void makeSession() {
    store = std::make_shared<TpFileManager>(documents());
    TpTaskManager::Config config;
    config.files = store;
    config.taskContext.transports = std::make_shared<TpTransports>();
    tasks = std::make_shared<TpTaskManager>(config);
    peer = TpPeer::init();
    peer->mPeerId = "a1b2c3d4e5f6";
    peer->mDeviceName = "Bob的电脑";
    peer->mIp = "127.0.0.1";
    peer->mPort = "2146";
    auto e = TransferDevInteractionViewController::processEngines();
    // A raw pointer: `tasks` owns the manager and must outlive the session.
    e.tasks = tasks.get();
    e.sendFiles = [this](const std::vector<std::string>& paths, const std::vector<std::string>&,
                         const std::shared_ptr<TpDevice>&,
                         std::weak_ptr<ITpResponseActionListener>) -> std::optional<TpToken> {
      // One entry per send call, holding its paths in the order given. No token is returned, as
      // nothing is really sent.
      sent.push_back(paths);
      return std::nullopt;
    };
    e.listedPeers = [this] { return std::vector<std::shared_ptr<TpPeer>>{peer}; };
    e.saveThread = []() -> rt::Thread* { return nullptr; };
    session = std::make_shared<TransferDevInteractionViewController>(peer, e);
    nav->pushViewController(session, false);
    harness.settle();
  }

  std::shared_ptr<plat::testing::FakeCamera> camera = std::make_shared<plat::testing::FakeCamera>();
  std::shared_ptr<SelectPhotoToSendController> picker;
  std::shared_ptr<TpFileManager> store;
  std::shared_ptr<TpTaskManager> tasks;
  std::shared_ptr<TpPeer> peer;
  std::shared_ptr<TransferDevInteractionViewController> session;
  std::vector<std::vector<std::string>> sent;
};

TEST_F(PhotoPickerTest, ShowsTheLibraryAndSendWithNothingTickedDoesNothing) {
  openPickerOnFolder(6);
  EXPECT_EQ(picker->getTitleLayerTitleText(), "选择照片");
  EXPECT_NE(harness.label("系统相册(6)"), nullptr);
  EXPECT_EQ(harness.label(SelectPhotoToSendController::kPreparingText), nullptr);
  EXPECT_EQ(picker->mode(), AlbumGridModeSend);
  waitForThumbnails(6);
  harness.png(support::screenshotPath("transfer-photo-picker"));
  ASSERT_TRUE(harness.tap(*harness.button("发送")));
  harness.settle();
  // The cover appears once an export starts, so its absence shows that the tap started none.
  EXPECT_EQ(picker->coverView(), nullptr);
  EXPECT_EQ(nav->topViewController(), picker.get());
}

TEST_F(PhotoPickerTest, WithoutAnySourceTheLibraryIsNotAsked) {
  auto library = fakeLibrary(3);
  library->isAvailable = false;
  openPicker(library);
  // The condition never holds, so this only lets 0.2 seconds pass, time in which a mistaken
  // request to the library would show up in the count.
  harness.runUntil([] { return false; }, 0.2);
  EXPECT_NE(harness.label(SelectPhotoToSendController::kNoSourceText), nullptr);
  EXPECT_EQ(library->enumerations, 0);
  EXPECT_TRUE(picker->filtItemList().empty());
}

TEST_F(PhotoPickerTest, AnEmptyLibrarySaysItHasNoPhotos) {
  auto library = fakeLibrary(0);
  openPicker(library);
  ASSERT_TRUE(
      harness.runUntil([&] { return harness.label(GridStatusLabel::kNoPhotos) != nullptr; }));
  harness.png(support::screenshotPath("transfer-photo-picker-empty"));
}

TEST_F(PhotoPickerTest, FromASessionThreeTickedPhotosAreExportedAndSentInGridOrder) {
  makeSession();
  openPickerOnFolder(6);
  // Ticked out of order on purpose: 4, 1, 2 must be sent as 1, 2, 4.
  for (int i : {4, 1, 2}) ASSERT_TRUE(harness.tap(*tile(i)));
  waitForThumbnails(6);
  harness.png(support::screenshotPath("transfer-photo-picker-ticked"));
  ASSERT_TRUE(harness.tap(*harness.button("发送")));
  EXPECT_NE(picker->coverView(), nullptr);
  // Exporting happens while the loop runs, so the send is waited for, up to 30 seconds, rather
  // than expected right after the tap.
  ASSERT_TRUE(harness.runUntil([&] { return !sent.empty(); }, 30));
  harness.advance(1);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 3u);
  const auto& items = picker->filtItemList();
  for (size_t k = 0; k < 3; ++k) {
    const int index = std::vector<int>{1, 2, 4}[k];
    // The path sent must be the one stored on the item at that grid position, and the next check
    // makes sure a file with content is there.
    EXPECT_EQ(sent[0][k], items[index]->mFileItem->mLocalPath) << "grid order";
    EXPECT_GT(fs::file_size(sent[0][k]), 0u);
  }
  EXPECT_EQ(nav->topViewController(), session.get()) << "the picker closed";
}

TEST_F(PhotoPickerTest, APhotoWhoseExportLeftNoFileIsNotSent) {
  openPickerOnFolder(3);
  // All three get the same status, so only their paths can tell them apart.
  for (auto& entry : picker->filtItemList()) entry->mFileStatus = 1;
  const fs::path empty = documents() / "empty.jpg";
  fs::create_directories(empty.parent_path());
  // Opening the stream creates the file and nothing is written to it, which leaves a file of zero
  // bytes.
  std::ofstream(empty).flush();
  const fs::path real = documents() / "real.jpg";
  std::ofstream(real) << "jpeg";
  picker->filtItemList()[0]->mFileItem->mLocalPath = empty.string();
  picker->filtItemList()[1]->mFileItem->mLocalPath = "";
  picker->filtItemList()[2]->mFileItem->mLocalPath = real.string();
  // The zero-byte file and the item without a path drop out, and only real.jpg with its four bytes
  // remains.
  EXPECT_EQ(picker->exportedPaths(), std::vector<std::string>{real.string()});

  // When no export left a file, the send says so and nothing goes.
  picker->filtItemList()[2]->mFileItem->mLocalPath = "";
  // The handler for the end of an export is called directly, so no export has to run and fail
  // first.
  picker->onWriteFileFinish();
  harness.settle();
  ASSERT_NE(harness.alert(), nullptr);
  EXPECT_EQ(harness.alert()->message(), SelectPhotoToSendController::kNothingExportedMessage);
  EXPECT_EQ(nav->topViewController(), picker.get());
}

}  // namespace
}  // namespace tw::testing
