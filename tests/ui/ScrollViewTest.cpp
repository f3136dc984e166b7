#include <gtest/gtest.h>

#include "ui/Button.h"
#include "ui/ScrollView.h"
#include "ui/ViewController.h"
#include "ui/testing/Harness.h"

namespace tw::ui {
namespace {

using testing::Harness;

// Writes phase changes to a log in order, so that a test can compare the whole sequence at once.
// Scroll steps are only counted, since their number depends on how finely time and touches are
// divided.
struct Recorder : ScrollViewDelegate {
  std::vector<std::string> log;
  std::shared_ptr<View> zoomView;
  int scrolls = 0;

  void didScroll(ScrollView&) override { ++scrolls; }
  void willBeginDragging(ScrollView&) override { log.push_back("willBeginDragging"); }
  void didEndDragging(ScrollView&, bool decelerate) override {
    log.push_back(decelerate ? "didEndDragging(decelerate)" : "didEndDragging");
  }
  void willBeginDecelerating(ScrollView&) override { log.push_back("willBeginDecelerating"); }
  void didEndDecelerating(ScrollView&) override { log.push_back("didEndDecelerating"); }
  void didEndScrollingAnimation(ScrollView&) override { log.push_back("didEndScrollingAnimation"); }
  // Returns null until a test sets zoomView, and the zoom test relies on that to show that zooming
  // is then refused.
  View* viewForZooming(ScrollView&) override { return zoomView.get(); }
  void willBeginZooming(ScrollView&, View*) override { log.push_back("willBeginZooming"); }
  void didEndZooming(ScrollView&, View*, double scale) override {
    // std::to_string gives six decimals, so 2.0 becomes "2.000000" and the first four characters
    // leave "2.00".
    log.push_back("didEndZooming " + std::to_string(scale).substr(0, 4));
  }
};

// Puts one scroll view on a screen, with content size and delegate set before the screen becomes
// the root, so that callbacks are recorded from the start.
struct ScrollScreen {
  std::shared_ptr<ViewController> screen = std::make_shared<ViewController>();
  std::shared_ptr<ScrollView> scroll = std::make_shared<ScrollView>(Rect{0, 0, 320, 460});
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();

  ScrollScreen(Harness& h, Size content) {
    scroll->setContentSize(content);
    scroll->setDelegate(recorder);
    screen->view().addSubview(scroll);
    h.setRoot(screen);
  }
};

TEST(ScrollViewTest, ASlowDragScrollsAndStopsWithTheFinger) {
  Harness h;
  ScrollScreen s(h, {320, 2000});
  h.touchDown({160, 400});
  // Twenty moves of 10 points, 0.1 seconds apart, carry the finger from y 400 to 200, so the
  // content should end 200 points down.
  for (int i = 1; i <= 20; ++i) {
    h.advance(0.1);
    h.touchMove({160, 400 - 10.0 * i});
  }
  h.advance(0.3);  // the finger rests before it lifts
  h.touchUp({160, 200});
  EXPECT_NEAR(s.scroll->contentOffset().y, 200, 0.5);
  EXPECT_EQ(s.recorder->log, (std::vector<std::string>{"willBeginDragging", "didEndDragging"}));
  EXPECT_GE(s.recorder->scrolls, 10);
  // Content that is not wider than the view does not move sideways.
  EXPECT_EQ(s.scroll->contentOffset().x, 0);
}

TEST(ScrollViewTest, AFlickGlidesOnTheClockAndEnds) {
  Harness h;
  // The drag covers 150 points in 0.08 seconds, about 1875 points a second. The content is 20000
  // points tall so that the glide has plenty of room before the bottom edge.
  ScrollScreen s(h, {320, 20000});
  h.drag({160, 400}, {160, 250}, 5, 0.08);
  double released = s.scroll->contentOffset().y;
  EXPECT_EQ(s.recorder->log,
            (std::vector<std::string>{"willBeginDragging", "didEndDragging(decelerate)",
                                      "willBeginDecelerating"}));
  EXPECT_TRUE(s.scroll->isDecelerating());
  h.advance(0.2);
  double gliding = s.scroll->contentOffset().y;
  EXPECT_GT(gliding, released);
  h.advance(5);
  EXPECT_FALSE(s.scroll->isDecelerating());
  EXPECT_EQ(s.recorder->log.back(), "didEndDecelerating");
  double rest = s.scroll->contentOffset().y;
  EXPECT_GT(rest, gliding);
  // A further second must change nothing: once the end has been reported, the offset is final.
  h.advance(1);
  EXPECT_EQ(s.scroll->contentOffset().y, rest);
}

TEST(ScrollViewTest, PullingPastTheTopBouncesBack) {
  Harness h;
  ScrollScreen s(h, {320, 2000});
  // The finger moves 200 points down from offset 0. At half speed that gives roughly -100, well
  // beyond the -50 checked here and needed by the pull-down test below.
  h.drag({160, 100}, {160, 300}, 20, 2.0);
  EXPECT_LT(s.scroll->contentOffset().y, -50);  // the rubber band follows at half speed
  EXPECT_EQ(s.recorder->log.back(), "willBeginDecelerating");
  EXPECT_EQ(s.recorder->log[1], "didEndDragging(decelerate)");
  h.advance(1);
  EXPECT_EQ(s.scroll->contentOffset().y, 0);

  // With bouncing off, the same pull has to leave the offset at its limit of 0.
  s.scroll->setBounces(false);
  h.drag({160, 100}, {160, 300}, 20, 2.0);
  EXPECT_EQ(s.scroll->contentOffset().y, 0);
}

// A pull-down header that starts loading when the finger lifts keeps its room open: the
// content settles where it may rest after the delegate's change, not before it.
TEST(ScrollViewTest, ADelegateThatOpensTheTopInsetOnReleaseKeepsTheContentThere) {
  struct Opener : Recorder {
    void didEndDragging(ScrollView& view, bool decelerate) override {
      Recorder::didEndDragging(view, decelerate);
      // Acts only on a pull beyond 50 points. A smaller one leaves the inset alone, and the
      // content can return to 0.
      if (view.contentOffset().y >= -50) return;
      view.setContentOffset({0, -50});
      view.setContentInset({50, 0, 0, 0});
    }
  };
  Harness h;
  ScrollScreen s(h, {320, 2000});
  auto opener = std::make_shared<Opener>();
  s.scroll->setDelegate(opener);
  h.drag({160, 100}, {160, 300}, 20, 2.0);
  h.advance(1);
  EXPECT_EQ(s.scroll->contentOffset().y, -50);
  // Clearing the inset makes 0 the top limit again, so the animated move from -50 ends at a valid
  // resting place.
  s.scroll->setContentInset({});
  s.scroll->setContentOffset({0, 0}, true);
  h.advance(1);
  EXPECT_EQ(s.scroll->contentOffset().y, 0);
}

TEST(ScrollViewTest, PagingStopsOnWholePages) {
  struct Case {
    const char* what;
    double distance;
    double seconds;
    double page;
  };
  // A page is the view's width, 320 points, so 960 points of content hold pages at 0, 320 and 640.
  // Dragging 60 points in a second falls short of the 160-point halfway mark, while 200 points
  // passes it. The last case also covers 60 points, but at about 1000 points a second, so speed
  // decides instead of distance.
  std::vector<Case> cases = {
      {"a short slow drag stays", 60, 1.0, 0},
      {"past half a page goes on", 200, 1.5, 320},
      {"a short flick turns the page", 60, 0.06, 320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    ScrollScreen s(h, {960, 460});
    s.scroll->setPagingEnabled(true);
    h.drag({250, 200}, {250 - c.distance, 200}, 6, c.seconds);
    h.advance(1);
    EXPECT_EQ(s.scroll->contentOffset().x, c.page);
    EXPECT_EQ(s.scroll->contentOffset().y, 0);
  }
  // The last page is the end.
  Harness h;
  ScrollScreen s(h, {960, 460});
  s.scroll->setPagingEnabled(true);
  // 640 is the largest offset, 960 minus 320. A fast drag of 200 points further must still settle
  // there.
  s.scroll->setContentOffset({640, 0});
  h.drag({250, 200}, {50, 200}, 6, 0.1);
  h.advance(1);
  EXPECT_EQ(s.scroll->contentOffset().x, 640);
}

TEST(ScrollViewTest, ZoomStaysWithinItsLimits) {
  Harness h;
  ScrollScreen s(h, {320, 460});
  auto picture = std::make_shared<View>(Rect{0, 0, 320, 460});
  s.scroll->addSubview(picture);
  s.scroll->setMinimumZoomScale(1);
  s.scroll->setMaximumZoomScale(3);

  // Without a zoom view nothing zooms.
  h.zoom(*s.scroll, 2);
  EXPECT_EQ(s.scroll->zoomScale(), 1);
  EXPECT_TRUE(s.recorder->log.empty());

  s.recorder->zoomView = picture;
  h.zoom(*s.scroll, 2);
  EXPECT_EQ(s.scroll->zoomScale(), 2);
  EXPECT_EQ(s.scroll->contentSize(), (Size{640, 920}));
  EXPECT_EQ(picture->frame(), Rect(0, 0, 640, 920));
  // The limit of 3 wins over the request, and the log below shows that didEndZooming reports the
  // scale reached, not the one asked for.
  h.zoom(*s.scroll, 5);
  EXPECT_EQ(s.scroll->zoomScale(), 3);
  h.zoom(*s.scroll, 0.01);
  EXPECT_EQ(s.scroll->zoomScale(), 1);
  EXPECT_EQ(s.recorder->log, (std::vector<std::string>{"willBeginZooming", "didEndZooming 2.00",
                                                       "willBeginZooming", "didEndZooming 3.00",
                                                       "willBeginZooming", "didEndZooming 1.00"}));
  // Setting the scale by code obeys the same limits as the gesture: 10 becomes 3 and 0.5 becomes
  // 1.
  s.scroll->setZoomScale(10);
  EXPECT_EQ(s.scroll->zoomScale(), 3);
  s.scroll->setZoomScale(0.5);
  EXPECT_EQ(s.scroll->zoomScale(), 1);
}

TEST(ScrollViewTest, ADragTakesTheTouchFromAButtonInTheContent) {
  Harness h;
  ScrollScreen s(h, {320, 2000});
  auto button = Button::create({0, 100, 320, 200});
  int taps = 0;
  button->addAction(ControlEvent::kTouchUpInside, [&] { ++taps; });
  s.scroll->addSubview(button);
  h.touchDown({160, 250});
  EXPECT_TRUE(button->isHighlighted());
  h.advance(0.1);
  // Moving 20 points is enough to turn the touch into a drag, which takes the button's highlight
  // away. The finger is still over the button when it lifts, so without that cancellation the
  // release would count as a tap.
  h.touchMove({160, 230});
  EXPECT_FALSE(button->isHighlighted());
  h.touchUp({160, 230});
  EXPECT_EQ(taps, 0);
  EXPECT_GT(s.scroll->contentOffset().y, 0);
  // Lets remaining motion finish before the tap, which shows that the button still works after
  // losing a touch.
  h.advance(2);
  h.tap(*button);
  EXPECT_EQ(taps, 1);
}

TEST(ScrollViewTest, AnimatedOffsetsReportEveryStepAndTheirEnd) {
  Harness h;
  ScrollScreen s(h, {320, 2000});
  s.scroll->setContentOffset({0, 300}, true);
  // An animated call does not move the content at once. The offset changes as time advances, is
  // between the ends after 0.15 seconds and is exactly 300 by 0.45.
  EXPECT_EQ(s.scroll->contentOffset().y, 0);
  h.advance(0.15);
  double mid = s.scroll->contentOffset().y;
  EXPECT_GT(mid, 0);
  EXPECT_LT(mid, 300);
  h.advance(0.3);
  EXPECT_EQ(s.scroll->contentOffset().y, 300);
  EXPECT_GE(s.recorder->scrolls, 5);
  EXPECT_EQ(s.recorder->log, (std::vector<std::string>{"didEndScrollingAnimation"}));

  // A top inset lets the content rest below the top.
  s.scroll->setContentInset({50, 0, 0, 0});
  EXPECT_EQ(s.scroll->minimumContentOffset(), (Point{0, -50}));
  h.scroll(*s.scroll, {0, -50});
  h.advance(1);
  EXPECT_EQ(s.scroll->contentOffset().y, -50);
}

TEST(ScrollViewTest, ContentThatShrinksUnderARestingOffsetBringsItBackInside) {
  struct Case {
    double height;  // the new content height; the view is 460 high
    double insetTop;
    double offset;  // where the content rested
    double expected;
  } cases[] = {
      {300, 0, 1500, 0},      // less than a screen: back to the top
      {1000, 0, 1500, 540},   // still scrolls: its last screen
      {3000, 0, 1500, 1500},  // grown: left where it was
      {300, 50, -50, -50},    // an open top inset is inside
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    Harness h;
    ScrollScreen s(h, {320, 2000});
    s.scroll->setContentInset({c.insetTop, 0, 0, 0});
    s.scroll->setContentOffset({0, c.offset});
    s.scroll->setContentSize({320, c.height});
    EXPECT_EQ(s.scroll->contentOffset().y, c.expected);
  }
}

TEST(ScrollViewTest, AFingerHoldingTheContentPastTheEdgeKeepsItThereWhenItShrinks) {
  Harness h;
  ScrollScreen s(h, {320, 2000});
  h.touchDown({160, 100});
  for (int i = 1; i <= 5; ++i) {
    h.advance(0.05);
    h.touchMove({160, 100 + 20.0 * i});
  }
  const double held = s.scroll->contentOffset().y;
  ASSERT_LT(held, 0);
  s.scroll->setContentSize({320, 300});
  EXPECT_EQ(s.scroll->contentOffset().y, held);
  h.touchUp({160, 200});
  h.advance(2);
  EXPECT_EQ(s.scroll->contentOffset().y, 0) << "it comes back once let go";
}

}  // namespace
}  // namespace tw::ui
