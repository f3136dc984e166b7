/*
 * Runs view animations, image sequences and screen timers on the harness's clock, which moves when
 * a test advances it, so times can be checked without waiting. A view keeps two sets of values:
 * its own, which change at once inside an animate block, and its presentation, which travels there
 * with the clock. Completions are collected in a list and arrive from the loop, never during the
 * change that caused them. Their flag is true for an animation that ran out and false for one cut
 * short.
 */
#include <gtest/gtest.h>

#include "ui/ActivityIndicatorView.h"
#include "ui/Animation.h"
#include "ui/ImageView.h"
#include "ui/ViewController.h"
#include "ui/Window.h"
#include "ui/render/Renderer.h"
#include "ui/testing/Harness.h"

namespace tw::ui {
namespace {

using testing::Harness;

// The box sits in a root screen that is already installed, so tests can animate it right away. Its
// coordinates are those of the screen's view, which begins 20 points below the top of the window.
struct AnimationScreen {
  std::shared_ptr<ViewController> screen = std::make_shared<ViewController>();
  std::shared_ptr<View> box = std::make_shared<View>(Rect{0, 0, 100, 100});

  explicit AnimationScreen(Harness& h) {
    screen->view().addSubview(box);
    h.setRoot(screen);
  }
};

TEST(AnimationTest, FramesAndAlphaMoveOverTheDurationAndReportFinished) {
  Harness h;
  AnimationScreen s(h);
  std::vector<bool> done;
  animate(
      0.25,
      [&] {
        s.box->setFrame({100, 200, 50, 50});
        s.box->setAlpha(0);
      },
      [&](bool finished) { done.push_back(finished); });
  // The view holds its end values at once; the screen shows the way there.
  EXPECT_EQ(s.box->frame(), Rect(100, 200, 50, 50));
  EXPECT_EQ(s.box->alpha(), 0);
  EXPECT_TRUE(animationsRunning());
  // Half of the 0.25 seconds. A straight line would give x 50 and alpha 0.5; the wide bounds leave
  // room for an easing curve.
  h.advance(0.125);
  View::Presentation mid = s.box->presentation();
  EXPECT_GT(mid.frame().x, 10);
  EXPECT_LT(mid.frame().x, 90);
  EXPECT_GT(mid.alpha, 0.1);
  EXPECT_LT(mid.alpha, 0.9);
  EXPECT_TRUE(done.empty());
  // The total is now 0.255 seconds, just past the end.
  h.advance(0.13);
  EXPECT_EQ(done, (std::vector<bool>{true}));
  EXPECT_FALSE(animationsRunning());
  EXPECT_EQ(s.box->presentation().frame(), Rect(100, 200, 50, 50));
  EXPECT_FALSE(s.box->isAnimating());
}

// The red channel of the pixel at a point, drawn at one pixel per point.
int redAt(const Renderer& r, Point p) {
  // The stride is in bytes, so the row is found on the byte pointer before it is read as 32-bit
  // pixels.
  const uint8_t* row = r.pixels() + r.stride() * int(p.y);
  uint32_t argb = reinterpret_cast<const uint32_t*>(row)[int(p.x)];
  return int((argb >> 16) & 0xff);
}

TEST(AnimationTest, TheScreenShowsTheWayBetween) {
  Harness h;
  AnimationScreen s(h);
  s.screen->view().setBackgroundColor(Color::black());
  s.box->setBackgroundColor(Color::red());
  s.box->setFrame({0, 100, 20, 20});
  animate(
      1.0,
      [&] {
        s.box->setFrame({200, 100, 20, 20});
      },
      {}, AnimationOptions{0, AnimationCurve::kLinear});
  // On a linear curve half the time is half the way: x goes from 0 to 200 and is 100 here, so the
  // 20 point box covers x 100 to 120.
  h.advance(0.5);
  Renderer renderer({320, 480}, 1);
  renderer.render(h.window());
  // The box is half way: at x 100..120 (window y 120..140), not at either end.
  EXPECT_GT(redAt(renderer, {110, 130}), 200);
  // The background is black, so a low red value means the box is not drawn at that end.
  EXPECT_LT(redAt(renderer, {10, 130}), 50);
  EXPECT_LT(redAt(renderer, {210, 130}), 50);
}

TEST(AnimationTest, SettingTheValueAgainCutsTheAnimationShort) {
  Harness h;
  AnimationScreen s(h);
  std::vector<bool> done;
  auto record = [&](bool finished) { done.push_back(finished); };
  animate(
      0.3,
      [&] {
        s.box->setCenter({200, 200});
      },
      record);
  h.advance(0.1);
  // A second animation on the same property starts from what is shown.
  Point shown = s.box->presentation().center;
  animate(
      0.3,
      [&] {
        s.box->setCenter({0, 0});
      },
      record);
  EXPECT_TRUE(done.empty()) << "a completion is never called from inside a change";
  // Settling delivers the waiting completion but does not move the clock. The second animation is
  // therefore still at its start, which is the point that was showing when it took over.
  h.settle();
  EXPECT_EQ(done, (std::vector<bool>{false}));
  EXPECT_EQ(s.box->presentation().center, shown);
  // So does a plain set, and the view jumps there.
  s.box->setCenter({10, 10});
  h.settle();
  EXPECT_EQ(done, (std::vector<bool>{false, false}));
  EXPECT_EQ(s.box->presentation().center, (Point{10, 10}));
  // Another property's animation is left alone.
  animate(
      0.2, [&] { s.box->setAlpha(0.5); }, record);
  // The alpha animation is under way. Moving the centre must not cut it, so its completion arrives
  // as true after 0.25 seconds, past its 0.2.
  s.box->setCenter({20, 20});
  h.advance(0.25);
  EXPECT_EQ(done, (std::vector<bool>{false, false, true}));
}

TEST(AnimationTest, DelaysRotationsAndEmptyBlocks) {
  Harness h;
  AnimationScreen s(h);
  std::vector<std::string> log;
  animate(
      0.2, [&] { s.box->setTransform(Transform::rotation(3.14159265358979)); },
      [&](bool f) { log.push_back(f ? "turned" : "cut"); }, AnimationOptions{0.5});
  // The delay is 0.5 seconds, so at 0.4 nothing has moved yet.
  h.advance(0.4);
  EXPECT_EQ(s.box->presentation().transform, Transform::identity()) << "still waiting";
  // At 0.6 seconds the turn has run for 0.1 of its 0.2 seconds, which is the middle.
  h.advance(0.2);
  Transform mid = s.box->presentation().transform;
  // Half way round keeps its size.
  EXPECT_NEAR(std::hypot(mid.a, mid.b), 1, 1e-9);
  h.advance(0.2);
  EXPECT_EQ(log, (std::vector<std::string>{"turned"}));

  // Nothing changed: the completion still comes after the duration.
  animate(
      0.3, [] {}, [&](bool f) { log.push_back(f ? "empty" : "cut"); });
  // An empty block still takes its 0.3 seconds: nothing is reported at 0.2, and the completion is
  // there at 0.4.
  h.advance(0.2);
  EXPECT_EQ(log.size(), 1u);
  h.advance(0.2);
  EXPECT_EQ(log.back(), "empty");
  // No duration: the completion comes on the next turn of the loop.
  animate(
      0, [&] { s.box->setAlpha(0.3); }, [&](bool f) { log.push_back(f ? "now" : "cut"); });
  // The value is in place at once, but the log still ends with the earlier entry until the loop
  // turns.
  EXPECT_EQ(s.box->presentation().alpha, 0.3);
  EXPECT_EQ(log.back(), "empty");
  h.settle();
  EXPECT_EQ(log.back(), "now");
}

TEST(AnimationTest, ImageViewsPlayTheirFramesOnTheClock) {
  Harness h;
  AnimationScreen s(h);
  std::vector<ImagePtr> frames;
  for (int i = 0; i < 4; ++i) frames.push_back(Image::named("search_" + std::to_string(i)));
  auto view = ImageView::create({0, 0, 40, 40});
  view->setAnimationImages(frames);
  // Four frames in one second make 0.25 seconds each. The checks below fall at 0.26, 0.76 and 1.01
  // seconds, giving frames 1, 3 and, after wrapping round, 0.
  view->setAnimationDuration(1.0);
  s.screen->view().addSubview(view);
  view->startAnimating();
  EXPECT_EQ(view->displayedImage(), frames[0]);
  h.advance(0.26);
  EXPECT_EQ(view->displayedImage(), frames[1]);
  h.advance(0.5);
  EXPECT_EQ(view->displayedImage(), frames[3]);
  h.advance(0.25);
  EXPECT_EQ(view->displayedImage(), frames[0]);
  view->stopAnimating();
  // No still image was set, so nothing is displayed once the frames stop.
  EXPECT_EQ(view->displayedImage(), nullptr);

  // Played once, it stops by itself.
  view->setAnimationRepeatCount(1);
  view->startAnimating();
  // One pass takes 1.0 second, so at 1.1 the view has stopped without a call to stopAnimating.
  h.advance(1.1);
  EXPECT_FALSE(view->isAnimating());

  auto spinner = ActivityIndicatorView::create(ActivityIndicatorView::Style::kGray);
  EXPECT_TRUE(spinner->isHidden());
  spinner->startAnimating();
  EXPECT_FALSE(spinner->isHidden());
  spinner->stopAnimating();
  EXPECT_TRUE(spinner->isHidden());
}

TEST(AnimationTest, ARepeatingScreenTimerDoesNotKeepItsScreenAlive) {
  Harness h;
  h.setRoot(std::make_shared<ViewController>());
  int ticks = 0;
  std::weak_ptr<ViewController> gone;
  std::shared_ptr<rt::Timer> timer;
  {
    auto screen = std::make_shared<ViewController>();
    gone = screen;
    // The test keeps the timer beyond the block, so holding the timer must not hold the screen. It
    // fires at 1.5 and 3.0 seconds, which makes two ticks by 3.1.
    timer = screen->every(1.5, [&ticks] { ++ticks; });
    h.advance(3.1);
    EXPECT_EQ(ticks, 2);
  }
  EXPECT_TRUE(gone.expired()) << "the timer held its screen";
  // A live timer would have ticked three more times in these five seconds.
  h.advance(5);
  EXPECT_EQ(ticks, 2);
  EXPECT_FALSE(timer->isActive());

  // One-shot calls of a screen that went away never run either.
  bool ran = false;
  {
    auto screen = std::make_shared<ViewController>();
    // The screen is gone at the end of this block, before the 0.3 seconds have begun to pass.
    screen->after(0.3, [&] { ran = true; });
  }
  h.advance(1);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tw::ui
