/*
 * Follows screens through pushes, pops, modal presentation, memory warnings and application states
 * by the order of the calls they receive. Screens made by one stack write into one shared log, and
 * a test empties it between steps so that each comparison covers a single action. Without
 * animation the calls are complete when the action returns. With it, the will calls come at once
 * and the did calls follow when the clock has passed the transition.
 */
#include <gtest/gtest.h>

#include "rt/NotificationCenter.h"
#include "ui/Application.h"
#include "ui/NavigationController.h"
#include "ui/Window.h"
#include "ui/testing/Harness.h"

namespace tw::ui {
namespace {

using testing::Harness;

using Log = std::vector<std::string>;

// A screen that writes its life into a shared log as "name:event".
class Screen : public ViewController {
 public:
  Screen(std::string name, std::shared_ptr<Log> log)
      : name_(std::move(name)), log_(std::move(log)) {}
  void viewDidLoad() override { note("load"); }
  void viewDidUnload() override { note("unload"); }
  void viewWillAppear(bool) override { note("willAppear"); }
  void viewDidAppear(bool) override { note("didAppear"); }
  void viewWillDisappear(bool) override { note("willDisappear"); }
  void viewDidDisappear(bool) override { note("didDisappear"); }

 private:
  void note(const char* what) { log_->push_back(name_ + ":" + what); }
  std::string name_;
  std::shared_ptr<Log> log_;
};

// The order of the members matters: the first screen is made with the log, and the controller is
// made with that screen.
struct Stack {
  std::shared_ptr<Log> log = std::make_shared<Log>();
  std::shared_ptr<Screen> a = make("A");
  std::shared_ptr<NavigationController> nav = std::make_shared<NavigationController>(a);

  explicit Stack(Harness& h) {
    // With the bar hidden, a screen gets the full 460 points below the status bar.
    nav->setNavigationBarHidden(true);
    h.setRoot(nav);
  }
  std::shared_ptr<Screen> make(const std::string& name) {
    return std::make_shared<Screen>(name, log);
  }
  Log take() {
    Log out = std::move(*log);
    // A moved-from vector may hold anything, so it is cleared before the screens write to it
    // again.
    log->clear();
    return out;
  }
};

TEST(NavigationControllerTest, TheRootScreenLoadsAndAppearsOnce) {
  Harness h;
  Stack s(h);
  EXPECT_EQ(s.take(), (Log{"A:load", "A:willAppear", "A:didAppear"}));
  EXPECT_EQ(s.nav->topViewController(), s.a.get());
  EXPECT_EQ(s.a->view().frame(), Rect(0, 0, 320, 460));
  EXPECT_EQ(s.a->navigationController(), s.nav.get());
}

TEST(NavigationControllerTest, AControllerFreedDuringATransitionIsNotTouchedWhenItEnds) {
  Harness h;
  {
    Stack s(h);
    s.nav->pushViewController(s.make("B"), true);
    // This stops in the middle of the slide. The root is then taken away and the block drops the
    // last references held by the test.
    h.advance(0.1);
    h.setRoot(nullptr);
  }
  // The transition's animation ends after its controller has gone.
  h.advance(1);
  // Getting here without a crash is the check.
  SUCCEED();
}

TEST(NavigationControllerTest, PushAndPopCallAppearanceInOrder) {
  for (bool animated : {false, true}) {
    SCOPED_TRACE(animated ? "animated" : "at once");
    Harness h;
    Stack s(h);
    // The root screen's own loading and appearance are dropped, so the comparisons start with the
    // push.
    s.take();
    auto b = s.make("B");
    // A view is not loaded until its screen is about to be shown, which is why the load entry
    // comes after A's willDisappear.
    EXPECT_FALSE(b->isViewLoaded());
    s.nav->pushViewController(b, animated);
    EXPECT_EQ(s.nav->viewControllers().size(), 2u);
    if (animated) {
      EXPECT_EQ(s.take(), (Log{"A:willDisappear", "B:load", "B:willAppear"}));
      h.advance(NavigationController::kTransitionDuration + 0.05);
      EXPECT_EQ(s.take(), (Log{"A:didDisappear", "B:didAppear"}));
    } else {
      EXPECT_EQ(s.take(), (Log{"A:willDisappear", "B:load", "B:willAppear", "A:didDisappear",
                               "B:didAppear"}));
    }
    EXPECT_EQ(b->view().superview(), &s.nav->view());
    EXPECT_EQ(s.a->view().superview(), nullptr);
    EXPECT_EQ(b->view().frame(), Rect(0, 0, 320, 460));

    // The weak pointer watches whether the controller keeps a popped screen.
    std::weak_ptr<ViewController> weakB = b;
    EXPECT_EQ(s.nav->popViewController(animated), b);
    EXPECT_EQ(s.nav->viewControllers().size(), 1u) << "the stack changes at once";
    // The test's own reference has to go first, or the screen could not expire.
    b.reset();
    // The clock is moved in both rounds, so the log holds the same four entries whether the pop
    // was animated or not.
    h.advance(NavigationController::kTransitionDuration + 0.05);
    EXPECT_EQ(s.take(), (Log{"B:willDisappear", "A:willAppear", "B:didDisappear", "A:didAppear"}));
    EXPECT_TRUE(weakB.expired()) << "a popped screen is let go";
    EXPECT_EQ(s.nav->popViewController(false), nullptr) << "the root stays";
  }
}

TEST(NavigationControllerTest, PopToSkipsTheScreensInBetween) {
  Harness h;
  Stack s(h);
  auto b = s.make("B"), c = s.make("C"), d = s.make("D");
  s.nav->pushViewController(b, false);
  s.nav->pushViewController(c, false);
  s.nav->pushViewController(d, false);
  s.take();
  auto popped = s.nav->popToViewController(*b, false);
  // C and D are popped, but C was already covered, so just D and B get appearance calls.
  EXPECT_EQ(popped.size(), 2u);
  EXPECT_EQ(s.take(), (Log{"D:willDisappear", "B:willAppear", "D:didDisappear", "B:didAppear"}));
  EXPECT_EQ(c->parentViewController(), nullptr);

  // Pop to the root then push at once, as the screens do.
  s.nav->popToRootViewController(false);
  auto e = s.make("E");
  s.nav->pushViewController(e, false);
  // B's pop is fully reported before the push begins, so A appears for a moment and then
  // disappears again.
  EXPECT_EQ(s.take(),
            (Log{"B:willDisappear", "A:willAppear", "B:didDisappear", "A:didAppear",
                 "A:willDisappear", "E:load", "E:willAppear", "A:didDisappear", "E:didAppear"}));
  EXPECT_EQ(s.nav->topViewController(), e.get());
  EXPECT_EQ(s.nav->viewControllers().size(), 2u);

  // A push while a slide runs finishes the slide first.
  auto f = s.make("F"), g = s.make("G");
  s.nav->pushViewController(f, true);
  // The first slide has not moved yet. F must still get its didAppear before its willDisappear, so
  // that the calls stay paired.
  s.nav->pushViewController(g, true);
  h.advance(1);
  EXPECT_EQ(s.take(),
            (Log{"E:willDisappear", "F:load", "F:willAppear", "E:didDisappear", "F:didAppear",
                 "F:willDisappear", "G:load", "G:willAppear", "F:didDisappear", "G:didAppear"}));
  EXPECT_EQ(f->view().superview(), nullptr);
  EXPECT_EQ(g->view().frame(), Rect(0, 0, 320, 460));
}

TEST(NavigationControllerTest, ModalScreensCoverAndUncoverTheStack) {
  Harness h;
  Stack s(h);
  auto b = s.make("B");
  s.nav->pushViewController(b, false);
  s.take();
  auto modal = s.make("M");
  bool presented = false;
  // B asks for the modal screen, but the navigation controller around it becomes the presenter, so
  // B and the stack are covered together.
  b->presentModalViewController(modal, true, [&] { presented = true; });
  EXPECT_EQ(s.take(), (Log{"B:willDisappear", "M:load", "M:willAppear"}));
  EXPECT_EQ(s.nav->presentedViewController(), modal.get()) << "the stack presents it";
  // The completion and both did calls wait for the end of the slide.
  h.advance(0.4);
  EXPECT_TRUE(presented);
  EXPECT_EQ(s.take(), (Log{"B:didDisappear", "M:didAppear"}));
  // The modal view goes into the window beside the stack's view, so its frame starts at y 20,
  // below the status bar.
  EXPECT_EQ(modal->view().superview(), &h.window());
  EXPECT_EQ(modal->view().frame(), Rect(0, 20, 320, 460));
  EXPECT_EQ(s.nav->visibleViewController(), modal.get());

  // A modal screen can dismiss itself; the request finds its way to the presenter.
  modal->dismissModalViewController(false);
  EXPECT_EQ(s.take(), (Log{"M:willDisappear", "B:willAppear", "M:didDisappear", "B:didAppear"}));
  EXPECT_EQ(modal->view().superview(), nullptr);
  EXPECT_EQ(s.nav->presentedViewController(), nullptr);
  EXPECT_EQ(s.nav->view().superview(), &h.window());
}

TEST(NavigationControllerTest, AMemoryWarningUnloadsTheViewsNotShowing) {
  Harness h;
  Stack s(h);
  auto b = s.make("B");
  s.nav->pushViewController(b, false);
  s.take();
  h.memoryWarning();
  // B is showing and keeps its view. A stays in the stack without one.
  EXPECT_EQ(s.take(), (Log{"A:unload"}));
  EXPECT_FALSE(s.a->isViewLoaded());
  EXPECT_TRUE(b->isViewLoaded());
  // A has to load its view a second time, and does so before its willAppear.
  s.nav->popViewController(false);
  EXPECT_EQ(s.take(),
            (Log{"B:willDisappear", "A:load", "A:willAppear", "B:didDisappear", "A:didAppear"}));
}

TEST(NavigationControllerTest, TheApplicationStatesFollowTheWindow) {
  Harness h;
  auto log = std::make_shared<Log>();
  struct Delegate : ApplicationDelegate {
    std::shared_ptr<Log> log;
    void didFinishLaunching(Application&) override { log->push_back("launched"); }
    void didBecomeActive(Application&) override { log->push_back("active"); }
    void willResignActive(Application&) override { log->push_back("resign"); }
    void didEnterBackground(Application&) override { log->push_back("background"); }
    void willEnterForeground(Application&) override { log->push_back("foreground"); }
    void willTerminate(Application&) override { log->push_back("terminate"); }
  };
  auto delegate = std::make_shared<Delegate>();
  delegate->log = log;
  Application& app = Application::shared();
  app.setDelegate(delegate);
  std::vector<std::string> posted;
  auto sub = rt::NotificationCenter::defaultCenter().addObserver(
      Application::kWillResignActiveNotification,
      [&](const rt::Notification& n) { posted.push_back(n.name); });
  // The application does not count as running until the window gets a root screen, which launches
  // it and makes it active.
  EXPECT_EQ(app.state(), Application::State::kNotRunning);
  h.setRoot(std::make_shared<ViewController>());
  EXPECT_EQ(app.state(), Application::State::kActive);
  // Minimizing resigns first and then enters the background; restoring runs the same way back.
  h.minimize();
  EXPECT_EQ(app.state(), Application::State::kBackground);
  h.restore();
  // Closing an active window goes straight to terminate, without resigning first. That leaves the
  // one resign notification from minimizing.
  h.close();
  EXPECT_EQ(*log, (Log{"launched", "active", "resign", "background", "foreground", "active",
                       "terminate"}));
  EXPECT_EQ(posted.size(), 1u);
  EXPECT_FALSE(app.isIdleTimerDisabled());
  app.setIdleTimerDisabled(true);
  EXPECT_TRUE(app.isIdleTimerDisabled());
}

}  // namespace
}  // namespace tw::ui
