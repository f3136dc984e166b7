/*
 * Checks a camera that takes its shots from a folder: it picks the newest file of an allowed type
 * and hands it to a callback on a later turn of the main loop, or hands over an empty shot as a
 * cancel. The choice is tested directly through newestFile(), the delivery through present()
 * followed by settling the harness. The last test covers the fake camera, which answers from a
 * queue in memory.
 */
#include <gtest/gtest.h>

#include "platform/FolderCamera.h"
#include "platform/PictureFiles.h"
#include "platform/testing/FakeCamera.h"
#include "support/TempHome.h"
#include "ui/testing/Harness.h"

namespace tw::plat {
namespace {

namespace fs = std::filesystem;

class FolderCameraTest : public ::testing::Test {
 protected:
  // Writes a file whose modification time is `age` seconds before a fixed moment.
  void put(const std::string& name, const std::vector<uint8_t>& bytes, int age) {
    // Written first and dated second, because writing would set the time to now again.
    testing::writeFile(dir_ / name, bytes);
    fs::last_write_time(dir_ / name, base_ - std::chrono::seconds(age));
  }

  support::TempHome home_;
  ui::testing::Harness harness_;
  fs::path dir_ = home_.path() / "camera";
  // Taken once per test, so equal ages give exactly equal times; the tie between same-a.jpg and
  // same-b.jpg depends on that.
  fs::file_time_type base_ = fs::file_time_type::clock::now();
};

TEST_F(FolderCameraTest, TakesTheNewestFileOfAnAllowedType) {
  // A smaller age is newer. notes.txt at 10 and fake.jpg at 20 are both newer than clip.MOV at 50,
  // so a choice by time alone would return the wrong file.
  const std::vector<uint8_t> movie = {'m', 'o', 'o', 'v'};
  put("old.jpg", testing::jpegBytes(8, 8), 300);
  put("newer.jpg", testing::jpegBytes(8, 8), 100);
  put("clip.MOV", movie, 50);
  put("notes.txt", {'x'}, 10);
  put("fake.jpg", {'n', 'o', 't'}, 20);  // not a picture inside, whatever its name says
  put("same-b.jpg", testing::jpegBytes(8, 8), 200);
  put("same-a.jpg", testing::jpegBytes(8, 8), 200);
  // Created after base_ was taken and so newer than all the dated files, but a folder is never a
  // shot.
  fs::create_directories(dir_ / "newest-folder");
  fs::create_symlink(dir_ / "old.jpg", dir_ / "newest-link.jpg");

  auto newest = [&](std::vector<std::string> allowed) {
    auto found = FolderCamera::newestFile(dir_, allowed);
    return found ? found->path.filename().string() + " " + found->mediaType : std::string();
  };
  EXPECT_EQ(newest({kMediaTypeImage, kMediaTypeMovie}), "clip.MOV public.movie");
  EXPECT_EQ(newest({kMediaTypeImage}), "newer.jpg public.image");
  // This leaves the two files of age 200 in front of old.jpg at 300, and the greater name wins.
  fs::remove(dir_ / "newer.jpg");
  EXPECT_EQ(newest({kMediaTypeImage}), "same-b.jpg public.image");  // a tie goes by name
  EXPECT_EQ(newest({}), "");
  EXPECT_EQ(FolderCamera::newestFile(home_.path() / "none", {kMediaTypeImage}), std::nullopt);
}

TEST_F(FolderCameraTest, AnswersLaterWithThePictureOrACancel) {
  put("shot.jpg", testing::jpegBytes(40, 20, 8), 5);
  FolderCamera camera(dir_);
  ASSERT_TRUE(camera.available());
  EXPECT_EQ(camera.mediaTypes(), (std::vector<std::string>{kMediaTypeImage, kMediaTypeMovie}));
  // The outer optional tells whether the callback has run, the inner one whether it brought a
  // shot. A cancel is therefore a filled outer optional with an empty inner one.
  std::optional<std::optional<CameraShot>> answer;
  camera.present({kMediaTypeImage},
                 [&](std::optional<CameraShot> shot) { answer = std::move(shot); });
  EXPECT_FALSE(answer) << "answered from inside present()";
  harness_.settle();
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ((*answer)->mediaType, kMediaTypeImage);
  EXPECT_EQ((*answer)->mediaPath, (dir_ / "shot.jpg").string());
  ASSERT_TRUE((*answer)->originalImage);
  // The file is stored 40 wide and 20 high with orientation 8, a quarter turn, so the upright
  // picture is 20 wide.
  EXPECT_EQ((*answer)->originalImage->pixelWidth(), 20u);  // upright

  // Cleared so that the next answer can be told from the first. The folder holds just a JPEG, so
  // asking for movies ends in a cancel.
  answer.reset();
  camera.present({kMediaTypeMovie},
                 [&](std::optional<CameraShot> shot) { answer = std::move(shot); });
  harness_.settle();
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);
}

TEST_F(FolderCameraTest, ThereIsNoCameraWithoutTheSetting) {
  {
    support::ScopedEnv unset("TARNWICK_PLATFORM_CAMERA", std::nullopt);
    FolderCamera camera;
    EXPECT_FALSE(camera.available());
    EXPECT_TRUE(camera.mediaTypes().empty());
    std::optional<std::optional<CameraShot>> answer;
    // Even without a camera present() calls back, with a cancel, so a caller is not left waiting.
    camera.present({kMediaTypeImage},
                   [&](std::optional<CameraShot> shot) { answer = std::move(shot); });
    harness_.settle();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
  }
  // Nothing has been written to dir_ in this test, so the folder has to be made before the setting
  // points to it.
  fs::create_directories(dir_);
  support::ScopedEnv set("TARNWICK_PLATFORM_CAMERA", dir_.string());
  EXPECT_TRUE(FolderCamera().available());
}

TEST_F(FolderCameraTest, TheFakeAnswersWithItsQueue) {
  plat::testing::FakeCamera camera;
  EXPECT_FALSE(camera.available());
  camera.isAvailable = true;
  camera.shots.push_back({kMediaTypeMovie, nullptr, "/tmp/a.mov"});
  std::vector<std::optional<CameraShot>> answers;
  auto keep = [&](std::optional<CameraShot> shot) { answers.push_back(std::move(shot)); };
  // Both requests are made before the loop turns, with one shot queued: the first gets the shot,
  // the second finds the queue empty and is cancelled. Answers must come in the order of the
  // calls.
  camera.present({kMediaTypeImage, kMediaTypeMovie}, keep);
  camera.present({kMediaTypeImage}, keep);
  harness_.settle();
  ASSERT_EQ(answers.size(), 2u);
  ASSERT_TRUE(answers[0]);
  EXPECT_EQ(answers[0]->mediaPath, "/tmp/a.mov");
  EXPECT_FALSE(answers[1]);
}

}  // namespace
}  // namespace tw::plat
