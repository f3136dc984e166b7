/*
 * Follows an avatar pick from the photo grid or the camera, through a scratch file and the framing
 * screen, to the stored avatar on the own card. A fake library and a fake camera feed the picker,
 * which sits on the navigation stack above the card editor and shares its card. A pick is
 * asynchronous: a tap starts a lookup, the full picture lands in the scratch folder, and the
 * framer opens on that file. Tests therefore run the harness until a condition holds, and then
 * compare the top screen, the busy flag and the scratch folder, which must agree.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/album/AlbumGridSupport.h"
#include "app/transfer/LocalPhotoListSelectedViewController.h"
#include "app/transfer/TwMoveAndMergePicViewController.h"
#include "app/transfer/TwTransferEditPhotoVIewController.h"
#include "peer/store/TpFileManager.h"
#include "platform/testing/FakeCamera.h"
#include "rt/AtomicFile.h"
#include "support/Screenshots.h"
#include "ui/ImageView.h"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

// Sets up the editor on a card with replaced engines and leaves the picker to openPicker(), so
// that a test can first prepare the camera and the photos.
class AvatarPickerTest : public AlbumGridTest {
 protected:
  void SetUp() override {
    AlbumGridTest::SetUp();
    // The card's engines and the test share this file manager, so scratchFiles() looks into the
    // same folder the card works with.
    files = std::make_shared<TpFileManager>(documents());
    auto engines = OwnDeviceCard::processEngines();
    // The replacements are made before the card is built from the engines. They give a fixed peer
    // id, count icon refreshes, and let storing the nickname and announcing the card do nothing.
    engines.myPeerId = [] { return std::optional<std::string>("00:11:22:33:44:55"); };
    engines.files = files;
    engines.refreshMyIcon = [this] { ++refreshes; };
    engines.storeNickName = [](std::string_view) { return 0; };
    engines.announceCard = [] {};
    card = std::make_shared<OwnDeviceCard>(engines);
    editor = std::make_shared<TwTransferEditPhotoVIewController>(card);
    nav->pushViewController(editor, false);
    harness.settle();
  }
  void TearDown() override {
    // The fixture lets go of its screens before the base class tears down what they were built on.
    picker.reset();
    editor.reset();
    AlbumGridTest::TearDown();
  }

  // A library of `n` photos of 400 x 300, each with its full picture.
  std::shared_ptr<plat::testing::FakePhotoLibrary> photos(int n) {
    auto library = std::make_shared<plat::testing::FakePhotoLibrary>();
    std::vector<std::shared_ptr<plat::PhotoAsset>> assets;
    for (int i = 0; i < n; ++i) {
      auto full = media::Bitmap::create(400, 300);
      // Red rises by 60 per photo, so indices 0 to 4 give 0, 60, 120, 180 and 240. Index 5 would
      // give 300, which the cast wraps to 44.
      full->fill(static_cast<uint8_t>(60 * i), 120, 30, 255);
      auto thumb = media::Bitmap::create(8, 8);
      thumb->fill(static_cast<uint8_t>(60 * i), 120, 30, 255);
      assets.push_back(std::make_shared<plat::testing::FakePhotoAsset>(
          "assets-library://asset/asset.JPG?id=" + std::to_string(i) + "&ext=JPG",
          plat::PhotoAsset::Type::kPhoto, ui::Image::fromBitmap(std::move(*full)),
          ui::Image::fromBitmap(std::move(*thumb))));
    }
    library->groups = {std::make_shared<plat::PhotoGroup>("All", assets)};
    return library;
  }

  // The album manager must know the library before the picker is made and shown. The wait needs at
  // least one photo, since with photos(0) the list has nothing to fill it and the assertion fails.
  // Keeping the library in the member lets a test set its failure or count its lookups later.
  void openPicker(std::shared_ptr<plat::testing::FakePhotoLibrary> lib) {
    library = lib;
    LocalAlbumManager::useInstance(makeManager(over(library)));
    picker = std::make_shared<LocalPhotoListSelectedViewController>(card, camera, library);
    nav->pushViewController(picker, false);
    ASSERT_TRUE(harness.runUntil([&] { return !picker->filtItemList().empty(); }));
    harness.settle();
  }
  UIImageViewAdditions* tile(int index) const {
    // Four tiles make a row, so index 6 is tile 2 of row 1. Null when the table has no
    // LocalBackupCell for that row.
    auto* cell = dynamic_cast<LocalBackupCell*>(picker->tableView()->cellForRow({0, index / 4}));
    return cell ? cell->tile(index % 4) : nullptr;
  }
  TwMoveAndMergePicViewController* framer() const {
    // Null until the framing screen is on top, which makes it usable as a condition for
    // runUntil().
    return dynamic_cast<TwMoveAndMergePicViewController*>(nav->topViewController());
  }
  std::vector<fs::path> scratchFiles() const {
    std::vector<fs::path> out;
    // With an error code, a folder that does not exist yields an end iterator instead of an
    // exception, so a missing folder and an empty one both give an empty list.
    std::error_code ec;
    for (auto& e : fs::directory_iterator(files->getAvatarTempPath(), ec)) out.push_back(e.path());
    return out;
  }
  // Posts the tap notice directly instead of tapping a tile, so a test can choose the selected
  // state and the mode; postTapOf() also takes an entry that is not in the picker's list.
  void postTap(int index, int selected = 1, int model = AlbumGridModeAvatar) {
    postTapOf(picker->filtItemList()[index], selected, model);
  }
  void postTapOf(std::shared_ptr<EdeitFileItem> entry, int selected = 1,
                 int model = AlbumGridModeAvatar) {
    rt::NotificationCenter::defaultCenter().post(
        UIImageViewAdditions::kTapedNotification, {},
        {{UIImageViewAdditions::kFileInfoKey, entry},
         {UIImageViewAdditions::kSelectedKey, selected},
         {UIImageViewAdditions::kModelKey, model}});
  }

  std::shared_ptr<TpFileManager> files;
  std::shared_ptr<OwnDeviceCard> card;
  std::shared_ptr<TwTransferEditPhotoVIewController> editor;
  std::shared_ptr<plat::testing::FakePhotoLibrary> library;
  std::shared_ptr<plat::testing::FakeCamera> camera = std::make_shared<plat::testing::FakeCamera>();
  std::shared_ptr<LocalPhotoListSelectedViewController> picker;
  // Counts calls of the card's refreshMyIcon engine.
  int refreshes = 0;
};

TEST_F(AvatarPickerTest, ATapPicksThePhotoIntoTheScratchFolderAndDoneMakesItTheAvatar) {
  openPicker(photos(5));
  EXPECT_EQ(picker->getTitleLayerTitleText(), "选择相片");
  EXPECT_NE(harness.button("拍照"), nullptr);
  EXPECT_EQ(harness.label(LocalPhotoListSelectedViewController::kPreparingText), nullptr);
  harness.png(support::screenshotPath("transfer-avatar-picker"));
  ASSERT_TRUE(harness.tap(*tile(3)));
  ASSERT_TRUE(harness.runUntil([&] { return framer() != nullptr; }));
  // The framer decodes the photo on a worker.
  ASSERT_TRUE(harness.runUntil([&] { return !framer()->isLoadingPhoto(); }));
  harness.advance(1);
  EXPECT_EQ(picker->filtItemList()[3]->mFileStatus, 0) << "no mark stays on the grid";
  // Listed before "完成" is tapped, because finishing removes the file.
  const auto picked = scratchFiles();
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(framer()->getImagefilePath(), picked[0].string());
  ASSERT_NE(framer()->getImg(), nullptr);
  // The full picture is 400 wide and the thumbnail 8, so this width shows that the framer did not
  // get the grid's small image.
  EXPECT_EQ(framer()->getImg()->pixelWidth(), 400u);
  EXPECT_TRUE(albumFiles(*LocalAlbumManager::instance()).empty()) << "nothing left in the album";

  harness.tap(*harness.button("完成"));
  harness.advance(1);
  EXPECT_EQ(nav->topViewController(), editor.get());
  EXPECT_TRUE(card->hasAvatar());
  // Finishing refreshes the icon once and leaves a reduced avatar, 100 pixels wide from a photo of
  // 400.
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(editor->getImgview()->image()->pixelWidth(), 100u);
  EXPECT_TRUE(scratchFiles().empty()) << "the full-size pick is removed after framing";
}

TEST_F(AvatarPickerTest, ASecondTapWhileTheFirstLoadsAndOtherNoticesDoNothing) {
  openPicker(photos(5));
  harness.advance(1);  // the tiles' thumbnails have been asked for
  const size_t before = library->lookups.size();
  // None of these three notices may start a lookup: another mode, a deselected tile, and a copied
  // entry. The copy has the same content as the picker's own entry, so the picker has to go by
  // object identity.
  postTap(1, 1, AlbumGridModeSend);
  postTap(1, 0);
  // A tile of another grid (the notice goes to every observer) is not this picker's pick.
  postTapOf(std::make_shared<EdeitFileItem>(*picker->filtItemList()[1]));
  EXPECT_EQ(library->lookups.size(), before);
  EXPECT_EQ(picker->filtItemList()[1]->mFileStatus, 0);
  EXPECT_FALSE(LocalPhotoListSelectedViewController::isBusy());
  // The harness does not run between the two posts, so the first pick is still pending when the
  // second arrives: lookups rise by one, not two, and the busy flag stays up.
  postTap(1);
  postTap(2);
  EXPECT_EQ(library->lookups.size(), before + 1);
  EXPECT_TRUE(LocalPhotoListSelectedViewController::isBusy());
}

TEST_F(AvatarPickerTest, AFailedLookupOpensNoFramerAndAllowsANewPick) {
  openPicker(photos(3));
  // Lookups fail with this error until reset() clears it below.
  library->failure = plat::PhotoError{plat::PhotoError::kDataUnavailable, "gone", "", ""};
  harness.tap(*tile(0));
  harness.advance(1);
  EXPECT_EQ(nav->topViewController(), picker.get());
  // The flag has to drop on failure as well; if it stayed up, the tap on tile 1 below would be
  // ignored like any second tap.
  EXPECT_FALSE(LocalPhotoListSelectedViewController::isBusy());
  EXPECT_TRUE(scratchFiles().empty());
  library->failure.reset();
  harness.tap(*tile(1));
  EXPECT_TRUE(harness.runUntil([&] { return framer() != nullptr; }));
}

TEST_F(AvatarPickerTest, TheFramersBackButtonAllowsANewPickAtOnce) {
  openPicker(photos(3));
  harness.tap(*tile(0));
  ASSERT_TRUE(harness.runUntil([&] { return framer() != nullptr; }));
  harness.advance(1);
  // Going back gives up the pick: its scratch file is removed and the busy flag falls, so tile 2
  // can be picked straight away.
  harness.tap(*harness.button(" 返回"));
  harness.advance(1);
  EXPECT_EQ(nav->topViewController(), picker.get());
  EXPECT_FALSE(LocalPhotoListSelectedViewController::isBusy());
  EXPECT_TRUE(scratchFiles().empty());
  harness.tap(*tile(2));
  EXPECT_TRUE(harness.runUntil([&] { return framer() != nullptr; }));
}

TEST_F(AvatarPickerTest, APickAnsweredAfterThePickerWasLeftOpensNothing) {
  openPicker(photos(3));
  postTap(0);  // the answer is posted, not yet run
  // Leaving falls between the request and its answer. The answer runs during advance(), when the
  // picker is already on its way out, and must neither open a framer nor leave a scratch file.
  picker->OnBackClicked();
  harness.advance(1);
  EXPECT_EQ(nav->topViewController(), editor.get());
  EXPECT_TRUE(LocalPhotoListSelectedViewController::isLeaving());
  EXPECT_TRUE(scratchFiles().empty());
}

TEST_F(AvatarPickerTest, TheCameraShotIsFramedFromTheScratchFile) {
  // The size differs from the library's 400 x 300, so the width of 320 checked at the end proves
  // that the shot was framed and not a photo from the grid.
  auto shot = media::Bitmap::create(320, 240);
  shot->fill(250, 250, 0, 255);
  camera->isAvailable = true;
  camera->shots.push_back({plat::kMediaTypeImage, ui::Image::fromBitmap(std::move(*shot)), ""});
  // The grid needs one photo even for a camera test, because openPicker() waits for a list that is
  // not empty.
  openPicker(photos(1));
  harness.tap(*harness.button("拍照"));
  ASSERT_TRUE(harness.runUntil([&] { return framer() != nullptr; }));
  // The camera was offered one media type, still images.
  EXPECT_EQ(camera->presented.at(0), std::vector<std::string>{plat::kMediaTypeImage});
  EXPECT_EQ(
      framer()->getImagefilePath(),
      files->getAvatarTempPath() + "/" + LocalPhotoListSelectedViewController::kCameraShotName);
  ASSERT_TRUE(harness.runUntil([&] { return !framer()->isLoadingPhoto(); }));
  harness.advance(1);
  ASSERT_NE(framer()->getImg(), nullptr);
  EXPECT_EQ(framer()->getImg()->pixelWidth(), 320u);
}

TEST_F(AvatarPickerTest, ACameraShotThatCannotBeStoredSaysSoAndAllowsANewPick) {
  auto shot = media::Bitmap::create(32, 24);
  shot->fill(250, 250, 0, 255);
  camera->isAvailable = true;
  camera->shots.push_back({plat::kMediaTypeImage, ui::Image::fromBitmap(std::move(*shot)), ""});
  openPicker(photos(1));
  // The scratch folder cannot be made: a file holds its name.
  fs::remove_all(files->getAvatarTempPath());
  // An ofstream creates a file but no folders, so the parent has to exist first. The temporary
  // stream closes at the end of its own statement, so the file is in place before the tap.
  fs::create_directories(fs::path(files->getAvatarTempPath()).parent_path());
  std::ofstream(files->getAvatarTempPath()) << "x";
  harness.tap(*harness.button("拍照"));
  harness.settle();
  EXPECT_EQ(framer(), nullptr);
  ASSERT_NE(harness.alert(), nullptr);
  EXPECT_EQ(harness.alert()->message(), LocalPhotoListSelectedViewController::kNotStoredMessage);
  EXPECT_FALSE(picker->isBusy()) << "a new pick may start";
}

TEST_F(AvatarPickerTest, WithoutACameraTakingAPictureSaysSo) {
  // Unlike the tests with a shot, this one leaves camera->isAvailable at its default, and the tap
  // leads to an alert whose one button cancels.
  openPicker(photos(1));
  harness.tap(*harness.button("拍照"));
  ASSERT_NE(harness.alert(), nullptr);
  EXPECT_EQ(harness.alert()->message(), "该设备不能拍照");
  EXPECT_EQ(harness.alert()->buttonTitles(), std::vector<std::string>{"取消"});
}

TEST_F(AvatarPickerTest, TheCardEditorLeadsToThePicker) {
  // The editor makes its own picker here, so openPicker() is not used and the picker member stays
  // null. The album manager still has to be in place before the tap.
  LocalAlbumManager::useInstance(makeManager(over(photos(2))));
  harness.tap(*harness.label("选择相片"));
  harness.advance(1);
  ASSERT_NE(dynamic_cast<LocalPhotoListSelectedViewController*>(nav->topViewController()), nullptr);
}

}  // namespace
}  // namespace tw::testing
