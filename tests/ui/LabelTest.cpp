/*
 * Checks that a label takes the measured size of its text, wraps within a given width, ignores
 * touches and needs no room when empty.
 */
#include <gtest/gtest.h>

#include "ui/Label.h"

namespace tw::ui {
namespace {

TEST(LabelTest, SizesToItsTextAndLetsTouchesThrough) {
  auto label = Label::create({10, 10, 0, 0}, "正在使用3G网络");
  label->setFont(Font::system(14));
  label->sizeToFit();
  Size text = Font::system(14).measure("正在使用3G网络");
  EXPECT_EQ(label->frame(), Rect(10, 10, text.width, text.height));
  EXPECT_FALSE(label->isUserInteractionEnabled());
  label->setNumberOfLines(0);
  // With no line limit the text wraps at 60 points, so it grows taller than the single line
  // measured above.
  EXPECT_LE(label->sizeThatFits({60, 0}).width, 60);
  EXPECT_GT(label->sizeThatFits({60, 0}).height, text.height);
  label->setText("");
  EXPECT_EQ(label->sizeThatFits({60, 0}), (Size{0, 0}));
}

}  // namespace
}  // namespace tw::ui
