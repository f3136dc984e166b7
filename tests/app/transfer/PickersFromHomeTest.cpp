// The pickers and the card editor opened from the transfer home: what they hand on goes to the
// device chooser, and the edited card shows on the home.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/album/LocalAlbumManager.h"
#include "app/shell/BPSystem.h"
#include "app/transfer/SelectPhotoToSendController.h"
#include "app/transfer/DeviceGuideController.h"
#include "app/transfer/TransferHomeFixture.h"
#include "app/transfer/TransferSendDevListViewController.h"
#include "app/transfer/TransferVideoSelectViewCtroller.h"
#include "app/transfer/TwTransferEditPhotoVIewController.h"
#include "platform/testing/FakeCamera.h"
#include "platform/testing/FakePhotoLibrary.h"
#include "ui/Button.h"
#include "ui/ImageView.h"
#include "ui/Label.h"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

// Launches the app with a known own device and puts the transfer home on the stack, so each test
// starts where a user would open a picker or the editor.
class PickersFromHomeTest : public TransferHomeTest {
 protected:
  void SetUp() override {
    TransferHomeTest::SetUp();
    wifi->me = makePeer("00aabbccddee", "我的手机");
    // Both values are written before launch(), so they are already there when the app starts.
    BPSystem::writeValue("hadShow", ViewController::kBootStatusKey);
    BPSystem::writeValue(DeviceGuideController::kNotEntry, DeviceGuideController::kGuideKey);
    launch();
    home = std::make_shared<DeviceTransferPageViewController>();
    push(home);
  }
  void TearDown() override {
    // The fixture's own reference goes first, so the home is not held past the base class's
    // teardown.
    home.reset();
    TransferHomeTest::TearDown();
  }

  // The card has the same peer id as wifi->me in SetUp, so card and home speak of one device.
  // Nicknames are recorded in `stored` instead of being saved, and the callback captures the
  // fixture, so a card must not be used after it.
  std::shared_ptr<OwnDeviceCard> card() {
    auto e = OwnDeviceCard::processEngines();
    e.myPeerId = [] { return std::optional<std::string>("00aabbccddee"); };
    e.files = files;
    e.refreshMyIcon = [] {};
    e.storeNickName = [this](std::string_view name) {
      stored.emplace_back(name);
      return 0;
    };
    e.announceCard = [] {};
    return std::make_shared<OwnDeviceCard>(e);
  }

  std::shared_ptr<DeviceTransferPageViewController> home;
  std::vector<std::string> stored;
};

TEST_F(PickersFromHomeTest, TheHomesPhotoButtonOpensThePhotoPicker) {
  auto library = std::make_shared<plat::testing::FakePhotoLibrary>();
  LocalAlbumManager::Options options;
  options.library = library;
  options.documentsDir = folder / "Documents";
  // The album manager is shared by the whole process, so this test installs its own over a fake
  // library and takes it away again at the end.
  LocalAlbumManager::useInstance(LocalAlbumManager::create(options));
  // The button is recognised by the picture it shows in its normal state.
  auto* button = harness->find<ui::Button>([](ui::Button& b) {
    auto image = b.imageForState(ui::kStateNormal);
    return image && image->name() == "tr_middle_pic";
  });
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(harness->tap(*button));
  harness->advance(1);
  EXPECT_NE(dynamic_cast<SelectPhotoToSendController*>(top()), nullptr);
  // The picker leaves the stack before the manager it was opened over is removed.
  app->navigationController()->popToRootViewController(false);
  harness->settle();
  LocalAlbumManager::useInstance(nullptr);
}

TEST_F(PickersFromHomeTest, AVideoChosenWithoutASessionGoesToTheChooserAboveThePicker) {
  // The file is written into the store's own folder before the picker is created, so the picker's
  // first row is this video.
  const fs::path video = *files->getSpiderHomePathForType(1) + "trip.MOV";
  fs::create_directories(video.parent_path());
  std::ofstream(video) << "frames";
  auto picker = std::make_shared<TransferVideoSelectViewCtroller>(
      std::make_shared<plat::testing::FakeCamera>(), files);
  push(picker);
  ASSERT_TRUE(harness->tap(*picker->tableView()->cellForRow({0, 0})));
  harness->advance(1);
  auto* chooser = dynamic_cast<TransferSendDevListViewController*>(top());
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(chooser->toSendFileList().mFileType, SendFileTypeLocal);
  EXPECT_EQ(chooser->toSendFileList().mSendFileList, std::vector<std::string>{video.string()});
  const auto& stack = app->navigationController()->viewControllers();
  // The top of the stack is the chooser, so the entry at size - 2 is what going back would show.
  EXPECT_EQ(stack[stack.size() - 2].get(), picker.get()) << "the picker stays below";
}

TEST_F(PickersFromHomeTest, DoneOnTheCardEditorShowsTheNameAndTheAvatarOnTheHome) {
  auto own = card();
  auto picture = media::Bitmap::create(100, 100);
  picture->fill(240, 200, 0, 255);
  ASSERT_TRUE(own->storeAvatar(*picture));
  auto editor = std::make_shared<TwTransferEditPhotoVIewController>(own);
  // This shared_ptr shares ownership with `home` but points at the label: the label is never
  // deleted on its own, and the home stays alive as long as the editor's pointer does.
  editor->setLable(std::shared_ptr<ui::Label>(home, home->nickNameLabel()));
  push(editor);
  editor->nameTextField()->setText("新的名字");
  ASSERT_TRUE(harness->tap(*harness->button("完成")));
  harness->advance(1);
  EXPECT_EQ(top(), home.get());
  EXPECT_EQ(home->nickNameLabel()->text(), "新的名字");
  // Exactly one entry means that Done stored the name once.
  EXPECT_EQ(stored, std::vector<std::string>{"新的名字"});
  // The stored avatar, as the editor shows it.
  ASSERT_NE(home->imgview()->image(), nullptr);
  EXPECT_EQ(home->imgview()->image()->name(), "");
  EXPECT_EQ(home->imgview()->image()->pixelWidth(), editor->getImgview()->image()->pixelWidth());
  // The picture handed to storeAvatar was 100 wide, so the home shows it at its stored size.
  EXPECT_EQ(home->imgview()->image()->pixelWidth(), 100u);
}

TEST_F(PickersFromHomeTest, WithoutAnAvatarTheHomeKeepsItsOwnPicture) {
  auto before = home->imgview()->image();
  auto editor = std::make_shared<TwTransferEditPhotoVIewController>(card());
  push(editor);
  harness->tap(*harness->button("完成"));
  harness->advance(1);
  // The image pointers are compared, so even an equal picture loaded afresh would fail here.
  EXPECT_EQ(home->imgview()->image(), before);
}

}  // namespace
}  // namespace tw::testing
