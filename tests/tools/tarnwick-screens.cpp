// tarnwick-screens: the program with its real screens and engines but without a display, driven
// through its screens by a script on standard input, one command a line, with one answer line
// (or a block ending in "end") on standard output. The main loop runs on the real clock, so the
// screens' timers and the engines keep their own pace; taps go through hit testing, as a
// finger's would.
//   top                      "top <class of the top screen> <screens on the stack>"
//   tap <text>               taps the showing button titled <text>, else the showing label
//                            reading <text>: "ok tap" or "error tap"
//   tappicture <name> [n]    taps the n-th showing button or image view showing that picture
//   tapclass <class> [n]     taps the n-th (from 0) showing view of that class
//   taptag <tag> [n]         taps the n-th showing view with that tag
//   pictures <class> [n]     "pictures <p>..." for each showing image view in the n-th showing
//                            view of that class: its resource picture, "file" for a picture
//                            read from a file, "none" without one
//   swipe <class> [n]        a finger drawn right to left across the n-th showing view of that
//                            class (a table row's delete): "ok swipe"
//   type <text>, return, backspace [n]  the keyboard, to the focused text field
//   wait <seconds> <text>    until a button or label reading <text> shows: "ok wait" or
//                            "error wait"
//   waittop <seconds> <class> until the top screen is of that class
//   has <text>               "has yes" or "has no"
//   texts                    "text <t>" for each showing label and button title, then "end"
//   alert                    "alert <title>|<message>|<button>..." or "alert none"
//   answer <index>           presses a button of the alert on screen
//   png <path>               the window as a PNG file
//   dump                     the view tree, then "end"
//   nav <n>                  pops to the n-th screen of the stack (from 0)
//   me                       "me <peer id> <nick name>"
//   quit                     ends the program as closing its window would (also at the end of
//                            input)
// Options: --nick <name> stores a nick name before anything starts; --skip-tour marks the
// first-start tour as seen, so the program opens on the main page.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/AppDelegate.h"
#include "app/shell/BPSystem.h"
#include "app/transfer/DeviceTransferPageViewController.h"
#include "common/tw_common.h"
#include "peer/action/TpActionExecutor.h"
#include "peer/http/HTTPServer.h"
#include "peer/model/TpSpider.h"
#include "peer/model/TpWifiContext.h"
#include "peer/ssdp/QvSsdpInterface.h"
#include "rt/RunLoop.h"
#include "ui/AlertView.h"
#include "ui/Application.h"
#include "ui/Button.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"
#include "ui/Window.h"
#include "ui/render/DisplayScale.h"
#include "ui/render/Renderer.h"
#include "ui/testing/Harness.h"

namespace {

using tw::ui::testing::Harness;

std::mutex outMutex;

void say(const std::string& line) {
  std::lock_guard lock(outMutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The views a person can see, in drawing order.
void showing(tw::ui::View& view, std::vector<tw::ui::View*>& out) {
  if (view.isHidden() || view.alpha() < 0.01) return;
  out.push_back(&view);
  for (const auto& child : view.subviews()) showing(*child, out);
}

std::string textOf(tw::ui::View& view) {
  if (auto* b = dynamic_cast<tw::ui::Button*>(&view)) return b->currentTitle();
  if (auto* l = dynamic_cast<tw::ui::Label*>(&view)) return l->text();
  return {};
}

// The resource picture a button or image view shows now, or "".
std::string pictureOf(tw::ui::View& view) {
  tw::ui::ImagePtr image;
  if (auto* b = dynamic_cast<tw::ui::Button*>(&view)) {
    image = b->currentImage();
    if (!image) image = b->backgroundImageForState(tw::ui::kStateNormal);
  } else if (auto* i = dynamic_cast<tw::ui::ImageView*>(&view)) {
    image = i->image();
  }
  return image ? image->name() : "";
}

class Driver {
 public:
  Driver(std::shared_ptr<tw::rt::RunLoop> loop, tw::ui::Window& window, tw::AppDelegate& app)
      : loop_(std::move(loop)), window_(window), app_(app) {}

  void run(const std::string& command, const std::string& rest) {
    window_.layoutPass();
    if (command == "top") {
      auto* nav = app_.navigationController();
      auto* top = nav ? nav->topViewController() : nullptr;
      say(std::string("top ") + (top ? top->className() : "-") + " " +
          std::to_string(nav ? nav->viewControllers().size() : 0));
    } else if (command == "tap") {
      tapFirst(
          [&](tw::ui::View& v) { return dynamic_cast<tw::ui::Button*>(&v) && textOf(v) == rest; },
          [&](tw::ui::View& v) { return dynamic_cast<tw::ui::Label*>(&v) && textOf(v) == rest; });
    } else if (command == "tapclass" || command == "taptag" || command == "tappicture") {
      std::istringstream in(rest);
      std::string what;
      size_t n = 0;
      in >> what >> n;
      const int tag = command == "taptag" ? std::atoi(what.c_str()) : 0;
      auto matches = find([&](tw::ui::View& v) {
        if (command == "taptag") return v.tag() == tag;
        if (command == "tappicture") return pictureOf(v) == what;
        return what == v.className();
      });
      if (n < matches.size()) {
        tapView(*matches[n]);
      } else {
        say("error tap");
      }
    } else if (command == "pictures") {
      std::istringstream in(rest);
      std::string what;
      size_t n = 0;
      in >> what >> n;
      auto matches = find([&](tw::ui::View& v) { return what == v.className(); });
      if (n < matches.size()) {
        std::vector<tw::ui::View*> inside;
        showing(*matches[n], inside);
        std::string line = "pictures";
        for (auto* v : inside) {
          auto* image = dynamic_cast<tw::ui::ImageView*>(v);
          if (!image) continue;
          const std::string name = pictureOf(*v);
          line += " " + (!name.empty() ? name : image->image() ? "file" : "none");
        }
        say(line);
      } else {
        say("error pictures");
      }
    } else if (command == "swipe") {
      std::istringstream in(rest);
      std::string what;
      size_t n = 0;
      in >> what >> n;
      auto matches = find([&](tw::ui::View& v) { return what == v.className(); });
      if (n < matches.size()) {
        swipe(*matches[n]);
      } else {
        say("error swipe");
      }
    } else if (command == "type") {
      window_.insertText(rest);
      say("ok type");
    } else if (command == "return") {
      window_.pressReturn();
      say("ok return");
    } else if (command == "backspace") {
      const int times = rest.empty() ? 1 : std::atoi(rest.c_str());
      for (int i = 0; i < times; ++i) window_.deleteBackward();
      say("ok backspace");
    } else if (command == "has") {
      say(hasText(rest) ? "has yes" : "has no");
    } else if (command == "wait" || command == "waittop") {
      std::istringstream in(rest);
      double seconds = 0;
      in >> seconds;
      std::string text;
      std::getline(in >> std::ws, text);
      const bool top = command == "waittop";
      waitUntil(seconds, command, [this, text, top] {
        if (!top) return hasText(text);
        auto* nav = app_.navigationController();
        auto* screen = nav ? nav->topViewController() : nullptr;
        return screen && text == screen->className() && !nav->isTransitioning();
      });
    } else if (command == "texts") {
      for (auto* v : find([](tw::ui::View& v) { return !textOf(v).empty(); })) {
        say("text " + textOf(*v));
      }
      say("end");
    } else if (command == "alert") {
      auto* alert = tw::ui::AlertView::visibleAlert();
      if (!alert) {
        say("alert none");
      } else {
        std::string line = "alert " + alert->title() + "|" + alert->message();
        for (const auto& b : alert->buttonTitles()) line += "|" + b;
        say(line);
      }
    } else if (command == "answer") {
      auto* alert = tw::ui::AlertView::visibleAlert();
      const int index = std::atoi(rest.c_str());
      if (alert && index >= 0 && static_cast<size_t>(index) < alert->buttonTitles().size()) {
        alert->press(index);
        say("ok answer");
      } else {
        say("error answer");
      }
    } else if (command == "png") {
      window_.layoutPass();
      tw::ui::Renderer renderer(window_.bounds().size());
      renderer.render(window_);
      say(renderer.writePng(rest) ? "ok png" : "error png");
    } else if (command == "dump") {
      dump(window_, 0);
      say("end");
    } else if (command == "nav") {
      auto* nav = app_.navigationController();
      const size_t n = std::strtoul(rest.c_str(), nullptr, 10);
      if (nav && n < nav->viewControllers().size()) {
        nav->popToViewController(*nav->viewControllers()[n], false);
        say("ok nav");
      } else {
        say("error nav");
      }
    } else if (command == "me") {
      auto me = tw::TpSpider::defaultSpider()->getMyDevice();
      say("me " + (me ? me->mPeerId.value_or("-") : std::string("-")) + " " +
          tw::tw_common::getNickName().value_or(""));
    } else if (!command.empty()) {
      say("error unknown command " + command);
    }
  }

 private:
  std::vector<tw::ui::View*> find(const std::function<bool(tw::ui::View&)>& pred) {
    std::vector<tw::ui::View*> all, out;
    showing(window_, all);
    for (auto* v : all) {
      if (v != &window_ && pred(*v)) out.push_back(v);
    }
    return out;
  }

  bool hasText(const std::string& text) {
    window_.layoutPass();
    return !find([&](tw::ui::View& v) { return textOf(v) == text; }).empty();
  }

  void tapFirst(const std::function<bool(tw::ui::View&)>& first,
                const std::function<bool(tw::ui::View&)>& second) {
    auto found = find(first);
    if (found.empty()) found = find(second);
    if (found.empty()) {
      say("error tap");
      return;
    }
    // The topmost of them: the last drawn.
    tapView(*found.back());
  }

  // Down, a short rest, up, at the middle of the part of the view that is on screen.
  void tapView(tw::ui::View& view) {
    tw::ui::Rect r = Harness::windowFrame(view).intersection(window_.bounds());
    for (const tw::ui::View* a = view.superview(); a; a = a->superview()) {
      if (a->clipsToBounds()) r = r.intersection(Harness::windowFrame(*a));
    }
    if (r.empty()) {
      say("error tap offscreen");
      return;
    }
    const tw::ui::Point p = r.center();
    window_.sendTouch(tw::ui::Touch::Phase::kBegan, p);
    loop_->after(0.05, [this, p] {
      window_.sendTouch(tw::ui::Touch::Phase::kEnded, p);
      window_.layoutPass();
      say("ok tap");
    });
  }

  void swipe(tw::ui::View& view) {
    const tw::ui::Rect r = Harness::windowFrame(view);
    const tw::ui::Point from{r.x + r.width * 0.8, r.y + r.height / 2};
    const tw::ui::Point to{r.x + r.width * 0.25, r.y + r.height / 2};
    window_.sendTouch(tw::ui::Touch::Phase::kBegan, from);
    constexpr int kSteps = 10;
    for (int i = 1; i <= kSteps; ++i) {
      const double k = double(i) / kSteps;
      const tw::ui::Point p{from.x + (to.x - from.x) * k, from.y};
      loop_->after(0.02 * i, [this, p, i, to] {
        window_.sendTouch(tw::ui::Touch::Phase::kMoved, p);
        if (i == kSteps) {
          window_.sendTouch(tw::ui::Touch::Phase::kEnded, to);
          window_.layoutPass();
          say("ok swipe");
        }
      });
    }
  }

  void waitUntil(double seconds, const std::string& what, std::function<bool()> done) {
    const double end = tw::ui::now() + seconds;
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [this, end, what, done, poll] {
      window_.layoutPass();
      if (done()) {
        say("ok " + what);
      } else if (tw::ui::now() >= end) {
        say("error " + what);
      } else {
        loop_->after(0.1, *poll);
        return;
      }
      *poll = nullptr;  // ends the cycle of the function holding itself
    };
    (*poll)();
  }

  void dump(tw::ui::View& view, int depth) {
    say(std::string(size_t(depth) * 2, ' ') + view.describe());
    for (const auto& child : view.subviews()) dump(*child, depth + 1);
  }

  std::shared_ptr<tw::rt::RunLoop> loop_;
  tw::ui::Window& window_;
  tw::AppDelegate& app_;
};

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--nick" && i + 1 < argc) {
      tw::tw_common::setNickName(argv[++i]);
    } else if (arg == "--skip-tour") {
      tw::BPSystem::writeValue(tw::ViewController::kBootStatusShown,
                               tw::ViewController::kBootStatusKey);
    } else {
      std::fprintf(stderr, "usage: %s [--nick <name>] [--skip-tour] (commands on standard input)\n",
                   argv[0]);
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  auto loop = tw::rt::RunLoop::main();
  tw::ui::setMainLoop(loop);
  tw::ui::setDisplayScale(2);
  // As the program's start registers its areas' screens.
  tw::DeviceTransferPageViewController::registerAsTransferScreen();
  auto window = std::make_shared<tw::ui::Window>();
  window->makeKeyAndVisible();
  auto app = std::make_shared<tw::AppDelegate>(*window);
  tw::ui::Application::shared().setDelegate(app);
  tw::ui::Application::shared().windowShown();
  // The display's frames: layout passes, so tables ask for the rows that came into view.
  auto frames = loop->every(1.0 / 30, [window] { window->layoutPass(); });
  auto driver = std::make_shared<Driver>(loop, *window, *app);
  loop->post([] {
    auto me = tw::TpSpider::defaultSpider()->getMyDevice();
    say("ready " + (me ? me->mPeerId.value_or("-") : std::string("-")));
  });

  std::thread input([loop, driver] {
    std::string line;
    while (std::getline(std::cin, line)) {
      const std::string command = line.substr(0, line.find(' '));
      const std::string rest =
          line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
      if (command == "quit") break;
      loop->post([driver, command, rest] { driver->run(command, rest); });
    }
    loop->post([loop] {
      auto& application = tw::ui::Application::shared();
      if (application.state() != tw::ui::Application::State::kTerminated) {
        application.windowClosed();
      }
      say("bye");
      loop->stop();
    });
  });
  loop->run();
  input.join();
  frames->cancel();
  // As the program ends: the terminate notification has saved the tasks.
  tw::TpSpider::defaultSpider()->stopDiscover();
  tw::TpWifiContext::defaultWifiContext()->ssdp()->svr().shutdown();
  auto executor = tw::TpActionExecutor::defaultExecutor();
  executor->releaseWaitingRequests();
  executor->cancelAll();
  tw::HTTPServer::server()->stopServer();
  return 0;
}
