// The program: one window with the screens, the peer engine and the cloud client behind it.
// Closing the window (or SIGINT / SIGTERM) ends it cleanly: tasks saved, discovery's byebyes
// sent, the peer server stopped.
#include <SDL.h>
#include <malloc.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "app/drive/NetBoxHomePageViewController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/TrsMainPageViewController.h"
#include "app/transfer/DeviceTransferPageViewController.h"
#include "peer/action/TpActionExecutor.h"
#include "peer/http/HTTPServer.h"
#include "peer/model/TpSpider.h"
#include "peer/model/TpWifiContext.h"
#include "peer/ssdp/QvSsdpInterface.h"
#include "platform/DesktopOpener.h"
#include "rt/AppHome.h"
#include "rt/RunLoop.h"
#include "rt/Settings.h"
#include "ui/Application.h"
#include "ui/MainThread.h"
#include "ui/Window.h"
#include "ui/render/DisplayScale.h"
#include "ui/sdl/SdlWindow.h"

namespace {

const char* kUsage =
    "usage: tarnwick [--help] [--version]\n"
    "\n"
    "Moves files between nearby devices and is the client of a cloud drive, in one window.\n"
    "Data lives in $TARNWICK_HOME, else $XDG_DATA_HOME/tarnwick, else ~/.local/share/tarnwick;\n"
    "settings come from <home>/settings.json and TARNWICK_* variables: cloud.root\n"
    "(TARNWICK_CLOUD_ROOT=http://host:port) names the cloud service, ui.scale the window's\n"
    "scale.\n";

// Turns SIGINT and SIGTERM into a window close on the main loop, so the program ends the way
// it does when its window closes.
void watchSignals(sigset_t set, std::shared_ptr<tw::rt::RunLoop> loop) {
  std::thread([set, loop] {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) return;
    loop->post([loop] {
      auto& app = tw::ui::Application::shared();
      if (app.state() != tw::ui::Application::State::kTerminated) app.windowClosed();
      loop->stop();
    });
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("tarnwick %s\n", TW_VERSION);
      return 0;
    }
    std::fprintf(stderr, "tarnwick: unknown argument %s\n%s", argv[i], kUsage);
    return 2;
  }
  // Pictures and their pixel buffers (a photo opened full size, a screen's background) come and
  // go in blocks of megabytes. A fixed threshold gives each its own mapping, returned to the
  // system when it is freed; glibc's sliding one would soon serve them from the heap, which
  // keeps what they leave behind.
  mallopt(M_MMAP_THRESHOLD, 256 << 10);
  signal(SIGPIPE, SIG_IGN);
  // Blocked before any thread starts, so only the watcher hears them.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  auto loop = tw::rt::RunLoop::main();
  tw::ui::setMainLoop(loop);
  double scale = static_cast<double>(tw::rt::Settings::instance().integer("ui.scale", 2));
  tw::ui::setDisplayScale(scale);
  tw::TrsMainPageViewController::setCloudScreenMaker(
      [] { return std::make_shared<tw::NetBoxHomePageViewController>(); });
  auto window = std::make_shared<tw::ui::Window>();
  auto delegate = std::make_shared<tw::AppDelegate>(*window);
  tw::ui::Application::shared().setDelegate(delegate);
  tw::DeviceTransferPageViewController::registerAsTransferScreen();
  tw::plat::DesktopOpener::installAsUrlOpener(tw::ui::Application::shared());

  // SDL would fall back on a window nobody sees.
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland) && !std::getenv("SDL_VIDEODRIVER")) {
    std::fputs("tarnwick: no display (DISPLAY is not set); xvfb-run can stand in for one\n",
               stderr);
    return 1;
  }
  std::string why;
  auto sdl = tw::ui::SdlWindow::open(*window, scale, &why, tw::TrsMainPageViewController::kTitle);
  if (!sdl) {
    std::fprintf(stderr, "tarnwick: no display (%s); xvfb-run can stand in for one\n", why.c_str());
    return 1;
  }
  watchSignals(stops, loop);
  sdl->run();
  // For a look at how the program ended (the CI start keeps one).
  if (auto shot = tw::rt::Settings::instance().string("ui.screenshot_at_exit"); !shot.empty()) {
    sdl->screenshot(shot);
  }

  // The terminate notification has saved the tasks; now the engine's own ending.
  tw::TpSpider::defaultSpider()->stopDiscover();
  tw::TpWifiContext::defaultWifiContext()->ssdp()->svr().shutdown();
  auto executor = tw::TpActionExecutor::defaultExecutor();
  executor->releaseWaitingRequests();
  executor->cancelAll();
  tw::HTTPServer::server()->stopServer();
  sdl.reset();
  return 0;
}
