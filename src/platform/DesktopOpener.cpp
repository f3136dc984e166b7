#include "platform/DesktopOpener.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <thread>
#include <vector>

#include "rt/Log.h"
#include "rt/RunLoop.h"
#include "rt/Settings.h"
#include "ui/Application.h"
#include "ui/MainThread.h"

extern char** environ;

namespace tw::plat {

namespace {

bool succeeded(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// Waits for the child on a thread of its own, so that it never stays behind as a zombie.
void reapLater(pid_t pid) {
  // The thread holds nothing but the pid, so it can outlive the opener. A wait interrupted by a
  // signal is repeated, since giving up there would leave the zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

DesktopOpener::DesktopOpener()
    : DesktopOpener(rt::Settings::instance().string(kProgramKey, kDefaultProgram)) {}

DesktopOpener::DesktopOpener(std::string program)
    : program_(program.empty() ? kDefaultProgram : std::move(program)) {}

int DesktopOpener::spawn(const std::string& path) const {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec || path.empty()) {
    rt::logf("cannot hand an empty or unresolvable path to %s", program_.c_str());
    return -1;
  }
  return spawnWith(absolute.string());
}

int DesktopOpener::spawnWith(const std::string& argument) const {
  // The array ends with a null pointer, as the spawn call requires. The casts only fit its
  // signature: the strings are not written to, and they outlive the call.
  std::vector<char*> argv = {const_cast<char*>(program_.c_str()),
                             const_cast<char*>(argument.c_str()), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The program reads nothing from us, and inherits none of our sockets and files (a player
  // left running must not hold the peer server's port).
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Closing starts at descriptor 3, so the program still shares our standard output and error.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // Nor our signal settings: we ignore SIGPIPE, a desktop program expects the default.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // An empty mask is set because a child otherwise inherits the signals blocked in the thread that
  // starts it.
  posix_spawnattr_setsigmask(&attributes, &none);
  // Without these flags the default-signal set and the mask above would be ignored.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  // The spawn call returns its error number instead of setting errno, which is why rc goes to
  // strerror.
  const int rc =
      ::posix_spawnp(&pid, program_.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    rt::logf("cannot start %s: %s", program_.c_str(), std::strerror(rc));
    return -1;
  }
  return pid;
}

bool DesktopOpener::isWebAddress(const std::string& url) {
  auto startsWith = [&](std::string_view prefix) {
    if (url.size() <= prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    }
    return true;
  };
  if (!startsWith("http://") && !startsWith("https://")) return false;
  for (unsigned char c : url) {
    // Blanks and control characters are refused anywhere in the address; bytes from 0x80 up pass.
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool DesktopOpener::openUrl(const std::string& url, std::function<void()> failedLater) const {
  if (!isWebAddress(url)) {
    rt::logLine("only web addresses are handed to the browser");
    return false;
  }
  const pid_t pid = spawnWith(url);
  if (pid < 0) return false;
  // The caller is the main thread: it never waits for a browser, which may run for hours.
  auto loop = failedLater ? ui::mainLoopShared() : nullptr;
  std::thread([self = *this, pid, loop, failedLater = std::move(failedLater)] {
    const Result result = self.waitFor(pid, std::numeric_limits<double>::infinity());
    if (result == Result::kFailed && loop) loop->post(failedLater);
  }).detach();
  return true;
}

void DesktopOpener::installAsUrlOpener(ui::Application& application, DesktopOpener opener) {
  application.setUrlOpener(
      [opener = std::move(opener)](const std::string& url, std::function<void()> failedLater) {
        return opener.openUrl(url, std::move(failedLater));
      });
}

// Blocks the calling thread for up to `waitSeconds`. A pid of -1 needs no test here, as waitFor()
// answers kFailed for it.
DesktopOpener::Result DesktopOpener::open(const std::string& path, double waitSeconds) const {
  const pid_t pid = spawn(path);
  const Result result = waitFor(pid, waitSeconds);
  if (result == Result::kRunning) reapLater(pid);
  return result;
}

// Once this has returned kOpened or kFailed the child is reaped, and its pid must not be waited
// for again because the system may reuse it.
DesktopOpener::Result DesktopOpener::waitFor(int pid, double waitSeconds) const {
  if (pid < 0) return Result::kFailed;
  const bool forever = !std::isfinite(waitSeconds);
  // An infinite number of seconds does not fit the clock's integer ticks, so 0 is converted
  // instead; the deadline is not looked at in that case.
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(forever ? 0 : waitSeconds));
  while (true) {
    int status = 0;
    // waitpid has no time limit of its own, so a limited wait polls every 10 ms, while an
    // unlimited one blocks in the call.
    const pid_t r = ::waitpid(pid, &status, forever ? 0 : WNOHANG);
    if (r == pid) {
      if (succeeded(status)) return Result::kOpened;
      rt::logf("%s could not open what it was given (status %d)", program_.c_str(),
               WIFEXITED(status) ? WEXITSTATUS(status) : -1);
      return Result::kFailed;
    }
    if (r < 0 && errno != EINTR) return Result::kFailed;
    if (forever) continue;
    // The deadline is tested after the child, so even a wait of 0 seconds checks once and can
    // still report a program that has already ended.
    if (std::chrono::steady_clock::now() >= until) return Result::kRunning;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void DesktopOpener::openWatched(const std::string& path, double waitSeconds,
                                std::shared_ptr<rt::RunLoop> loop,
                                std::function<void(Result)> done) const {
  const pid_t pid = spawn(path);
  if (pid < 0) {
    loop->post([done = std::move(done)] { done(Result::kFailed); });
    return;
  }
  // The thread holds a copy of the opener: the caller may be gone before the program ends.
  std::thread([self = *this, pid, waitSeconds, loop = std::move(loop),
               done = std::move(done)]() mutable {
    const Result result = self.waitFor(pid, waitSeconds);
    // The result is posted before the second wait, so a viewer left open for hours does not hold
    // it back. The same thread then stays to reap it.
    loop->post([done = std::move(done), result] { done(result); });
    if (result == Result::kRunning) self.waitFor(pid, std::numeric_limits<double>::infinity());
  }).detach();
}

void DesktopOpener::openAsync(const std::string& path, std::shared_ptr<rt::RunLoop> loop,
                              std::function<void(bool opened)> done) const {
  // With an unlimited wait kRunning cannot come back, so one bool is enough for the result.
  openWatched(path, std::numeric_limits<double>::infinity(), std::move(loop),
              [done = std::move(done)](Result result) { done(result == Result::kOpened); });
}

}  // namespace tw::plat
