#include "ui/Image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "media/PngEncoder.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempHome.h"
#include "ui/render/DisplayScale.h"

namespace tw::ui {
namespace {

// A resource folder of our own for each test, at scale 2.
class ImageTest : public ::testing::Test {
 protected:
  // The cache is emptied because a picture kept from another folder could otherwise answer for a
  // name used here.
  ImageTest() : env_("TARNWICK_UI_IMAGES", home_.path().string()) {
    setDisplayScale(2);
    Image::clearCache();
  }
  ~ImageTest() override {
    // Zero lifts the fixed scale, so the environment setting counts again in later tests.
    setDisplayScale(0);
    Image::clearCache();
  }
  void write(const std::string& file, const std::string& text) {
    std::ofstream(home_.path() / file, std::ios::binary) << text;
  }

  // The folder must be declared before the environment override, which takes its path while being
  // built. It also outlives the override, since members are destroyed in reverse order.
  support::TempHome home_;
  support::ScopedEnv env_;
};

const char* kSquare =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="30" height="20">)"
    R"(<rect width="30" height="20" fill="#2a7ae2"/></svg>)";

TEST_F(ImageTest, NamedPictureIsRenderedAtTheDisplayScale) {
  write("bt_blue.svg", kSquare);
  ImagePtr image = Image::named("bt_blue");
  ASSERT_TRUE(image);
  EXPECT_FALSE(image->isPlaceholder());
  EXPECT_EQ(image->size(), (Size{30, 20}));
  // The 30 by 20 points become 60 by 40 pixels at scale 2.
  EXPECT_EQ(image->pixelWidth(), 60u);
  EXPECT_EQ(image->pixelHeight(), 40u);
  EXPECT_EQ(image->name(), "bt_blue");
  media::Bitmap pixels = image->toBitmap();
  // This is the middle of the 60 by 40 pixels, well away from blended edges. Bytes are in the
  // order red, green, blue, alpha, so 0 and 2 match the first and last pair of the fill colour.
  const uint8_t* p = pixels.pixel(30, 20);
  EXPECT_EQ(p[0], 0x2a);
  EXPECT_EQ(p[2], 0xe2);
  EXPECT_EQ(p[3], 255);
  // The file names the screens use find the same picture, from the cache.
  EXPECT_EQ(Image::named("bt_blue.png"), image);
  // Comparing the pointers shows that it is the same object and not an equal copy.
  EXPECT_EQ(Image::named("bt_blue@2x.png"), image);
}

// An icon stays cached for the next cell that asks; a screen-sized picture lives only while
// something shows it, and is drawn anew when asked for again after that.
TEST_F(ImageTest, OnlySmallPicturesOutliveTheirLastHolder) {
  write("icon.svg", kSquare);  // 60 x 40 pixels: 9.6 KB
  write("background.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="320" height="416">)"
                          R"(<rect width="320" height="416" fill="#f0f4f8"/></svg>)");
  std::weak_ptr<const Image> icon = Image::named("icon");
  EXPECT_FALSE(icon.expired());
  EXPECT_EQ(Image::named("icon.png"), icon.lock());

  ImagePtr shown = Image::named("background");
  ASSERT_FALSE(shown->isPlaceholder());
  EXPECT_EQ(Image::named("background.png"), shown) << "shared while it is on screen";
  std::weak_ptr<const Image> background = shown;
  shown.reset();
  EXPECT_TRUE(background.expired()) << "the cache held a 2 MB picture nothing shows";
  ImagePtr again = Image::named("background");
  EXPECT_FALSE(again->isPlaceholder());
  EXPECT_EQ(again->size(), (Size{320, 416}));
}

TEST_F(ImageTest, ViewBoxAloneGivesTheSize) {
  write("icon.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 44 44">)"
                    R"(<circle cx="22" cy="22" r="20"/></svg>)");
  ImagePtr image = Image::named("icon");
  EXPECT_FALSE(image->isPlaceholder());
  EXPECT_EQ(image->size(), (Size{44, 44}));
}

TEST_F(ImageTest, MissingBrokenAndStrayNamesGiveAPlaceholderLoggedOnce) {
  // The markup breaks off inside a tag, so it cannot be parsed.
  write("broken.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\"><rect");
  write("huge.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="90000" height="90000"/>)");
  write("secret.svg", kSquare);
  support::LogCapture log;
  for (const char* name : {"no_such_picture", "broken", "huge", "../secret", ""}) {
    SCOPED_TRACE(name);
    ImagePtr image = Image::named(name);
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->isPlaceholder());
    EXPECT_GT(image->size().width, 0);
  }
  // With the loop this makes three requests for the missing name, yet the log may mention it once.
  Image::named("no_such_picture");
  Image::named("no_such_picture");
  int mentions = 0;
  for (const auto& line : log.lines()) mentions += line.find("no_such_picture") != std::string::npos;
  EXPECT_EQ(mentions, 1);
  EXPECT_TRUE(log.contains("broken"));
}

TEST_F(ImageTest, BadBytesGiveNoPictureAndALogLine) {
  support::LogCapture log;
  const std::vector<uint8_t> garbage = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'};
  EXPECT_EQ(Image::fromBytes(garbage), nullptr);
  const std::vector<uint8_t> empty;
  EXPECT_EQ(Image::fromBytes(empty), nullptr);
  EXPECT_EQ(Image::fromFile(home_.path() / "absent.png"), nullptr);
  // Each of the three failures above writes one line. The empty bitmap is tried after the count
  // and so is not part of it.
  EXPECT_EQ(log.lines().size(), 3u);
  EXPECT_EQ(Image::fromBitmap(media::Bitmap()), nullptr);
}

TEST_F(ImageTest, PicturesAboveTheBudgetAreRefused) {
  auto bitmap = media::Bitmap::create(100, 50);
  bitmap->fill(10, 200, 30, 255);
  auto png = media::PngEncoder::encode(*bitmap);
  ASSERT_TRUE(png);
  // The budget counts pixels and includes its limit: 100 by 50 is exactly 5000 and fits, while
  // 4999 below is one too few.
  ImagePtr fits = Image::fromBytes(*png, 5000);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->size(), (Size{100, 50}));
  EXPECT_EQ(fits->toBitmap().pixel(50, 25)[1], 200);
  support::LogCapture log;
  EXPECT_EQ(Image::fromBytes(*png, 4999), nullptr);
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(ImageTest, BitmapWiderThanASurfaceKeepsItsPointSize) {
  auto bitmap = media::Bitmap::create(40000, 2);
  ASSERT_TRUE(bitmap);
  bitmap->fill(255, 0, 0, 255);
  ImagePtr image = Image::fromBitmap(std::move(*bitmap));
  ASSERT_TRUE(image);
  // The 40000 pixels across are more than the 32767 allowed here, so the picture is stored
  // smaller. Its size in points must still be that of the source, give or take rounding.
  EXPECT_LE(image->pixelWidth(), 32767u);
  EXPECT_NEAR(image->size().width, 40000, 2);
}

TEST(ResourcePicturesTest, EveryPictureInTheFolderDraws) {
  // There is no fixture here, because the real folder is wanted, so the test sets and restores the
  // scale and cache itself.
  setDisplayScale(2);
  Image::clearCache();
  support::LogCapture log;
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Image::resourceFolder())) {
    if (entry.path().extension() != ".svg") continue;
    std::string name = entry.path().stem().string();
    SCOPED_TRACE(name);
    ImagePtr image = Image::named(name);
    EXPECT_FALSE(image->isPlaceholder());
    // A part of a pixel is rounded up to a whole one. The small amount taken off keeps
    // floating-point noise from adding a pixel, as when a product of 60 comes out slightly above
    // 60.
    EXPECT_EQ(image->pixelWidth(), static_cast<uint32_t>(std::ceil(image->size().width * 2 - 1e-6)));
    ++count;
  }
  // Without a lower bound an empty folder would pass.
  EXPECT_GT(count, 100);
  EXPECT_TRUE(log.lines().empty());
  // The screens' own spellings reach the same files.
  EXPECT_FALSE(Image::named("tr_middle_split.png")->isPlaceholder());
  EXPECT_FALSE(Image::named("product_guide_1.jpg")->isPlaceholder());
  // More than one extension may have to be stripped before the name matches its file.
  EXPECT_FALSE(Image::named("del_btn.png.png")->isPlaceholder());
  setDisplayScale(0);
  Image::clearCache();
}

// Every picture the screens name in their sources has its drawing.
TEST(ResourcePicturesTest, EveryNameTheScreensUseHasAFile) {
  std::filesystem::path folder = Image::resourceFolder();
  std::filesystem::path app = folder.parent_path().parent_path() / "src" / "app";
  // A tree without screens skips the test instead of failing it.
  if (!std::filesystem::exists(app)) GTEST_SKIP() << "no screens yet in " << app;
  const std::string call = "Image::named(\"";
  int names = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(app)) {
    std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    std::ifstream in(entry.path());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // This is a plain text search, so it finds names written as literals right after the bracket.
    // A name put together at run time is not checked.
    for (size_t at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) {
      size_t begin = at + call.size(), end = text.find('"', begin);
      if (end == std::string::npos) break;
      ++names;
      std::string name = text.substr(begin, end - begin);
      // The cache is emptied so that each lookup goes back to the folder.
      Image::clearCache();
      EXPECT_FALSE(Image::named(name)->isPlaceholder())
          << entry.path().filename() << " names \"" << name << "\", which has no picture";
    }
  }
  Image::clearCache();
  std::printf("%d picture names in the screens' sources\n", names);
}

TEST(DisplayScaleTest, SettingDefaultsToTwoAndIsKeptInRange) {
  struct Case {
    std::optional<std::string> setting;
    double scale;
  };
  // Unset, zero, negative and unreadable settings all give 2, while a number that is too large is
  // brought down to 4.
  const Case cases[] = {{std::nullopt, 2}, {"1", 1}, {"3", 3}, {"0", 2}, {"-1", 2},
                        {"9", 4},          {"x", 2}};
  for (const Case& c : cases) {
    // The override lasts for one round, and the scale is read afresh each time, so the cases do
    // not affect each other.
    support::ScopedEnv env("TARNWICK_UI_SCALE", c.setting);
    EXPECT_EQ(displayScale(), c.scale) << c.setting.value_or("(none)");
  }
}

}  // namespace
}  // namespace tw::ui
