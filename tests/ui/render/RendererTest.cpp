/*
 * Renders small view trees and checks single pixels of the result. The fixture supplies a white
 * root of 100 x 100 points and a renderer at scale 2; a test adds subviews, calls render, and only
 * then reads colours through pixelAt. Test coordinates are points in the root, while the
 * renderer's buffer is 200 x 200 pixels.
 */
#include "ui/render/Renderer.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "support/TempHome.h"
#include "ui/View.h"
#include "ui/render/GraphicsContext.h"
#include "ui/render/PixelBuffer.h"

namespace tw::ui {
namespace {

using test::Rgba;

// The straight colour of the pixel at (x, y) points, read at the centre of that point.
Rgba pixelAt(const Renderer& r, double x, double y) {
  // At scale 2 the point 12 becomes 12 * 2 + 1 = 25, so a read never falls on the pixel before an
  // edge that starts at that point.
  int px = static_cast<int>(x * r.scale() + r.scale() / 2);
  int py = static_cast<int>(y * r.scale() + r.scale() / 2);
  // The stride counts bytes, so the row offset is added before the cast; px then counts 32-bit
  // pixels.
  uint32_t p = reinterpret_cast<const uint32_t*>(r.pixels() + r.stride() * py)[px];
  int a = static_cast<int>(p >> 24);
  // Undoes premultiplied alpha with rounding: a channel of 128 at alpha 128 gives (128 * 255 + 64)
  // / 128 = 255. Alpha 0 is handled first because it would divide by zero.
  auto un = [a](uint32_t c) { return a == 0 ? 0 : static_cast<int>((c * 255 + a / 2) / a); };
  return {un((p >> 16) & 0xff), un((p >> 8) & 0xff), un(p & 0xff), a};
}

std::shared_ptr<View> box(Rect frame, Color color) {
  auto v = std::make_shared<View>(frame);
  v->setBackgroundColor(color);
  return v;
}

const Rgba kWhite{255, 255, 255, 255};
const Rgba kRed{255, 0, 0, 255};
const Rgba kBlue{0, 0, 255, 255};
const Rgba kBlack{0, 0, 0, 255};

class RendererTest : public ::testing::Test {
 protected:
  RendererTest() : root_(box({0, 0, 100, 100}, Color::white())), renderer_({100, 100}, 2) {}
  std::shared_ptr<View> root_;
  Renderer renderer_;
};

TEST_F(RendererTest, SubviewsAreDrawnInOrderAtTheirFrames) {
  root_->addSubview(box({10, 10, 20, 20}, Color::red()));
  // Overlaps the red square from 20 to 30 on both axes, so (25, 25) shows which was drawn last.
  root_->addSubview(box({20, 20, 20, 20}, Color::blue()));
  renderer_.render(*root_);
  EXPECT_EQ(renderer_.pixelWidth(), 200);
  EXPECT_EQ(pixelAt(renderer_, 5, 5), kWhite);
  EXPECT_EQ(pixelAt(renderer_, 12, 12), kRed);
  EXPECT_EQ(pixelAt(renderer_, 25, 25), kBlue);  // the later one on top
  EXPECT_EQ(renderer_.frameCount(), 1u);
}

TEST_F(RendererTest, HiddenAndNearlyTransparentViewsAreSkippedWithTheirSubviews) {
  auto hidden = box({0, 0, 50, 50}, Color::red());
  hidden->setHidden(true);
  auto faint = box({50, 0, 50, 50}, Color::red());
  faint->setAlpha(0.005);
  // The subview has full alpha of its own and must still vanish with its parent. Even a faint red
  // at 0.005 would lower white's green to about 254, which the exact comparison would catch.
  faint->addSubview(box({0, 0, 10, 10}, Color::blue()));
  root_->addSubview(hidden);
  root_->addSubview(faint);
  renderer_.render(*root_);
  EXPECT_EQ(pixelAt(renderer_, 10, 10), kWhite);
  EXPECT_EQ(pixelAt(renderer_, 55, 5), kWhite);
}

TEST_F(RendererTest, AlphaAppliesToTheViewAndItsSubviewsAsOne) {
  auto parent = box({0, 0, 60, 60}, Color::red());
  parent->setAlpha(0.5);
  parent->addSubview(box({0, 0, 30, 30}, Color::red()));
  root_->addSubview(parent);
  renderer_.render(*root_);
  // Red over red inside the group stays one layer of half red over white.
  EXPECT_EQ(pixelAt(renderer_, 10, 10), pixelAt(renderer_, 40, 40));
  // Half red over white leaves green at 255 * 0.5 = 127.5. If the two reds were blended one by
  // one, the overlap would drop to about 64.
  EXPECT_NEAR(pixelAt(renderer_, 10, 10).g, 127, 2);
}

TEST_F(RendererTest, ClippingAndCornerRadius) {
  auto clip = box({10, 10, 40, 40}, Color::red());
  clip->setClipsToBounds(true);
  clip->setCornerRadius(10);
  // Starts at 10 + 20 = 30 in the root and would reach 90, but the parent ends at 50. The point
  // (48, 48) is inside that square yet beyond the corner arc, whose centre is (40, 40) with radius
  // 10.
  clip->addSubview(box({20, 20, 60, 60}, Color::blue()));  // reaches past its parent
  auto open = box({60, 60, 10, 10}, Color::red());
  // Begins exactly where its parent ends, at 70, and runs to 90, so the blue at (85, 85) can only
  // come from drawing outside the parent.
  open->addSubview(box({10, 10, 20, 20}, Color::blue()));  // drawn outside: no clipping
  root_->addSubview(clip);
  root_->addSubview(open);
  renderer_.render(*root_);
  EXPECT_EQ(pixelAt(renderer_, 48, 48), kWhite);  // the rounded corner cut the blue
  EXPECT_EQ(pixelAt(renderer_, 40, 40), kBlue);
  EXPECT_EQ(pixelAt(renderer_, 55, 55), kWhite);
  EXPECT_EQ(pixelAt(renderer_, 11, 11), kWhite);  // the top-left corner is round
  EXPECT_EQ(pixelAt(renderer_, 85, 85), kBlue);
}

// Paints far past its own bounds.
class Spill : public View {
 public:
  using View::View;
  // With the frame used below, this fill would cover the whole root if nothing limited it.
  void draw(GraphicsContext& gc, Rect) override { gc.fillRect({-50, -50, 200, 200}, Color::red()); }
};

TEST_F(RendererTest, AViewsOwnDrawingStaysInsideItsBounds) {
  auto spill = std::make_shared<Spill>(Rect{20, 20, 10, 10});
  // Lands at x 40 to 50 in the root. The limit on a view's own drawing must not be applied to its
  // subviews, although clipsToBounds is not set here.
  spill->addSubview(box({20, 0, 10, 10}, Color::blue()));  // a subview may lie outside
  root_->addSubview(spill);
  renderer_.render(*root_);
  EXPECT_EQ(pixelAt(renderer_, 25, 25), kRed);
  EXPECT_EQ(pixelAt(renderer_, 15, 25), kWhite);
  EXPECT_EQ(pixelAt(renderer_, 35, 25), kWhite);
  EXPECT_EQ(pixelAt(renderer_, 45, 25), kBlue);
}

TEST_F(RendererTest, BoundsOriginShiftsTheContent) {
  auto scroller = box({0, 0, 100, 50}, Color::white());
  scroller->setClipsToBounds(true);
  scroller->addSubview(box({0, 40, 100, 20}, Color::red()));
  // Content y is shown at y - 30, so the red band at 40 to 60 appears at 10 to 30.
  scroller->setBounds({0, 30, 100, 50});  // scrolled down by 30
  root_->addSubview(scroller);
  renderer_.render(*root_);
  EXPECT_EQ(pixelAt(renderer_, 50, 5), kWhite);
  EXPECT_EQ(pixelAt(renderer_, 50, 15), kRed);  // 40 - 30
  EXPECT_EQ(pixelAt(renderer_, 50, 35), kWhite);
}

TEST_F(RendererTest, TransformTurnsAboutTheCentre) {
  auto bar = box({40, 10, 20, 80}, Color::red());  // a tall bar in the middle
  // About the centre (50, 50) the bar of 20 x 80 becomes 80 x 20 and covers x 10 to 90, y 40 to
  // 60.
  bar->setTransform(Transform::rotation(M_PI / 2));
  root_->addSubview(bar);
  renderer_.render(*root_);
  EXPECT_EQ(pixelAt(renderer_, 50, 15), kWhite);  // its old top end is gone
  EXPECT_EQ(pixelAt(renderer_, 15, 50), kRed);    // now it lies across
  EXPECT_EQ(pixelAt(renderer_, 85, 50), kRed);
}

TEST_F(RendererTest, WritesAPngOfTheBuffer) {
  support::TempHome home;
  root_->addSubview(box({0, 0, 50, 100}, Color::black()));
  renderer_.render(*root_);
  auto path = home.path() / "frame.png";
  ASSERT_TRUE(renderer_.writePng(path));
  cairo_surface_t* back = cairo_image_surface_create_from_png(path.c_str());
  // The size is in pixels, 100 points at scale 2. A file Cairo cannot decode yields an error
  // surface of width 0, so this checks the format too.
  EXPECT_EQ(cairo_image_surface_get_width(back), 200);
  EXPECT_EQ(cairo_image_surface_get_height(back), 200);
  cairo_surface_destroy(back);
  EXPECT_FALSE(renderer_.writePng(home.path() / "no" / "such" / "folder.png"));
  // The buffer stays readable after both the successful and the failed write.
  EXPECT_EQ(pixelAt(renderer_, 10, 10), kBlack);
}

}  // namespace
}  // namespace tw::ui
