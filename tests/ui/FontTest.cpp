#include "ui/Font.h"

#include <gtest/gtest.h>

#include "rt/Utf8.h"
#include "ui/render/TextLayout.h"

namespace tw::ui {
namespace {

TEST(FontTest, TheCjkFaceIsInstalledAndUsed) {
  EXPECT_EQ(Font::family(), "WenQuanYi Micro Hei");
  // Its ideographs are one em wide: the text did not fall back to boxes or another face.
  Size four = Font::system(20).measure("正在使用");
  EXPECT_NEAR(four.width, 80, 2);
}

TEST(FontTest, MeasuresGrowWithSizeAndBold) {
  Font regular = Font::system(14);
  Size small = regular.measure("Korvin快传");
  Size large = Font::system(28).measure("Korvin快传");
  EXPECT_NEAR(large.width, 2 * small.width, 1);
  EXPECT_GE(Font::boldSystem(14).measure("Korvin").width, regular.measure("Korvin").width);
  EXPECT_GT(regular.lineHeight(), 14);
  EXPECT_LT(regular.lineHeight(), 24);
  EXPECT_EQ(regular.measure("").width, 0);
}

TEST(FontTest, WrappingKeepsToTheWidthAndTheLineLimit) {
  Font font = Font::system(12);
  std::string text = "一二三四五六七八九十一二三四五六七八九十";  // 240 points in one line
  Size unlimited = font.measure(text, 100, 0);
  EXPECT_LE(unlimited.width, 100);
  EXPECT_NEAR(unlimited.height, 3 * font.lineHeight(), 1);
  Size two = font.measure(text, 100, 2, LineBreakMode::kWordWrap);
  EXPECT_NEAR(two.height, 2 * font.lineHeight(), 1);
  Size truncated = font.measure(text, 100, 1, LineBreakMode::kTruncateTail);
  EXPECT_LE(truncated.width, 100);
  EXPECT_NEAR(truncated.height, font.lineHeight(), 1);
}

TEST(FontTest, InvalidUtf8IsShownWithReplacementMarks) {
  const std::string mark = "\xef\xbf\xbd";
  struct Case {
    std::string in;
    std::string kept;  // the valid text around the bad bytes, in order
  };
  const Case cases[] = {
      {"a\xff" "b", "ab"},
      {"\xe4\xb8", ""},             // a cut-off ideograph
      {"x\xed\xa0\x80y", "xy"},     // an encoded surrogate
      {"快\xc0\xaf" "x", "快x"},     // an overlong slash
      {std::string("n\0l", 3), "nl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string shown = TextLayout::validUtf8(c.in);
    if (c.in.find('\0') == std::string::npos) {
      EXPECT_TRUE(rt::isValidUtf8(shown));
      EXPECT_NE(shown.find(mark), std::string::npos);
      std::string rest = shown;
      for (size_t at; (at = rest.find(mark)) != std::string::npos;) rest.erase(at, mark.size());
      EXPECT_EQ(rest, c.kept);
    }
    // Drawn text has something in the bad bytes' place.
    EXPECT_GT(Font::system(12).measure(c.in).width, Font::system(12).measure(c.kept).width);
  }
  EXPECT_EQ(TextLayout::validUtf8("文件 ok"), "文件 ok");
}

}  // namespace
}  // namespace tw::ui
