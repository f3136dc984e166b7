/*
 * Checks the video picker from its list to the hand-over of a new capture. The tests put real
 * files into the peer store's folders and queue shots on a fake camera, which answers when the
 * record button is tapped. A capture is stored after the camera's answer has returned, so the
 * tests run the loop until the top screen changes or an alert appears. On success the device
 * chooser opens above the picker with the stored path, on failure an alert shows and the picker
 * stays. Cancelling the camera closes the picker.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/transfer/TransferScreenFixture.h"
#include "app/transfer/TransferSendDevListViewController.h"
#include "app/transfer/TransferVideoSelectViewCtroller.h"
#include "media/Bitmap.h"
#include "platform/testing/FakeCamera.h"
#include "support/Screenshots.h"
#include "ui/AlertView.h"
#include "ui/Label.h"
#include "ui/TableViewCell.h"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

// A camera that takes still pictures only.
class StillCamera : public plat::testing::FakeCamera {
 public:
  // With no movie type on offer, the picker has to ask this camera for a picture instead, which is
  // the way into the image folder.
  std::vector<std::string> mediaTypes() const override { return {plat::kMediaTypeImage}; }
};

class VideoPickerTest : public TransferScreenTest {
 protected:
  // The camera is read from the member at this moment, so a test that wants another one must
  // assign it before calling open().
  std::shared_ptr<TransferVideoSelectViewCtroller> open() {
    auto screen = std::make_shared<TransferVideoSelectViewCtroller>(camera, files);
    push(screen);
    return screen;
  }
  // Type 1 is the video folder and type 2 the image folder. The path exists as a value even while
  // the folder itself has not been made.
  fs::path videoFolder() const { return *files->getSpiderHomePathForType(1); }
  fs::path imageFolder() const { return *files->getSpiderHomePathForType(2); }
  // The error code overload does not throw on a missing folder but yields no entries, so "nothing
  // was stored" reads as an empty list. Subfolders are listed too, and the order is unspecified,
  // which is why the tests take stored[0] after checking that the size is 1.
  std::vector<fs::path> filesIn(const fs::path& dir) const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
    return out;
  }

  // Not available until a test sets isAvailable, so by default the device counts as one without a
  // camera.
  std::shared_ptr<plat::testing::FakeCamera> camera = std::make_shared<plat::testing::FakeCamera>();
};

TEST_F(VideoPickerTest, ListsOnlyTheFilesOfTheVideoFolder) {
  // Written out of order and with extensions in different case: the list must come back sorted,
  // with .MOV accepted beside .mp4.
  writeFile(videoFolder() / "b.mp4", "bb");
  writeFile(videoFolder() / "a.MOV", "a");
  fs::create_directories(videoFolder() / "holiday");
  writeFile(folder / "outside.txt", "secret");
  // The link has a video's name but leads out of the folder. Listing it would let a file from
  // elsewhere be picked and sent, so links to files and to folders both have to be left out.
  fs::create_symlink(folder / "outside.txt", videoFolder() / "link.mp4");
  fs::create_directory_symlink(folder, videoFolder() / "linked-folder");

  auto screen = open();
  EXPECT_EQ(screen->videoList(), (std::vector<std::string>{"a.MOV", "b.mp4"}));
  EXPECT_EQ(screen->tableView()->numberOfRows(0), 2);
  EXPECT_EQ(harness->label("没有找到视频"), nullptr);
  EXPECT_NE(harness->label("本地视频"), nullptr);
  auto* cell = screen->tableView()->cellForRow({0, 1});
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->textLabel().text(), "b.mp4");
  EXPECT_EQ(cell->imageView().image()->name(), "icon_vod");
  EXPECT_EQ(screen->tableView()->rectForRow({0, 1}).height, 56);
  harness->png(support::screenshotPath("transfer-video-picker"));
}

TEST_F(VideoPickerTest, AnEmptyOrMissingFolderSaysSoAndHasNoRows) {
  // The order matters, because the folder made in the second round stays. That round puts only a
  // subfolder inside, so the folder has an entry but still no video.
  for (bool made : {false, true}) {
    SCOPED_TRACE(made ? "empty folder" : "no folder");
    if (made) fs::create_directories(videoFolder() / "only-a-folder");
    auto screen = open();
    EXPECT_EQ(screen->tableView()->numberOfRows(0), 0);
    auto* none = harness->label("没有找到视频");
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->frame().width, 200);
    // Popping gives the next round a stack without the old picker, whose label the lookup could
    // otherwise find.
    nav->popViewController(false);
    harness->settle();
  }
  open();
  harness->png(support::screenshotPath("transfer-video-picker-empty"));
}

TEST_F(VideoPickerTest, WithoutACameraRecordingSaysTheDeviceCannot) {
  open();
  ASSERT_TRUE(harness->tap(*harness->button("拍摄")));
  ASSERT_NE(harness->alert(), nullptr);
  EXPECT_EQ(harness->alert()->title(), "");
  EXPECT_EQ(harness->alert()->message(), "设备不能拍摄");
  EXPECT_EQ(harness->alert()->buttonTitles(), std::vector<std::string>{"确定"});
  // The refusal comes before the camera is shown, not after a failed attempt.
  EXPECT_TRUE(camera->presented.empty());
}

TEST_F(VideoPickerTest, ARecordedMovieIsCopiedIntoTheVideoFolderAsMov) {
  writeFile(folder / "shot.mp4", "movie bytes");
  camera->isAvailable = true;
  // A movie shot carries a path and no image. A picture shot is the reverse, an image and an empty
  // path.
  camera->shots.push_back({plat::kMediaTypeMovie, nullptr, (folder / "shot.mp4").string()});
  auto screen = open();
  // Taken with the picker already on the stack, so before + 1 below means the picker plus the
  // chooser.
  const size_t before = depth();
  harness->tap(*harness->button("拍摄"));
  harness->settle();
  ASSERT_EQ(camera->presented.size(), 1u);
  EXPECT_EQ(camera->presented[0], std::vector<std::string>{plat::kMediaTypeMovie});
  // The copy finishes some time after the camera has closed, so one settle() is not enough and the
  // loop runs until another screen is on top.
  ASSERT_TRUE(harness->runUntil([&] { return top() != screen.get(); }));
  auto stored = filesIn(videoFolder());
  ASSERT_EQ(stored.size(), 1u);
  // The name changes from .mp4 to .MOV while the bytes stay the same: the movie is copied, not
  // converted.
  EXPECT_EQ(stored[0].extension(), ".MOV");
  EXPECT_EQ(readFile(stored[0]), "movie bytes");
  auto* chooser = dynamic_cast<TransferSendDevListViewController*>(top());
  ASSERT_NE(chooser, nullptr) << "the device chooser opens above the picker";
  EXPECT_EQ(depth(), before + 1);
  EXPECT_EQ(chooser->toSendFileList().mSendFileList, std::vector<std::string>{stored[0].string()});
}

TEST_F(VideoPickerTest, ACapturedPictureIsStoredAsJpegInTheImageFolder) {
  auto bitmap = media::Bitmap::create(8, 6);
  bitmap->fill(200, 10, 10, 255);
  auto still = std::make_shared<StillCamera>();
  still->isAvailable = true;
  still->shots.push_back({plat::kMediaTypeImage, ui::Image::fromBitmap(std::move(*bitmap)), ""});
  // This has to come before open(), which passes the current member to the picker.
  camera = still;
  auto screen = open();
  harness->tap(*harness->button("拍摄"));
  harness->settle();
  EXPECT_EQ(still->presented.at(0), std::vector<std::string>{plat::kMediaTypeImage});
  ASSERT_TRUE(harness->runUntil([&] { return top() != screen.get(); }));
  auto stored = filesIn(imageFolder());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].extension(), ".jpg");
  auto image = ui::Image::fromFile(stored[0]);
  ASSERT_NE(image, nullptr);
  // JPEG is lossy, so the colour of the fill is not compared. The width of 8 shows that the
  // picture was not scaled.
  EXPECT_EQ(image->pixelWidth(), 8u);
}

TEST_F(VideoPickerTest, ARecordingThatCannotBeStoredSaysSoAndSendsNothing) {
  camera->isAvailable = true;
  // The file gone.mp4 is never written, so the copy has no source and storing fails.
  camera->shots.push_back({plat::kMediaTypeMovie, nullptr, (folder / "gone.mp4").string()});
  auto screen = open();
  harness->tap(*harness->button("拍摄"));
  harness->settle();
  // The failure is reported from the loop as well, so the alert has to be waited for.
  ASSERT_TRUE(harness->runUntil([&] { return harness->alert() != nullptr; }));
  EXPECT_EQ(top(), screen.get()) << "no chooser";
  EXPECT_TRUE(filesIn(videoFolder()).empty());
  ASSERT_NE(harness->alert(), nullptr);
  EXPECT_EQ(harness->alert()->message(), TransferVideoSelectViewCtroller::kNotStoredMessage);
}

TEST_F(VideoPickerTest, CapturesAreStoredOffTheMainLoopAndHandedOnWhenStored) {
  auto bitmap = media::Bitmap::create(8, 6);
  bitmap->fill(200, 10, 10, 255);
  writeFile(folder / "shot.mp4", "movie bytes");
  struct Case {
    const char* what;
    plat::CameraShot shot;
    // Chooses the folder in which the stored file is expected.
    bool movie;
  } cases[] = {
      {"a recording", {plat::kMediaTypeMovie, nullptr, (folder / "shot.mp4").string()}, true},
      {"a picture", {plat::kMediaTypeImage, ui::Image::fromBitmap(std::move(*bitmap)), ""}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto screen = open();
    const size_t before = depth();
    // The camera's answer returns before the file is made: the loop has not run since.
    screen->didFinishPicking(c.shot);
    // These checks run before the harness gets a turn. A picker that stored the file inside
    // didFinishPicking() and moved on at once would already show the chooser or an alert here.
    EXPECT_EQ(top(), screen.get());
    EXPECT_EQ(depth(), before);
    EXPECT_EQ(harness->alert(), nullptr);
    ASSERT_TRUE(harness->runUntil([&] { return top() != screen.get(); }));
    auto* chooser = dynamic_cast<TransferSendDevListViewController*>(top());
    ASSERT_NE(chooser, nullptr);
    // The two cases write to different folders, so each finds exactly one file although nothing is
    // deleted between them.
    auto stored = filesIn(c.movie ? videoFolder() : imageFolder());
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(chooser->toSendFileList().mSendFileList,
              std::vector<std::string>{stored[0].string()});
    // Removes the chooser and the picker, so that the next case measures its depth from the same
    // stack.
    nav->popToRootViewController(false);
    harness->settle();
  }
}

TEST_F(VideoPickerTest, CancellingTheCameraClosesThePicker) {
  camera->isAvailable = true;
  open();
  // No shot is queued, so the fake camera answers with a cancel. The depth is taken with the
  // picker open, and before - 1 means that the picker itself has gone.
  const size_t before = depth();
  harness->tap(*harness->button("拍摄"));
  harness->advance(1);
  EXPECT_EQ(depth(), before - 1);
  EXPECT_TRUE(filesIn(videoFolder()).empty());
}

}  // namespace
}  // namespace tw::testing
