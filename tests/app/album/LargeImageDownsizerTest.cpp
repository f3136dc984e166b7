#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/album/LargeImageDownsizer.h"
#include "media/JpegEncoder.h"
#include "media/TestImages.h"
#include "support/TempHome.h"

namespace tw {
namespace {

// Names are matched exactly: a trailing space, other letter case or a bare "iPhone" all fall back
// to 30, the smallest budget, as does an empty name.
TEST(LargeImageDownsizer, BudgetFollowsTheModelTable) {
  struct Case {
    const char* model;
    int budgetMB;
  } cases[] = {
      {"iPhone1,1", 30}, {"iPhone2,1", 60}, {"iPhone3,3", 120}, {"iPhone5,1", 120},
      {"iPod3,1", 30},   {"iPod4,1", 60},   {"iPad1,1", 60},    {"iPad2,4", 120},
      {"iPad3,3", 120},  {"i386", 120},     {"x86_64", 120},    {"aarch64", 30},
      {"", 30},          {"iPhone", 30},    {"x86_64 ", 30},    {"IPHONE2,1", 30},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LargeImageDownsizer::budgetMBForModel(c.model), c.budgetMB) << '"' << c.model << '"';
  }
  // A source strip may take a third of the budget, so 30 MB leaves 10 MB for it.
  EXPECT_EQ(LargeImageDownsizer::sourceTileSizeMB(30), 10);
  EXPECT_EQ(LargeImageDownsizer::sourceTileSizeMB(60), 20);
  EXPECT_EQ(LargeImageDownsizer::sourceTileSizeMB(120), 40);
}

TEST(LargeImageDownsizer, PlansTheOutputSize) {
  struct Case {
    uint32_t width, height;
    int budgetMB;
    bool valid, unchanged;
    uint32_t outWidth, outHeight;
  } cases[] = {
      {2000, 3000, 30, true, true, 2000, 3000},
      // Each side shrinks by the square root of the area ratio, so the output fills the
      // budget: 3238 x 2428 is 7,861,864 of the 7,864,320 pixels.
      {4000, 3000, 30, true, false, 3238, 2428},
      {8000, 8000, 30, true, false, 2804, 2804},
      {4000, 3000, 60, true, true, 4000, 3000},
      // Near the side limit the pixel count does not fit 32 bits.
      {65535, 65535, 30, true, false, 2804, 2804},
      {60000, 60000, 120, true, false, 5608, 5608},
      {65536, 10, 30, false, false, 0, 0},
      {10, 70000, 120, false, false, 0, 0},
      {0, 10, 30, false, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    auto plan = LargeImageDownsizer::plan(c.width, c.height, c.budgetMB);
    ASSERT_EQ(plan.has_value(), c.valid);
    if (!plan) continue;
    EXPECT_EQ(plan->unchanged, c.unchanged);
    EXPECT_EQ(plan->width, c.outWidth);
    EXPECT_EQ(plan->height, c.outHeight);
    const uint64_t budget = uint64_t(c.budgetMB) * LargeImageDownsizer::kPixelsPerMB;
    const uint64_t out = uint64_t{plan->width} * plan->height;
    EXPECT_LE(out, std::max<uint64_t>(budget, uint64_t{c.width} * c.height));
    // A downsized picture uses nearly all of its budget, not a fraction of it.
    if (!c.unchanged) {
      EXPECT_GT(double(out), 0.995 * double(budget));
    }
  }
  EXPECT_FLOAT_EQ(LargeImageDownsizer::plan(4000, 3000, 30)->scale, 0.8095430f);
}

TEST(LargeImageDownsizer, StripsHoldTheirBudgetAndCoverThePicture) {
  struct Case {
    uint32_t width, height;
    int budgetMB;
    uint32_t rows, count;
  } cases[] = {
      {4000, 3000, 30, 655, 5},
      // Wider than tall: few rows fit a strip.
      {65535, 2000, 30, 40, 50},
      {6000, 8000, 120, 1747, 5},
      // One row wider than the strip budget is still a strip of one row.
      {65535, 65535, 1, 1, 65535},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    auto strips = LargeImageDownsizer::stripPlan(c.width, c.height, c.budgetMB);
    ASSERT_TRUE(strips);
    EXPECT_EQ(strips->rows, c.rows);
    EXPECT_EQ(strips->count, c.count);
    // The strips cover every row, the last one not empty.
    EXPECT_GE(uint64_t{strips->rows} * strips->count, c.height);
    EXPECT_LT(uint64_t{strips->rows} * (strips->count - 1), c.height);
    const uint64_t stripBudget = uint64_t(LargeImageDownsizer::sourceTileSizeMB(c.budgetMB)) *
                                 LargeImageDownsizer::kPixelsPerMB;
    if (strips->rows > 1) {
      EXPECT_LE(uint64_t{strips->rows} * c.width, stripBudget);
    }
  }
  // Nothing to cut for a picture within the budget, nor for one refused.
  EXPECT_FALSE(LargeImageDownsizer::stripPlan(2000, 3000, 30).has_value());
  EXPECT_FALSE(LargeImageDownsizer::stripPlan(70000, 10, 30).has_value());
  EXPECT_FALSE(LargeImageDownsizer::stripPlan(0, 0, 30).has_value());
}

class LargeImageDownsizerFiles : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::vector<uint8_t>& bytes) {
    auto path = home_.path() / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }

  // A photo whose top half is red and bottom half blue.
  static media::Bitmap halves(uint32_t width, uint32_t height) {
    auto bitmap = media::Bitmap::create(width, height);
    for (uint32_t y = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        if (y < height / 2)
          bitmap->setPixel(x, y, 255, 0, 0, 255);
        else
          bitmap->setPixel(x, y, 0, 0, 255, 255);
      }
    }
    return std::move(*bitmap);
  }

  // The halves as stored.
  static std::vector<uint8_t> halvesJpeg(uint32_t width, uint32_t height) {
    return *media::JpegEncoder::encode(halves(width, height));
  }

  // The same picture as a progressive file, whose decoder keeps every coefficient (36 MB for
  // 4000 x 3000, beyond a 30 MB budget's strip).
  static std::vector<uint8_t> progressiveHalvesJpeg(uint32_t width, uint32_t height) {
    return media::test::TestImages::jpeg(halves(width, height),
                                         media::test::JpegKind::kProgressive);
  }

  // Runs a downsizing to its end on a loop of this thread.
  std::optional<media::Bitmap> load(const std::filesystem::path& path, int budgetMB) {
    // A failed load also calls back, with no picture, so the end of the wait needs a flag of its
    // own rather than a look at the result.
    bool called = false;
    std::optional<media::Bitmap> result;
    auto downsizer = LargeImageDownsizer::start(path, budgetMB, loop_, [&](auto picture) {
      called = true;
      result = std::move(picture);
    });
    EXPECT_TRUE(loop_->runUntil([&] { return called; }, 60));
    return result;
  }

  static void expectColour(const media::Bitmap& bitmap, uint32_t x, uint32_t y, int r, int b) {
    const uint8_t* p = bitmap.pixel(x, y);
    // JPEG coding shifts colours slightly, hence the tolerance of 12. Alpha has to be exactly
    // opaque, which would show a spot no strip has drawn.
    EXPECT_NEAR(p[0], r, 12) << x << "," << y;
    EXPECT_NEAR(p[2], b, 12) << x << "," << y;
    EXPECT_EQ(p[3], 255);
  }

  // A 4000 x 3000 photo of red over blue halves, shown within a budget of 30 MB: scaled to
  // 3238 x 2428 with both halves where they were.
  void expectHalvesDownsizedToTheBudget(const std::filesystem::path& path) {
    auto picture = load(path, 30);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->width(), 3238u);
    EXPECT_EQ(picture->height(), 2428u);
    expectColour(*picture, 10, 10, 255, 0);
    expectColour(*picture, 3200, 1150, 255, 0);
    expectColour(*picture, 10, 2410, 0, 255);
    expectColour(*picture, 3200, 1280, 0, 255);
  }

  support::TempHome home_;
  std::shared_ptr<rt::RunLoop> loop_ = rt::RunLoop::create();
};

TEST_F(LargeImageDownsizerFiles, DownsizesALargePhotoToTheBudget) {
  auto path = write("large.jpg", halvesJpeg(4000, 3000));
  expectHalvesDownsizedToTheBudget(path);
}

TEST_F(LargeImageDownsizerFiles, DownsizesAProgressivePhotoWhoseCoefficientsExceedTheStrip) {
  auto path = write("progressive.jpg", progressiveHalvesJpeg(4000, 3000));
  expectHalvesDownsizedToTheBudget(path);
}

TEST_F(LargeImageDownsizerFiles, ShowsAPhotoWithinTheBudgetUnchanged) {
  auto path = write("small.jpg", halvesJpeg(400, 300));
  auto picture = load(path, 30);
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->width(), 400u);
  // 120,000 pixels are well within the budget, so the size comes out as it went in.
  EXPECT_EQ(picture->height(), 300u);
}

TEST_F(LargeImageDownsizerFiles, KeepsTheOrientation) {
  // Orientation 6 turns the stored picture a quarter clockwise: the red top goes to the right.
  for (int budgetMB : {30, 120}) {
    SCOPED_TRACE(budgetMB);
    auto path =
        write("turned.jpg", media::test::TestImages::withOrientation(halvesJpeg(4000, 3000), 6));
    auto picture = load(path, budgetMB);
    ASSERT_TRUE(picture.has_value());
    const uint32_t width = budgetMB == 30 ? 2428 : 3000, height = budgetMB == 30 ? 3238 : 4000;
    ASSERT_EQ(picture->width(), width);
    ASSERT_EQ(picture->height(), height);
    expectColour(*picture, width - 5, 5, 255, 0);
    expectColour(*picture, width - 5, height - 5, 255, 0);
    expectColour(*picture, 5, height / 2, 0, 255);
  }
}

// Computes the checksum PNG uses, bit by bit, over the bytes from `from` to the end. The mask 0 -
// (crc & 1) is all ones when the lowest bit is set and zero otherwise, so the polynomial is
// applied without a branch.
uint32_t crc32(const std::vector<uint8_t>& bytes, size_t from) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = from; i < bytes.size(); ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// A PNG that is only a header claiming width x height.
std::vector<uint8_t> pngHeader(uint32_t width, uint32_t height) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                              0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  for (uint32_t v : {width, height}) {
    // PNG stores its numbers with the highest byte first.
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(uint8_t(v >> shift));
  }
  png.insert(png.end(), {8, 6, 0, 0, 0});
  // The checksum covers the chunk's type and data but not its length, so it starts at 12, after
  // the 8 signature bytes and the 4 length bytes.
  uint32_t crc = crc32(png, 12);
  for (int shift = 24; shift >= 0; shift -= 8) png.push_back(uint8_t(crc >> shift));
  return png;
}

TEST_F(LargeImageDownsizerFiles, FailsCleanlyOnInputItCannotShow) {
  auto truncated = halvesJpeg(400, 300);
  // A third of the file keeps the start of the JPEG and loses the rest of its picture data.
  truncated.resize(truncated.size() / 3);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"text", {'h', 'e', 'l', 'l', 'o'}},
      {"empty", {}},
      {"truncated jpeg", truncated},
      {"png wider than the side limit", pngHeader(100000, 10)},
      {"png with a header and no pixels", pngHeader(5000, 5000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file, and load() also checks that the callback came, so a
    // failure has to be reported and may not just end in silence.
    EXPECT_FALSE(load(write("bad.img", c.bytes), 30).has_value());
  }
  EXPECT_FALSE(load(home_.path() / "missing.jpg", 30).has_value());
}

TEST_F(LargeImageDownsizerFiles, DeliversOnTheLoopAndNotAfterCancel) {
  auto path = write("photo.jpg", halvesJpeg(400, 300));
  std::thread::id caller;
  bool called = false;
  auto downsizer = LargeImageDownsizer::start(path, 30, loop_, [&](auto) {
    caller = std::this_thread::get_id();
    called = true;
  });
  EXPECT_TRUE(loop_->runUntil([&] { return called; }, 60));
  // The loop is turned by the test's own thread, so a delivery made straight from the worker would
  // show another thread here.
  EXPECT_EQ(caller, std::this_thread::get_id());

  // Cancelled before the loop ran: the result, finished or not, reaches nobody.
  bool cancelledCalled = false;
  auto cancelled =
      LargeImageDownsizer::start(path, 30, loop_, [&](auto) { cancelledCalled = true; });
  cancelled->cancel();
  // A full second of turning gives a result that was already queued, or finishes late, the chance
  // to show up.
  loop_->runFor(1.0);
  EXPECT_FALSE(cancelledCalled);
  EXPECT_TRUE(cancelled->isCancelled());
}

TEST_F(LargeImageDownsizerFiles, ACancelInTheSecondStripStopsTheWorker) {
  auto path = write("large.jpg", halvesJpeg(4000, 3000));
  std::vector<uint32_t> seen;
  bool called = false;
  std::shared_ptr<LargeImageDownsizer> downsizer;
  std::mutex lock;
  std::unique_lock<std::mutex> held(lock);
  downsizer = LargeImageDownsizer::start(
      path, 30, loop_, [&](auto) { called = true; },
      {.onStrip =
           [&](uint32_t strip, uint32_t strips) {
             seen.push_back(strip);
             EXPECT_EQ(strips, 5u);
             if (strip == 2) {
               std::lock_guard<std::mutex> wait(lock);  // until the test holds the downsizer
               downsizer->cancel();
             }
           },
       .onProgress = {}});
  held.unlock();
  // The worker ends (it holds the downsizer while it runs) without the other strips.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (downsizer.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(downsizer.use_count(), 1);
  loop_->runFor(0.2);
  EXPECT_FALSE(called);
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2}));
}

TEST_F(LargeImageDownsizerFiles, ShowsThePictureSoFarAfterEveryStripButTheLast) {
  auto path = write("large.jpg", halvesJpeg(4000, 3000));
  std::vector<media::Bitmap> previews;
  bool called = false;
  LargeImageDownsizer::Observers observers;
  observers.onProgress = [&](media::Bitmap preview) {
    EXPECT_FALSE(called);
    previews.push_back(std::move(preview));
  };
  auto downsizer = LargeImageDownsizer::start(
      path, 30, loop_, [&](auto picture) { called = picture.has_value(); }, observers);
  ASSERT_TRUE(loop_->runUntil([&] { return called; }, 60));
  ASSERT_EQ(previews.size(), 4u);
  for (const auto& preview : previews) {
    EXPECT_EQ(preview.width(), 3238u / LargeImageDownsizer::kPreviewDivisor);
    EXPECT_EQ(preview.height(), 2428u / LargeImageDownsizer::kPreviewDivisor);
    expectColour(preview, 5, 5, 255, 0);
  }
  // The first shows only its top strip; the last has reached the blue half.
  EXPECT_EQ(previews.front().pixel(5, 400)[3], 0);
  EXPECT_EQ(previews.front().pixel(5, previews.front().height() - 1)[3], 0);
  expectColour(previews.back(), 5, 400, 0, 255);
}

}  // namespace
}  // namespace tw
