/*
 * Runs the desktop opener, the open-in menu, the URL opener and the movie player against small
 * shell scripts that take the place of the real launcher. A script records its arguments in a log
 * under a temporary home, or ends with a status the test picked, and the test compares that with
 * the reported result. Calls to open() return their result directly, while the menu and the player
 * answer later through the main loop, which the harness has to run.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "platform/DesktopMoviePlayer.h"
#include "platform/DesktopOpenIn.h"
#include "platform/DesktopOpener.h"
#include "platform/PictureFiles.h"
#include "rt/NotificationCenter.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "ui/Application.h"
#include "ui/MainThread.h"
#include "ui/testing/Harness.h"

namespace tw::plat {
namespace {

namespace fs = std::filesystem;

class DesktopOpenerTest : public ::testing::Test {
 protected:
  // A stand-in for xdg-open that writes its argument count and each argument in brackets,
  // then ends with `status`.
  fs::path opener(int status) {
    const fs::path script = home_.path() / ("opener-" + std::to_string(status));
    // The count is written with > and the arguments with >>, so the log describes only the latest
    // run. A single argument a b gives 1 and then [a b], while a split one would give 2 and two
    // bracketed lines.
    testing::writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" > '" + log_.string() +
                                   "'\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> '" +
                                   log_.string() + "'; done\nexit " + std::to_string(status) +
                                   "\n");
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }
  // An absent log reads as an empty string, so this can be polled before the program has written
  // anything.
  std::string logged() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // What the open-in menu answers for `file`, waited for on the main loop.
  static std::optional<bool> answerOf(ui::testing::Harness& harness, DesktopOpenIn&& openIn,
                                      const fs::path& file) {
    // Stays empty if no answer comes within the limit, and an empty optional equals neither true
    // nor false, so a timeout can't pass for a refusal.
    std::optional<bool> taken;
    openIn.presentOpenInMenu(file.string(), [&](bool t) { taken = t; });
    harness.runUntil([&] { return taken.has_value(); }, 30);
    return taken;
  }

  support::TempHome home_;
  fs::path log_ = home_.path() / "opener.log";
};

TEST_F(DesktopOpenerTest, PassesAHostileFileNameAsOneArgument) {
  const fs::path file = home_.path() / "it's \"x\"; touch pwned; $(touch pwned2) `id` *.mp4";
  testing::writeFile(file, std::string("data"));
  DesktopOpener launcher(opener(0).string());
  EXPECT_EQ(launcher.open(file.string(), 10), DesktopOpener::Result::kOpened);
  EXPECT_EQ(logged(), "1\n[" + file.string() + "]\n");
  // A shell that parsed the name would run touch in its working directory, which a child inherits
  // unless it is changed, so both that folder and the home are searched.
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(home_.path() / "pwned"));
  EXPECT_FALSE(fs::exists("pwned2"));
}

TEST_F(DesktopOpenerTest, TheProgramInheritsNoDescriptorOfOurs) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // without close-on-exec
  // Descriptors 0 to 2 are the standard streams, which the program may well have open, so only a
  // higher number proves a leak.
  ASSERT_GE(leaked, 3);
  const fs::path script = home_.path() / "fds";
  testing::writeFile(script, "#!/bin/sh\nif [ -e /proc/$$/fd/" + std::to_string(leaked) +
                                 " ]; then echo leaked; else echo closed; fi > '" + log_.string() +
                                 "'\n");
  fs::permissions(script, fs::perms::owner_all);
  EXPECT_EQ(DesktopOpener(script.string()).open("/tmp", 10), DesktopOpener::Result::kOpened);
  ::close(leaked);
  EXPECT_EQ(logged(), "closed\n");
}

TEST_F(DesktopOpenerTest, MakesRelativeNamesAbsoluteSoTheyAreNeverOptions) {
  DesktopOpener launcher(opener(0).string());
  EXPECT_EQ(launcher.open("--help", 10), DesktopOpener::Result::kOpened);
  EXPECT_EQ(logged(), "1\n[" + (fs::current_path() / "--help").string() + "]\n");
}

TEST_F(DesktopOpenerTest, NothingToOpenWithIsAFailure) {
  const fs::path file = home_.path() / "a.pdf";
  testing::writeFile(file, std::string("%PDF"));
  // xdg-open ends with 3 when it finds no program for the file.
  EXPECT_EQ(DesktopOpener(opener(3).string()).open(file.string(), 10),
            DesktopOpener::Result::kFailed);
  EXPECT_EQ(DesktopOpener((home_.path() / "no-such-program").string()).open(file.string(), 10),
            DesktopOpener::Result::kFailed);
  EXPECT_EQ(DesktopOpener("tarnwick-no-such-program-in-path").open(file.string(), 10),
            DesktopOpener::Result::kFailed);

  ui::testing::Harness harness;
  EXPECT_EQ(answerOf(harness, DesktopOpenIn(DesktopOpener(opener(3).string()), 10), file), false);
  EXPECT_EQ(answerOf(harness, DesktopOpenIn(DesktopOpener(opener(0).string()), 10), file), true);
  EXPECT_EQ(
      answerOf(harness, DesktopOpenIn(DesktopOpener("tarnwick-no-such-program-in-path"), 10), file),
      false);
  // A missing file is refused before anything is started.
  std::error_code ec;
  // Earlier openers have left a log, so it has to go before its absence can show that nothing ran.
  fs::remove(log_, ec);
  EXPECT_EQ(answerOf(harness, DesktopOpenIn(DesktopOpener(opener(0).string()), 10),
                     home_.path() / "gone.pdf"),
            false);
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(DesktopOpenerTest, OpenInWaitsForTheProgramWithoutHoldingTheMainThread) {
  ui::testing::Harness harness;
  const fs::path file = home_.path() / "a.pdf";
  testing::writeFile(file, std::string("%PDF"));
  // A program that fails only after the main loop has run a task: were the main thread held
  // for the whole wait, it would still be running when the wait ended, and count as taken.
  const fs::path gate = home_.path() / "gate";
  const fs::path script = home_.path() / "gated";
  // The script polls up to 3000 times with 0.01 s between, so for at least 30 s, and ends with 3
  // once the gate exists. If the gate never came, the last sleep would leave status 0, which is
  // not the failure expected below.
  testing::writeFile(script, "#!/bin/sh\nfor i in $(seq 3000); do [ -e '" + gate.string() +
                                 "' ] && exit 3; sleep 0.01; done\n");
  fs::permissions(script, fs::perms::owner_all);
  DesktopOpenIn openIn(DesktopOpener(script.string()), 60);
  std::optional<bool> taken;
  bool answeredOnMain = false;
  openIn.presentOpenInMenu(file.string(), [&](bool t) {
    taken = t;
    answeredOnMain = ui::isMainThread();
  });
  EXPECT_FALSE(taken.has_value()) << "answered from inside the call";
  // This task runs only when runUntil below turns the loop, so the gate opens after
  // presentOpenInMenu has returned.
  ui::mainLoopShared()->post([&] { testing::writeFile(gate, std::string("go")); });
  ASSERT_TRUE(harness.runUntil([&] { return taken.has_value(); }, 30));
  EXPECT_FALSE(*taken);
  EXPECT_TRUE(answeredOnMain);
}

TEST_F(DesktopOpenerTest, HandsOnlyWebAddressesToTheBrowser) {
  ui::testing::Harness harness;
  DesktopOpener::installAsUrlOpener(ui::Application::shared(), DesktopOpener(opener(0).string()));
  const std::string url = "https://example.org/a?b=1&c='x';$(id)";
  EXPECT_TRUE(ui::Application::shared().openUrl(url));
  // The browser is not waited for; it has written all it writes once this holds.
  EXPECT_TRUE(harness.runUntil([&] { return logged() == "1\n[" + url + "]\n"; }, 30)) << logged();
  // Refused are other schemes, a leading dash, an address with no host, one with a space in it and
  // the empty string; each has to return false without starting the browser.
  for (const char* refused : {"file:///etc/passwd", "-h", "http://", "javascript:alert(1)",
                              "http://a b", "sms:123", ""}) {
    std::error_code ec;
    fs::remove(log_, ec);
    EXPECT_FALSE(ui::Application::shared().openUrl(refused)) << refused;
    EXPECT_FALSE(fs::exists(log_)) << refused;
  }
  EXPECT_TRUE(DesktopOpener::isWebAddress("HTTP://Example.org/"));
  ui::Application::shared().setUrlOpener(nullptr);
}

TEST_F(DesktopOpenerTest, TheBrowserIsNotWaitedForOnTheMainThreadAndItsFailureIsLogged) {
  ui::testing::Harness harness;
  support::LogCapture log;
  // A browser that fails only after the main loop has run a task: held for a wait, the main
  // loop would run it only once the browser counted as started, and its failure would go
  // unheard.
  const fs::path gate = home_.path() / "gate";
  const fs::path script = home_.path() / "browser";
  testing::writeFile(script, "#!/bin/sh\nfor i in $(seq 3000); do [ -e '" + gate.string() +
                                 "' ] && exit 3; sleep 0.01; done\n");
  fs::permissions(script, fs::perms::owner_all);
  DesktopOpener::installAsUrlOpener(ui::Application::shared(), DesktopOpener(script.string()));
  ui::mainLoopShared()->post([&] { testing::writeFile(gate, std::string("go")); });
  bool told = false;
  // The browser is still waiting for the gate, so true says only that it was started; the failure
  // comes later through the log and the callback.
  EXPECT_TRUE(ui::Application::shared().openUrl("https://example.org/", [&] { told = true; }));
  EXPECT_TRUE(harness.runUntil([&] { return log.contains("(status 3)"); }, 30));
  EXPECT_TRUE(harness.runUntil([&] { return told; }, 30)) << "the caller hears of it on main";
  ui::Application::shared().setUrlOpener(nullptr);
}

TEST_F(DesktopOpenerTest, AProgramStillRunningHasTakenTheFile) {
  const fs::path slow = home_.path() / "slow";
  testing::writeFile(slow, std::string("#!/bin/sh\nsleep 5\n"));
  fs::permissions(slow, fs::perms::owner_all);
  // The script sleeps 5 s against a limit of 0.05 s, so the wait runs out first, and that is
  // reported apart from both success and failure.
  EXPECT_EQ(DesktopOpener(slow.string()).open("/tmp", 0.05), DesktopOpener::Result::kRunning);
}

TEST_F(DesktopOpenerTest, TheMoviePlayerEndsWithTheReasonOnTheMainLoop) {
  ui::testing::Harness harness;
  const fs::path movie = home_.path() / "m o;v'ie.mp4";
  testing::writeFile(movie, std::string("movie"));
  // Every notification adds an entry, so comparing the whole vector with one reason also catches a
  // second answer that has arrived by then.
  std::vector<int> reasons;
  std::vector<bool> onMain;
  auto subscription = rt::NotificationCenter::defaultCenter().addObserver(
      MoviePlayer::kPlaybackDidFinishNotification, [&](const rt::Notification& n) {
        reasons.push_back(std::any_cast<int>(n.userInfo.at(MoviePlayer::kFinishReasonKey)));
        onMain.push_back(ui::isMainThread());
      });
  struct Case {
    int status;
    std::string file;
    int reason;
  };
  // The last case pairs a launcher that succeeds with a file that does not exist, so its error has
  // to come from the file and not from the status.
  for (const Case& c :
       {Case{0, movie.string(), MoviePlayer::kPlaybackEnded},
        Case{3, movie.string(), MoviePlayer::kPlaybackError},
        Case{0, (home_.path() / "missing.mp4").string(), MoviePlayer::kPlaybackError}}) {
    reasons.clear();
    DesktopMoviePlayer player{DesktopOpener(opener(c.status).string())};
    player.play(c.file);
    EXPECT_TRUE(reasons.empty()) << "answered from inside play()";
    ASSERT_TRUE(harness.runUntil([&] { return !reasons.empty(); })) << c.file;
    EXPECT_EQ(reasons, std::vector<int>{c.reason}) << c.status << " " << c.file;
    EXPECT_TRUE(onMain.back());
  }
  // Stopped before the program ended: no answer at all.
  reasons.clear();
  {
    DesktopMoviePlayer player{DesktopOpener(opener(0).string())};
    player.play(movie.string());
    player.stop();
    // The condition never holds, so the loop runs for the full 0.5 and a late notification has its
    // chance. The player is still alive meanwhile, so the silence is the work of stop() and not of
    // its destructor.
    harness.runUntil([] { return false; }, 0.5);
  }
  EXPECT_TRUE(reasons.empty());
}

}  // namespace
}  // namespace tw::plat
