// Hands a file to the desktop's own program for it (xdg-open, or the program a setting names).
// The program is started directly with an argument vector, never through a shell: file names
// come from peers and from the cloud, and may hold quotes, ';', '$' or spaces.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tw::rt {
class RunLoop;
}
namespace tw::ui {
class Application;
}

namespace tw::plat {

class DesktopOpener {
 public:
  // The setting naming the program (environment TARNWICK_PLATFORM_OPENER); default "xdg-open",
  // looked up in PATH.
  static constexpr const char* kProgramKey = "platform.opener";
  static constexpr const char* kDefaultProgram = "xdg-open";

  enum class Result {
    kOpened,   // the program ended with status 0
    kRunning,  // the program was still running when the wait ended (it is reaped later)
    kFailed,   // it could not be started, or ended with another status or a signal
  };

  // The program from the setting.
  DesktopOpener();
  explicit DesktopOpener(std::string program);

  // Starts `program <absolute path>` and waits at most `waitSeconds` for it to end. A relative
  // path is made absolute first, so a name starting with '-' is never read as an option.
  Result open(const std::string& path, double waitSeconds) const;
  // As open(), but the caller does not wait: `done` gets the result on `loop` (posted, never
  // from inside the call). The wait, and the reaping of a program that runs on, happen on a
  // thread of their own.
  void openWatched(const std::string& path, double waitSeconds, std::shared_ptr<rt::RunLoop> loop,
                   std::function<void(Result)> done) const;
  // Starts the program and calls `done` on `loop` once it has ended (true for status 0), or
  // (false) when it cannot be started.
  void openAsync(const std::string& path, std::shared_ptr<rt::RunLoop> loop,
                 std::function<void(bool opened)> done) const;

  // Hands a web address to the desktop's browser without waiting for it: false when it is no
  // http or https address (a file, a scheme of another program, an option) or no browser could
  // be started. A browser that then ends with a failure is logged, from a thread of its own,
  // and `failedLater` (when given) runs on the main loop.
  bool openUrl(const std::string& url, std::function<void()> failedLater = {}) const;
  static bool isWebAddress(const std::string& url);
  // Makes `application`'s openUrl hand web addresses to the desktop through `opener`.
  static void installAsUrlOpener(ui::Application& application,
                                 DesktopOpener opener = DesktopOpener());

  const std::string& program() const { return program_; }

 private:
  // The child's pid, or -1 (logged) when it could not be started.
  int spawn(const std::string& path) const;
  int spawnWith(const std::string& argument) const;
  // Waits at most `waitSeconds` (forever when infinite) for the child; kRunning leaves it to
  // the caller to reap.
  Result waitFor(int pid, double waitSeconds) const;

  std::string program_;
};

}  // namespace tw::plat
