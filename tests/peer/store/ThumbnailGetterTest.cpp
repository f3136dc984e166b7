/*
 * Checks how thumbnails are sized, made and queued, using small pictures written to a temporary
 * folder. canvasSize is tested as plain arithmetic; makeThumbnail is called directly and its
 * output file probed or decoded. The last two tests go through thumbnailWithLocalPath, which only
 * queues a job, so they must let the bound loop run before they look for the file.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "media/ImageDecoder.h"
#include "media/ImageProbe.h"
#include "media/JpegEncoder.h"
#include "media/PngEncoder.h"
#include "peer/store/ThumbnailGetter.h"
#include "rt/RunLoop.h"
#include "rt/Thread.h"

namespace fs = std::filesystem;

namespace tw {
namespace {

TEST(ThumbnailCanvas, CoversTheBoxWithoutEnlarging) {
  using P = std::pair<uint32_t, uint32_t>;
  // The larger of the two ratios sets the scale, so the result covers the box and may stick out on
  // one side. For 400 x 100 they are 80/400 = 0.2 and 60/100 = 0.6; 0.6 gives 240 x 60.
  EXPECT_EQ(ThumbnailGetter::canvasSize(100, 100, 80, 60), P(80, 80));
  EXPECT_EQ(ThumbnailGetter::canvasSize(400, 100, 80, 60), P(240, 60));
  EXPECT_EQ(ThumbnailGetter::canvasSize(100, 400, 80, 60), P(80, 320));
  EXPECT_EQ(ThumbnailGetter::canvasSize(80, 60, 80, 60), P(80, 60));
  // No size is returned when either side is smaller than the box, since covering it would mean
  // enlarging.
  EXPECT_FALSE(ThumbnailGetter::canvasSize(60, 60, 80, 60));   // narrower than asked
  EXPECT_FALSE(ThumbnailGetter::canvasSize(100, 50, 80, 60));  // lower than asked
  EXPECT_FALSE(ThumbnailGetter::canvasSize(100, 100, 0, 60));
}

class ThumbnailJobs : public testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep runs at the same time apart.
    dir_ =
        fs::temp_directory_path() / ("tw-thumb-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same process id may have left.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string png(const std::string& name, uint32_t w, uint32_t h, uint8_t alpha) {
    auto bitmap = media::Bitmap::create(w, h);
    bitmap->fill(200, 10, 10, alpha);
    const std::string path = (dir_ / name).string();
    EXPECT_EQ(media::PngEncoder::encodeToFile(*bitmap, path), media::ImageError::kNone);
    return path;
  }
  std::string jpeg(const std::string& name, uint32_t w, uint32_t h) {
    auto bitmap = media::Bitmap::create(w, h);
    bitmap->fill(10, 200, 10, 255);
    const std::string path = (dir_ / name).string();
    EXPECT_EQ(media::JpegEncoder::encodeToFile(*bitmap, path), media::ImageError::kNone);
    return path;
  }
  // SetUp does not create the Thumb folder. It appears when a thumbnail is written, so its absence
  // shows that none was.
  std::string thumb(const std::string& name) { return (dir_ / "Thumb" / name).string(); }
  static std::optional<media::ImageInfo> probe(const std::string& path) {
    return media::ImageProbe::probeFile(path);
  }

  fs::path dir_;
};

TEST_F(ThumbnailJobs, SizesAndFormat) {
  struct Case {
    uint32_t w, h;
    bool asJpeg;
    uint32_t tw, th;
  } cases[] = {
      {100, 100, false, 80, 80},   // covers 80 x 60
      {60, 60, false, 60, 60},     // unchanged
      {1600, 1200, true, 80, 60},  // DCT-scaled on the way in
      {1000, 200, true, 300, 60},
  };
  // For 1000 x 200 the ratios are 0.08 and 0.3, so the result is 300 x 60. The 60 x 60 picture is
  // too narrow for the box and keeps its size, but is still written as a JPEG.
  int i = 0;
  for (const Case& c : cases) {
    const std::string name = "p" + std::to_string(i++);
    const std::string src =
        c.asJpeg ? jpeg(name + ".jpg", c.w, c.h) : png(name + ".png", c.w, c.h, 255);
    ASSERT_TRUE(ThumbnailGetter::makeThumbnail({src, thumb(name), {80, 60}})) << name;
    auto info = probe(thumb(name));
    ASSERT_TRUE(info) << name;
    EXPECT_EQ(info->format, media::ImageFormat::kJpeg);
    EXPECT_EQ(info->width, c.tw) << name;
    EXPECT_EQ(info->height, c.th) << name;
  }
}

TEST_F(ThumbnailJobs, TransparentBackgroundBecomesWhite) {
  // Fully transparent, yet its pixels hold a red. JPEG has no alpha channel, so without a white
  // ground that red would show.
  const std::string src = png("clear.png", 100, 100, 0);
  ASSERT_TRUE(ThumbnailGetter::makeThumbnail({src, thumb("clear"), {80, 60}}));
  auto decoded = media::ImageDecoder::decodeFile(thumb("clear"));
  ASSERT_TRUE(decoded.ok());
  const uint8_t* p = decoded.bitmap.pixel(40, 40);
  // Slightly under 255 is accepted because JPEG is lossy.
  EXPECT_GE(p[0], 250);
  EXPECT_GE(p[1], 250);
  EXPECT_GE(p[2], 250);
}

TEST_F(ThumbnailJobs, MissingUnreadableAndOversizedPicturesLeaveNoFile) {
  EXPECT_FALSE(
      ThumbnailGetter::makeThumbnail({(dir_ / "none.png").string(), thumb("a"), {80, 60}}));
  std::ofstream(dir_ / "text.png") << "not a picture";
  EXPECT_FALSE(
      ThumbnailGetter::makeThumbnail({(dir_ / "text.png").string(), thumb("b"), {80, 60}}));
  // A PNG header that claims 60000 x 60000 pixels and carries no data at all.
  std::string bomb("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr("IHDR", 4);
  // PNG stores its numbers with the high byte first.
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  ihdr += be32(60000) + be32(60000) + std::string("\x08\x06\x00\x00\x00", 5);
  // The length 13 covers two sizes of four bytes and five more bytes; the checksum runs over the
  // chunk type and data, as PNG requires. With a correct checksum, the header cannot be refused as
  // merely damaged.
  bomb += be32(13) + ihdr +
          be32(static_cast<uint32_t>(
              crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), ihdr.size())));
  std::ofstream(dir_ / "bomb.png", std::ios::binary) << bomb;
  EXPECT_FALSE(
      ThumbnailGetter::makeThumbnail({(dir_ / "bomb.png").string(), thumb("c"), {80, 60}}));
  // A picture just over a small budget is refused by its header alone.
  const std::string src = png("big.png", 100, 100, 255);
  // 100 x 100 is 10000 pixels, one more than the budget allows.
  EXPECT_FALSE(ThumbnailGetter::makeThumbnail({src, thumb("d"), {80, 60}}, 9999));
  EXPECT_FALSE(fs::exists(dir_ / "Thumb"));
}

TEST_F(ThumbnailJobs, JobsRunInOrderOnTheBoundLoopNotTheCaller) {
  auto loop = rt::RunLoop::create();
  ThumbnailGetter getter(loop);
  const std::string first = png("first.png", 100, 100, 255);
  const std::string second = png("second.png", 200, 100, 255);
  // Both jobs write the same file, so its final size tells which ran last: the first gives 80 x
  // 80, the second 120 x 60.
  getter.thumbnailWithLocalPath(first, thumb("same"), {80, 60});
  getter.thumbnailWithLocalPath(second, thumb("same"), {80, 60});
  EXPECT_FALSE(fs::exists(thumb("same")));  // queued, not made by the caller
  // Runs the queued jobs here, on the test's own thread, as no other thread drives this loop.
  loop->runPending();
  auto info = probe(thumb("same"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 120u);  // the second job ran last
  EXPECT_EQ(info->height, 60u);
}

TEST_F(ThumbnailJobs, DefaultGetterRunsOnItsThread) {
  // The maker is bound once per process, so its thread lives as long as the process does.
  static rt::Thread worker("thumbs");
  worker.start();
  auto getter = ThumbnailGetter::defaultGetterWithThread(worker);
  rt::Thread other("other");
  // The getter exists already, so the thread passed here is ignored; it is not even started.
  EXPECT_EQ(ThumbnailGetter::defaultGetterWithThread(other), getter);
  getter->thumbnailWithLocalPath(png("t.png", 100, 100, 255), thumb("t"), {80, 60});
  std::promise<void> done;
  // Posted behind the thumbnail job on the same loop, so once it has run the thumbnail is
  // finished.
  worker.loop()->post([&] { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(probe(thumb("t")));
}

}  // namespace
}  // namespace tw
