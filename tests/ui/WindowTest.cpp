/*
 * Sends synthetic touches through a whole window and checks which view, button or gesture
 * recognizer gets them. The Harness has to exist before the ButtonScreen, whose constructor
 * installs its view controller in it. Points given to the harness are window coordinates, so with
 * the status bar shown they lie 20 points lower than the same spot in the screen's view. Counters
 * captured by the actions and recorders then show who received the touch.
 */
#include <gtest/gtest.h>

#include "ui/Button.h"
#include "ui/GestureRecognizer.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/ViewController.h"
#include "ui/Window.h"
#include "ui/testing/Harness.h"

namespace tw::ui {
namespace {

using testing::Harness;

// A screen with one button at (20, 20, 100, 40) in its view.
struct ButtonScreen {
  std::shared_ptr<ViewController> screen = std::make_shared<ViewController>();
  std::shared_ptr<Button> button = Button::create({20, 20, 100, 40});
  int taps = 0;

  explicit ButtonScreen(Harness& h) {
    // The action captures this, so the struct must stay at its address while the button can fire;
    // a copy would share the button and still count in the original.
    button->addAction(ControlEvent::kTouchUpInside, [this] { ++taps; });
    screen->view().addSubview(button);
    h.setRoot(screen);
  }
  View& root() { return screen->view(); }
};

TEST(WindowTest, TheRootScreenSitsBelowTheStatusBar) {
  Harness h;
  ButtonScreen s(h);
  // The 480-point window loses 20 to the status bar, which leaves 460. The button's y of 20 in the
  // view becomes 20 + 20 = 40 in the window.
  EXPECT_EQ(s.root().frame(), Rect(0, 20, 320, 460));
  EXPECT_EQ(Harness::windowFrame(*s.button), Rect(20, 40, 100, 40));
  h.window().setStatusBarHidden(true);
  EXPECT_EQ(s.root().frame(), Rect(0, 0, 320, 480));
}

// What lies over the button decides whether the tap reaches it.
TEST(WindowTest, CoversOverAButtonPassOrSwallowTheTap) {
  struct Case {
    const char* what;
    // A factory rather than a finished view: it runs inside the loop, after that case's harness
    // and screen exist, so no view is shared between cases.
    std::function<std::shared_ptr<View>()> make;
    bool buttonGetsTap;
  };
  std::vector<Case> cases = {
      {"hidden view",
       [] {
         auto v = std::make_shared<View>(Rect{0, 0, 320, 460});
         v->setHidden(true);
         return v;
       },
       true},
      {"view at alpha 0",
       [] {
         auto v = std::make_shared<View>(Rect{0, 0, 320, 460});
         v->setAlpha(0);
         return v;
       },
       true},
      {"view at alpha 0.009",
       [] {
         auto v = std::make_shared<View>(Rect{0, 0, 320, 460});
         // Together with the 0.01 case below this pins the cutoff: 0.009 lets the tap through,
         // 0.01 already stops it.
         v->setAlpha(0.009);
         return v;
       },
       true},
      {"view with interaction off",
       [] {
         auto v = std::make_shared<View>(Rect{0, 0, 320, 460});
         v->setUserInteractionEnabled(false);
         return v;
       },
       true},
      {"label",
       [] {
         return Label::create({20, 20, 100, 40}, "发送");
       },
       true},
      {"image view",
       [] {
         return ImageView::create({20, 20, 100, 40});
       },
       true},
      {"clear view that takes touches and does nothing with them",
       [] {
         // This cover is a sibling of the button, not its parent. Once it is hit the touch belongs
         // to it and does not fall through to what lies beneath.
         return std::make_shared<View>(Rect{0, 0, 320, 460});
       },
       false},
      {"view at alpha 0.01",
       [] {
         auto v = std::make_shared<View>(Rect{0, 0, 320, 460});
         v->setAlpha(0.01);
         return v;
       },
       false},
      {"interactive view inside a container with interaction off",
       [] {
         auto outer = std::make_shared<View>(Rect{0, 0, 320, 460});
         // Interaction switched off on a container takes its whole subtree out of hit testing,
         // even a subview that would accept touches itself.
         outer->setUserInteractionEnabled(false);
         outer->addSubview(std::make_shared<View>(Rect{0, 0, 320, 460}));
         return outer;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    ButtonScreen s(h);
    // Added after the button, so it lies above it.
    s.root().addSubview(c.make());
    h.tap(*s.button);
    EXPECT_EQ(s.taps, c.buttonGetsTap ? 1 : 0);
  }
}

TEST(WindowTest, TheTopmostOfOverlappingButtonsWins) {
  Harness h;
  ButtonScreen s(h);
  // Covers x 60 to 160 while the first button covers 20 to 120. Both span window y 40 to 80, so
  // (80, 60) is inside both.
  auto upper = Button::create({60, 20, 100, 40});
  int upperTaps = 0;
  upper->addAction(ControlEvent::kTouchUpInside, [&] { ++upperTaps; });
  s.root().addSubview(upper);
  h.tapAt({80, 60});  // where both are
  EXPECT_EQ(upperTaps, 1);
  EXPECT_EQ(s.taps, 0);

  s.root().bringSubviewToFront(*s.button);
  h.tapAt({80, 60});
  EXPECT_EQ(s.taps, 1);

  // Adding a view again to the same parent brings it to the front.
  s.root().addSubview(upper);
  // The last subview is the topmost one, for hit testing as well.
  EXPECT_EQ(s.root().subviews().back(), upper);
  h.tapAt({80, 60});
  EXPECT_EQ(upperTaps, 2);
}

TEST(WindowTest, NoTouchReachesWhatAParentCutsOff) {
  Harness h;
  ButtonScreen s(h);
  // Both rounds expect the same result: clipping makes no difference to touches, and a parent's
  // bounds limit them either way.
  for (bool clips : {true, false}) {
    SCOPED_TRACE(clips ? "clipping parent" : "parent that does not clip");
    auto panel = std::make_shared<View>(Rect{0, 200, 100, 50});
    panel->setClipsToBounds(clips);
    auto sticking = Button::create({50, 0, 100, 40});  // half outside the panel
    int taps = 0;
    sticking->addAction(ControlEvent::kTouchUpInside, [&] { ++taps; });
    panel->addSubview(sticking);
    s.root().addSubview(panel);
    // The panel spans x 0 to 100 and window y 220 to 270; the button spans x 50 to 150 and window
    // y 220 to 260.
    h.tapAt({120, 240});  // on the button, outside the panel
    EXPECT_EQ(taps, 0);
    h.tapAt({70, 240});  // on the button, inside the panel
    EXPECT_EQ(taps, 1);
    // The button's action refers to this round's counter, so the panel must leave the tree before
    // that counter goes out of scope.
    panel->removeFromSuperview();
  }
}

TEST(WindowTest, HitTestingFollowsTransformsAndScrolledBounds) {
  Harness h;
  ButtonScreen s(h);
  auto holder = std::make_shared<View>(Rect{100, 100, 100, 100});
  // The inner view's y of 50 minus the bounds origin of 50 puts it at the holder's top edge, which
  // is window y 100 + 20 = 120.
  holder->setBounds({0, 50, 100, 100});  // content shifted up by 50
  auto inner = std::make_shared<View>(Rect{0, 50, 100, 20});
  holder->addSubview(inner);
  s.root().addSubview(holder);
  EXPECT_EQ(h.window().hitTestWindow({150, 125}), inner.get());  // window y 120..140
  EXPECT_EQ(h.window().hitTestWindow({150, 150}), holder.get());

  auto bar = std::make_shared<View>(Rect{0, 300, 200, 20});
  // The turn is about the centre, (100, 330) in the window, so the bar now covers x 90 to 110 and
  // y 230 to 430. The point (10, 330) was inside before the turn and is outside now.
  bar->setTransform(Transform::rotation(3.14159265358979 / 2));  // now upright, 20 x 200
  s.root().addSubview(bar);
  EXPECT_EQ(h.window().hitTestWindow({100, 330 + 60}), bar.get());
  EXPECT_NE(h.window().hitTestWindow({10, 330}), bar.get());
}

TEST(WindowTest, AButtonFollowsTheFingerAndFiresOnlyWhenLiftedInside) {
  Harness h;
  ButtonScreen s(h);
  int downs = 0, outside = 0;
  s.button->addAction(ControlEvent::kTouchDown, [&] { ++downs; });
  s.button->addAction(ControlEvent::kTouchUpOutside, [&] { ++outside; });
  h.touchDown({30, 50});
  EXPECT_TRUE(s.button->isHighlighted());
  EXPECT_EQ(downs, 1);
  h.touchMove({300, 400});  // far away
  EXPECT_FALSE(s.button->isHighlighted());
  // The button keeps the touch it began with, so it hears of the lift even though the finger is
  // over another part of the window.
  h.touchUp({300, 400});
  EXPECT_EQ(s.taps, 0);
  EXPECT_EQ(outside, 1);

  s.button->setEnabled(false);
  h.tap(*s.button);
  EXPECT_EQ(s.taps, 0);
  s.button->setEnabled(true);
  h.tap(*s.button);
  EXPECT_EQ(s.taps, 1);
}

TEST(WindowTest, TapRecognizersOnABackgroundLeaveButtonsTheirTaps) {
  Harness h;
  ButtonScreen s(h);
  int backgroundTaps = 0;
  auto tap = std::make_shared<TapGestureRecognizer>([&](GestureRecognizer& g) {
    // Counts only the ended state, so a call for another state would not add to the total.
    if (g.state() == GestureRecognizer::State::kEnded) ++backgroundTaps;
  });
  s.root().addGestureRecognizer(tap);

  h.tapAt({200, 300});
  EXPECT_EQ(backgroundTaps, 1);
  // The recognizer sits on the button's parent, yet the tap counts for the button alone.
  h.tap(*s.button);
  EXPECT_EQ(s.taps, 1);
  EXPECT_EQ(backgroundTaps, 1);

  // A drag is no tap.
  h.drag({200, 300}, {200, 200});
  EXPECT_EQ(backgroundTaps, 1);

  // The screen can refuse touches itself.
  tap->shouldReceiveTouch = [](GestureRecognizer&, const Touch& t) { return t.location.y < 200; };
  // The filter refuses y 300 and accepts y 100, so these two taps raise the count from 1 to 2.
  h.tapAt({200, 300});
  h.tapAt({200, 100});
  EXPECT_EQ(backgroundTaps, 2);
}

TEST(WindowTest, ARecognizedTapCancelsTheTouchInTheView) {
  Harness h;
  ButtonScreen s(h);
  struct Recorder : View {
    using View::View;
    std::vector<std::string> log;
    void touchesBegan(const Touch&) override { log.push_back("began"); }
    void touchesEnded(const Touch&) override { log.push_back("ended"); }
    void touchesCancelled(const Touch&) override { log.push_back("cancelled"); }
  };
  auto view = std::make_shared<Recorder>(Rect{0, 200, 320, 100});
  int taps = 0;
  view->addGestureRecognizer(
      std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++taps; }));
  s.root().addSubview(view);
  h.tapAt({100, 240});
  EXPECT_EQ(taps, 1);
  // The exact comparison also proves that "ended" never arrives: recognition closes the touch with
  // a cancel instead.
  EXPECT_EQ(view->log, (std::vector<std::string>{"began", "cancelled"}));

  // Double taps count as such.
  auto doubleTap = std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { taps += 10; });
  doubleTap->numberOfTapsRequired = 2;
  view->addGestureRecognizer(doubleTap);
  doubleTap->shouldRecognizeSimultaneously = [](GestureRecognizer&, GestureRecognizer&) {
    return true;
  };
  h.advance(1);  // well apart from the tap before
  h.tapAt({100, 240}, 2);
  // The single-tap recognizer fires for both taps of the pair and the double-tap one fires once.
  // Its weight of 10 keeps the two apart in the sum.
  EXPECT_EQ(taps, 1 + 2 + 10);
}

TEST(WindowTest, RawTouchesCarryTheirTapCount) {
  Harness h;
  ButtonScreen s(h);
  struct Counter : View {
    using View::View;
    std::vector<int> counts;
    void touchesEnded(const Touch& t) override { counts.push_back(t.tapCount); }
  };
  auto view = std::make_shared<Counter>(Rect{0, 200, 320, 100});
  s.root().addSubview(view);
  h.tapAt({100, 240}, 3);
  h.advance(1);
  h.tapAt({100, 240});
  // A triple tap arrives as three touches counted 1, 2, 3, not as one touch with count 3. The
  // pause of a second starts the count again at 1.
  EXPECT_EQ(view->counts, (std::vector<int>{1, 2, 3, 1}));
}

}  // namespace
}  // namespace tw::ui
