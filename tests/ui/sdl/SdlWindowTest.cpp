/*
 * Drives a real SDL window from synthetic input and checks what comes out in the view tree, the
 * pixels and the application's state. The fixture gives each test a fresh main loop, a reset
 * application and a window opened at scale 2, and skips the test when no window can be opened.
 * Events take one of two roads: pushed onto SDL's queue, where they take effect only once the main
 * loop runs, or passed straight to `handle`, whose effects several tests read with no loop turn
 * between. Positions are written in points and go through `toWindowPixels` before they enter an
 * event.
 */
#include <SDL.h>
#include <cairo.h>
#include <gtest/gtest.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rt/NotificationCenter.h"
#include "support/TempHome.h"
#include "ui/Application.h"
#include "ui/Button.h"
#include "ui/MainThread.h"
#include "ui/ScrollView.h"
#include "ui/TextField.h"
#include "ui/Window.h"
#include "ui/sdl/SdlWindow.h"

namespace tw::ui {
namespace {

// CPU time of the whole process, all threads together. Time spent asleep adds nothing, which is
// what lets the idle test tell a sleeping loop from a polling one.
double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// A real SDL window: under X when there is a display, else SDL's offscreen driver.
class SdlWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a display the driver is set to offscreen, but the last argument of `setenv` is 0, so
    // a driver already chosen in the environment stays. This has to happen before the window is
    // opened.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
#if defined(__SANITIZE_ADDRESS__)
      GTEST_SKIP() << "no display: the offscreen driver's libraries leave allocations the leak "
                      "checker cannot name; the build without sanitizers covers the window";
#endif
      ::setenv("SDL_VIDEODRIVER", "offscreen", 0);
    }
    // The loop is in place before anything that may use it. A skip above leaves this undone, so
    // `TearDown` cannot count on a loop or a window being there.
    setMainLoop(rt::RunLoop::create());
    Application::shared().reset();
    window_ = std::make_shared<Window>();
    window_->makeKeyAndVisible();
    std::string why;
    // The 2 is the scale that `shownPixel` multiplies by; change both together.
    sdl_ = SdlWindow::open(*window_, 2, &why, kTitle);
    if (!sdl_) GTEST_SKIP() << "no window can be opened here: " << why;
    std::printf("video driver: %s\n", SDL_GetCurrentVideoDriver());
  }
  // Mixes Chinese and ASCII, so the title test also shows that UTF-8 gets through unharmed.
  static constexpr const char* kTitle = "窗口 Title";
  // Runs after a skipped `SetUp` too, when `sdl_` or both pointers may be null; resetting them is
  // then a no-op. `sdl_` was opened on `*window_`, so it goes first, while that window still
  // exists.
  void TearDown() override {
    sdl_.reset();
    window_.reset();
    Application::shared().reset();
    setMainLoop(nullptr);
  }

  // The result tells whether the condition came true in time, so callers must check it instead of
  // assuming that the wait succeeded.
  bool runUntil(const std::function<bool()>& pred, double seconds = 10) {
    return mainLoop().runUntil(pred, seconds);
  }
  // Queues a left press and release at the same spot. `SDL_PushEvent` copies the event, so one
  // struct serves for both. Nothing has been handled on return: the caller must run the main loop
  // to see an effect.
  void click(Point points) {
    Point px = sdl_->toWindowPixels(points);
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = SDL_PRESSED;
    e.button.windowID = SDL_GetWindowID(sdl_->sdlWindow());
    e.button.x = static_cast<int>(px.x);
    e.button.y = static_cast<int>(px.y);
    SDL_PushEvent(&e);
    e.type = SDL_MOUSEBUTTONUP;
    e.button.state = SDL_RELEASED;
    SDL_PushEvent(&e);
  }
  // The screenshot's pixel at (x, y) points, as 0xRRGGBB.
  uint32_t shownPixel(const std::filesystem::path& png, Point points) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    EXPECT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    // Points become screenshot pixels at scale 2: (160, 230) reads pixel (320, 460).
    int x = static_cast<int>(points.x * 2), y = static_cast<int>(points.y * 2);
    // The stride is in bytes, so the row is found on the byte pointer first, and only then indexed
    // as 32-bit pixels. The value must be read before the surface is destroyed, as its data goes
    // with it.
    uint32_t p = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) +
                                                   cairo_image_surface_get_stride(s) * y)[x];
    cairo_surface_destroy(s);
    // Drops the top byte, so the result compares directly with 0xRRGGBB whatever the alpha.
    return p & 0xffffff;
  }

  std::shared_ptr<Window> window_;
  std::unique_ptr<SdlWindow> sdl_;
};

// The window is made with its title: no other name shows while the program starts.
TEST_F(SdlWindowTest, TheWindowIsBornWithTheTitleItWasOpenedWith) {
  EXPECT_STREQ(SDL_GetWindowTitle(sdl_->sdlWindow()), kTitle);
}

TEST_F(SdlWindowTest, ATapThroughSdlEventsPressesTheButtonAndTheScreenShowsIt) {
  // Covers x 60 to 260 and y 200 to 260, so (160, 230) is its centre.
  auto button = Button::create({60, 200, 200, 60});
  button->setBackgroundColor(Color::red());
  int presses = 0;
  button->addAction(ControlEvent::kTouchUpInside, [&] {
    ++presses;
    button->setBackgroundColor(Color::blue());
  });
  window_->addSubview(button);

  ASSERT_TRUE(runUntil([] { return Application::shared().state() == Application::State::kActive; }))
      << "the window was never shown";
  // Being active does not prove that anything has been painted, so the first screenshot also waits
  // for a frame.
  ASSERT_TRUE(runUntil([&] { return sdl_->framesDrawn() > 0; }));
  support::TempHome home;
  ASSERT_TRUE(sdl_->screenshot(home.path() / "before.png"));
  EXPECT_EQ(shownPixel(home.path() / "before.png", {160, 230}), 0xff0000u);

  click({160, 230});
  ASSERT_TRUE(runUntil([&] { return presses == 1; }));
  // The test calls no `present` here: a further frame must follow from the press and its colour
  // change alone.
  uint64_t frames = sdl_->framesDrawn();
  ASSERT_TRUE(runUntil([&] { return sdl_->framesDrawn() > frames; }));
  auto after = home.path() / "after.png";
  ASSERT_TRUE(sdl_->screenshot(after));
  EXPECT_EQ(shownPixel(after, {160, 230}), 0x0000ffu);
  // Keeps an extra copy for a person to look at. Its result is ignored, so a bad path cannot fail
  // the test.
  if (const char* keep = std::getenv("TW_WINDOW_SCREENSHOT")) sdl_->screenshot(keep);

  // A click beside the button does nothing.
  click({10, 400});
  // A press that must not happen gives no condition to wait for, so the loop runs for a fixed
  // time, long enough to take the click off the queue.
  mainLoop().runFor(0.2);
  EXPECT_EQ(presses, 1);
}

TEST_F(SdlWindowTest, AnIdleWindowSleepsAndDrawsNothing) {
  window_->addSubview(Button::create({60, 200, 200, 60}));
  ASSERT_TRUE(runUntil([&] { return sdl_->framesDrawn() > 0; }));
  mainLoop().runFor(0.3);  // let the first frames and events settle
  // Both counters are read after the settling time, so start-up work is not charged to the idle
  // period.
  uint64_t frames = sdl_->framesDrawn();
  double cpu = processCpuSeconds();
  mainLoop().runFor(2.0);
  double used = processCpuSeconds() - cpu;
  std::printf("idle window: %.4f s of CPU over 2 s, %llu frames drawn, driver %s\n", used,
              static_cast<unsigned long long>(sdl_->framesDrawn() - frames),
              SDL_GetCurrentVideoDriver());
  EXPECT_EQ(sdl_->framesDrawn(), frames);
  // 0.05 s over 2 s is 2.5% of one core, which a loop that spins instead of sleeping would exceed.
  EXPECT_LT(used, 0.05);
}

TEST_F(SdlWindowTest, TextInputReachesTheFocusedField) {
  auto field = TextField::create({20, 100, 280, 30});
  window_->addSubview(field);
  ASSERT_TRUE(field->becomeFirstResponder());
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  // `e.text.text` is a fixed array inside the event, so the copy is bounded and terminated.
  std::snprintf(e.text.text, sizeof e.text.text, "%s", "你好ab");
  sdl_->handle(e);
  e = {};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = SDLK_BACKSPACE;
  sdl_->handle(e);
  // Backspace takes one character off the end: "你好ab" becomes "你好a".
  EXPECT_EQ(field->text(), "你好a");
  EXPECT_TRUE(SDL_IsTextInputActive());
}

TEST_F(SdlWindowTest, TheWheelScrollsTheScrollViewUnderThePointer) {
  // The view covers y 100 to 300, so (160, 200) is over it and (160, 400) is below it. The content
  // is larger on both axes, which leaves room to scroll 320 sideways and 1800 down.
  auto scroll = std::make_shared<ScrollView>(Rect{0, 100, 320, 200});
  scroll->setContentSize({640, 2000});
  window_->addSubview(scroll);
  // Fills both the whole and the precise deltas, so the event is consistent whichever pair is
  // read. The short run gives any scrolling left to the loop time to happen.
  auto wheel = [&](float dx, float dy, Point at) {
    Point px = sdl_->toWindowPixels(at);
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.x = static_cast<int>(dx);
    e.wheel.y = static_cast<int>(dy);
    e.wheel.preciseX = dx;
    e.wheel.preciseY = dy;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    e.wheel.mouseX = static_cast<int>(px.x);
    e.wheel.mouseY = static_cast<int>(px.y);
    sdl_->handle(e);
    mainLoop().runFor(0.05);
  };
  wheel(0, -3, {160, 200});  // three notches towards the user: further down the content
  EXPECT_GT(scroll->contentOffset().y, 0);
  double down = scroll->contentOffset().y;
  wheel(0, 1, {160, 200});
  EXPECT_LT(scroll->contentOffset().y, down);
  wheel(0, -3, {160, 400});  // not over the scroll view
  // Had these three notches reached the view, they would have outweighed the single notch back,
  // and the offset would no longer be below `down`.
  EXPECT_LT(scroll->contentOffset().y, down);
  // The signs differ by axis: a positive x raises the offset, while a positive y lowers it.
  wheel(2, 0, {160, 200});
  EXPECT_GT(scroll->contentOffset().x, 0);
}

TEST_F(SdlWindowTest, ReturnKeyReachesTheFocusedField) {
  auto field = TextField::create({20, 100, 280, 30});
  window_->addSubview(field);
  int returns = 0;
  field->addAction(ControlEvent::kEditingDidEndOnExit, [&] { ++returns; });
  auto send = [&](uint32_t type, SDL_Keycode key) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.sym = key;
    sdl_->handle(e);
  };
  // Both the main and the keypad key must end editing. The field is focused anew on each pass
  // because the previous return took the focus away, and one action per pass makes the final count
  // 2.
  for (SDL_Keycode key : {SDLK_RETURN, SDLK_KP_ENTER}) {
    ASSERT_TRUE(field->becomeFirstResponder());
    send(SDL_KEYUP, SDLK_a);
    EXPECT_TRUE(SDL_IsTextInputActive());  // the focus turned text input on
    send(SDL_KEYDOWN, key);
    EXPECT_FALSE(SDL_IsTextInputActive());  // the field ended editing on return
  }
  EXPECT_EQ(returns, 2);
}

TEST_F(SdlWindowTest, EditingKeysAndTheDesktopClipboardReachTheFocusedField) {
  auto name = TextField::create({20, 100, 280, 30});
  auto password = TextField::create({20, 140, 280, 30});
  window_->addSubview(name);
  window_->addSubview(password);
  name->setText("abc");
  ASSERT_TRUE(name->becomeFirstResponder());
  auto key = [&](SDL_Keycode sym, uint16_t mod = KMOD_NONE) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    sdl_->handle(e);
  };
  // With | as the caret: Home |abc, Delete |bc, End bc|, Left b|c, typing b传|c, Right b传c|,
  // Backspace b传|. The multi-byte character must count as one step for the caret.
  key(SDLK_HOME);
  key(SDLK_DELETE);
  key(SDLK_END);
  key(SDLK_LEFT);
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  std::snprintf(e.text.text, sizeof e.text.text, "%s", "传");
  sdl_->handle(e);
  key(SDLK_RIGHT);
  key(SDLK_BACKSPACE);
  EXPECT_EQ(name->text(), "b传");

  key(SDLK_a, KMOD_LCTRL);
  // The right Ctrl key here and the left one elsewhere, as both must work as the shortcut
  // modifier.
  key(SDLK_c, KMOD_RCTRL);
  char* copied = SDL_GetClipboardText();
  EXPECT_STREQ(copied, "b传");
  // SDL hands the caller its own copy of the clipboard text, to be released with `SDL_free`.
  SDL_free(copied);
  // Set through SDL, not through the field, so the paste below passes only if the field reads the
  // desktop clipboard and not a copy of what it last cut or copied.
  ASSERT_EQ(SDL_SetClipboardText("从别处"), 0);
  // Everything is still selected from Ctrl+A. End drops the selection, so the paste adds to the
  // text instead of replacing it.
  key(SDLK_END);
  key(SDLK_v, KMOD_LCTRL);
  EXPECT_EQ(name->text(), "b传从别处");
  key(SDLK_a, KMOD_LCTRL);
  key(SDLK_x, KMOD_LCTRL);
  EXPECT_EQ(name->text(), "");
  copied = SDL_GetClipboardText();
  EXPECT_STREQ(copied, "b传从别处");
  SDL_free(copied);
  key(SDLK_a);  // without Ctrl a key types through text input, not as a shortcut
  EXPECT_EQ(name->text(), "");

  key(SDLK_TAB);
  // Tab moves the focus to the next field, and text input must stay on across the change.
  EXPECT_EQ(window_->focusedTextField(), password.get());
  EXPECT_TRUE(SDL_IsTextInputActive());
}

TEST_F(SdlWindowTest, TheWheelAndTheArrowKeysTurnThePagesOfAPagingView) {
  auto pages = std::make_shared<ScrollView>(Rect{0, 100, 320, 200});
  // 960 points of content in a 320 point view make three pages, resting at x = 0, 320 and 640.
  pages->setContentSize({960, 200});
  pages->setPagingEnabled(true);
  window_->addSubview(pages);
  auto notch = [&](float dy, Point at) {
    Point px = sdl_->toWindowPixels(at);
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = static_cast<int>(dy);
    e.wheel.preciseY = dy;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    e.wheel.mouseX = static_cast<int>(px.x);
    e.wheel.mouseY = static_cast<int>(px.y);
    sdl_->handle(e);
    // A page turn is animated, so the offset is read only once it has come to rest; earlier it
    // would lie between two pages.
    EXPECT_TRUE(runUntil([&] { return !pages->isDecelerating(); })) << "a turn never ends";
    return pages->contentOffset().x;
  };
  auto key = [&](SDL_Keycode sym) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = sym;
    sdl_->handle(e);
    EXPECT_TRUE(runUntil([&] { return !pages->isDecelerating(); })) << "a turn never ends";
    return pages->contentOffset().x;
  };
  // One notch towards the user is the next page, though the pages lie side by side.
  EXPECT_EQ(notch(-1, {160, 200}), 320);
  EXPECT_EQ(notch(-1, {160, 400}), 320) << "not over the pages";
  EXPECT_EQ(notch(-1, {160, 200}), 640);
  // At 640 there is no further page, so another notch leaves the offset where it is.
  EXPECT_EQ(notch(-1, {160, 200}), 640) << "the last page";
  EXPECT_EQ(notch(1, {160, 200}), 320);

  // The arrows scroll what is under the pointer.
  SDL_Event move{};
  // A key event carries no position, so the pointer is placed by a motion event first. The last
  // notch was over the pages, so it has to be moved off them for the next check.
  move.type = SDL_MOUSEMOTION;
  Point px = sdl_->toWindowPixels({160, 400});
  move.motion.x = static_cast<int>(px.x);
  move.motion.y = static_cast<int>(px.y);
  sdl_->handle(move);
  EXPECT_EQ(key(SDLK_RIGHT), 320) << "the pointer is not over the pages";
  px = sdl_->toWindowPixels({100, 150});
  move.motion.x = static_cast<int>(px.x);
  move.motion.y = static_cast<int>(px.y);
  sdl_->handle(move);
  EXPECT_EQ(key(SDLK_RIGHT), 640);
  EXPECT_EQ(key(SDLK_LEFT), 320);
  // Up turns back and Down turns forward, just like Left and Right, though the pages lie side by
  // side: 640, 320, 0, 320.
  EXPECT_EQ(key(SDLK_UP), 0);
  EXPECT_EQ(key(SDLK_DOWN), 320);
}

// What the application was told, by its delegate and by the notifications.
class StateRecorder : public ApplicationDelegate {
 public:
  // The lambdas write to `told` through `this`, so the subscriptions are kept in the recorder
  // itself. Notifications and delegate calls land in one list, in the order they arrive.
  StateRecorder() {
    for (const char* name :
         {Application::kWillResignActiveNotification, Application::kDidEnterBackgroundNotification,
          Application::kWillEnterForegroundNotification,
          Application::kDidBecomeActiveNotification}) {
      subscriptions_.push_back(rt::NotificationCenter::defaultCenter().addObserver(
          name, [this, name](const rt::Notification&) { told.push_back(name); }));
    }
  }
  void didBecomeActive(Application&) override { told.push_back("didBecomeActive"); }
  void willResignActive(Application&) override { told.push_back("willResignActive"); }
  void didEnterBackground(Application&) override { told.push_back("didEnterBackground"); }
  void willEnterForeground(Application&) override { told.push_back("willEnterForeground"); }

  std::vector<std::string> told;

 private:
  std::vector<rt::NotificationCenter::Subscription> subscriptions_;
};

TEST_F(SdlWindowTest, MinimisingOrHidingTheWindowChangesNoApplicationState) {
  using State = Application::State;
  auto recorder = std::make_shared<StateRecorder>();
  Application::shared().reset();
  Application::shared().setDelegate(recorder);
  auto windowEvent = [&](uint8_t what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = what;
    sdl_->handle(e);
  };
  // Brings the freshly reset application to active. What was told on the way is then cleared, so
  // the list holds only what the steps below cause.
  windowEvent(SDL_WINDOWEVENT_SHOWN);
  ASSERT_EQ(Application::shared().state(), State::kActive);
  recorder->told.clear();

  // Each way a window goes out of sight and comes back, as its events.
  const struct {
    uint8_t away, back;
  } cases[] = {{SDL_WINDOWEVENT_MINIMIZED, SDL_WINDOWEVENT_RESTORED},
               {SDL_WINDOWEVENT_HIDDEN, SDL_WINDOWEVENT_SHOWN},
               {SDL_WINDOWEVENT_MINIMIZED, SDL_WINDOWEVENT_EXPOSED}};
  // Gives each pass a new blue, 0.2, 0.4, then 0.6. Without a real change waiting to be drawn, an
  // unchanged frame count would prove nothing.
  int shade = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "away " << int(c.away) << ", back " << int(c.back));
    windowEvent(c.away);
    EXPECT_EQ(Application::shared().state(), State::kActive);
    const uint64_t frames = sdl_->framesDrawn();
    window_->setBackgroundColor(Color::rgb(0, 0, ++shade * 0.2));
    sdl_->present();
    EXPECT_EQ(sdl_->framesDrawn(), frames) << "nothing is drawn for a window out of sight";
    windowEvent(c.back);
    EXPECT_EQ(Application::shared().state(), State::kActive);
    // No loop turn lies between the event and this check, so the frame must be drawn while the
    // event is handled. In the third case an exposure alone has to bring the window back.
    EXPECT_GT(sdl_->framesDrawn(), frames) << "it is drawn again when it comes back";
  }

  // The window really hidden and shown again, its events through SDL's queue.
  SDL_HideWindow(sdl_->sdlWindow());
  // `SDL_HideWindow` and `SDL_ShowWindow` report through the queue, so the loop needs time to
  // deliver each event before the next step.
  mainLoop().runFor(0.2);
  SDL_ShowWindow(sdl_->sdlWindow());
  mainLoop().runFor(0.2);
  EXPECT_EQ(Application::shared().state(), State::kActive);

  // Checked before the close event, which does change the state and could add entries of its own.
  EXPECT_TRUE(recorder->told.empty()) << "told: " << testing::PrintToString(recorder->told);
  windowEvent(SDL_WINDOWEVENT_CLOSE);
  EXPECT_EQ(Application::shared().state(), State::kTerminated);
}

}  // namespace
}  // namespace tw::ui
