/*
 * Runs a Python service as a child process, learns its port from the first line it prints, and
 * exchanges JSON with it over HTTP. A failed start does not throw: the constructor leaves a reason
 * in why_ and the port at 0 or below, and the destructor clears up whatever had been made by then.
 * The requests and the exported roots are built from the port, so they make sense only after a
 * good start.
 */
#include "cloud/standin/StandinProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "rt/HttpConnection.h"

extern char** environ;

namespace tw::test {
namespace {

std::filesystem::path repoRoot() {
#ifdef TW_SOURCE_ROOT
  return TW_SOURCE_ROOT;
#else
  // tests/cloud/standin/ -> the repository root.
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path();
#endif
}

}  // namespace

StandinProcess::StandinProcess() {
  const auto script = repoRoot() / "tools" / "cloud-standin" / "standin.py";
  if (access("/usr/bin/python3", X_OK) != 0 || !std::filesystem::exists(script)) {
    why_ = "no /usr/bin/python3 or no stand-in at " + script.string();
    return;
  }
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char tmpl[] = "/tmp/tw-standin-XXXXXX";
  if (!mkdtemp(tmpl)) {
    why_ = "no scratch folder";
    return;
  }
  data_ = tmpl;
  // Its output goes to a file: a closed pipe would end it at its next print.
  const std::string outText = (data_ / "stdout.txt").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, outText.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Its standard input is a pipe whose only writer is this process: when the test process ends
  // in any way, the stand-in sees the end of its input and stops (--watch-stdin).
  int input[2] = {-1, -1};
  // Close-on-exec keeps the write end out of the child, which would otherwise hold its own input
  // open and not see its end. The copy made on standard input does not carry the flag and stays
  // open.
  if (pipe2(input, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&fa, input[0], STDIN_FILENO);
    stdin_ = input[1];
  }
  const std::string scriptText = script.string(), dataText = (data_ / "service").string();
  // Port 0 lets the system pick a free one, so several test processes can run side by side.
  const char* argv[] = {
      "/usr/bin/python3", scriptText.c_str(), "--data", dataText.c_str(), "--host",
      "127.0.0.1",        "--port",           "0",      "--watch-stdin",  nullptr};
  const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The child has its own copy of the read end.
  if (input[0] >= 0) close(input[0]);
  if (rc != 0) {
    pid_ = -1;
    why_ = "cannot start the stand-in";
    return;
  }
  // Start-up, not a test's timing: look for the first line for up to 30 s.
  std::string line;
  // 1500 rounds of 20 ms make the 30 seconds. The file is opened anew in each round to see what
  // has been added.
  for (int i = 0; i < 1500; ++i) {
    std::ifstream in(outText);
    // Reaching the end of the file means the newline is not there yet. A half-written line could
    // give a cut port, such as 80 for 8012, so it is dropped and read again.
    if (std::getline(in, line) && !in.eof()) break;
    line.clear();
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has been reaped, so its id may be given to another process; -1 keeps the
      // destructor from signalling that one.
      pid_ = -1;
      why_ = "the stand-in ended at start";
      return;
    }
    usleep(20000);
  }
  const std::string prefix = "listening http://127.0.0.1:";
  // After 30 seconds without a full line the text is empty and ends here too. The child is left to
  // the destructor.
  if (line.rfind(prefix, 0) != 0) {
    why_ = "unexpected first line: " + line;
    return;
  }
  port_ = std::atoi(line.c_str() + prefix.size());
  if (port_ <= 0) why_ = "no port in: " + line;
}

StandinProcess::~StandinProcess() {
  if (stdin_ >= 0) close(stdin_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    // Waits for the child, so that no zombie stays and it no longer writes to the folder that is
    // removed next.
    waitpid(pid_, &status, 0);
  }
  if (!data_.empty()) {
    std::error_code ec;
    // The form with an error code does not throw for a file it cannot remove, which in a
    // destructor would end the program.
    std::filesystem::remove_all(data_, ec);
  }
}

nlohmann::json StandinProcess::get(const std::string& path) const {
  rt::HttpConnection::Request r;
  r.url = base() + path;
  auto res = rt::HttpConnection::perform(std::move(r));
  // With exceptions off, a body that is not JSON gives a discarded value instead of a throw.
  return nlohmann::json::parse(res.body, nullptr, false);
}

nlohmann::json StandinProcess::post(const std::string& path, const nlohmann::json& body) const {
  rt::HttpConnection::Request r;
  r.url = base() + path;
  r.method = "POST";
  r.body = body.dump();
  auto res = rt::HttpConnection::perform(std::move(r));
  return nlohmann::json::parse(res.body, nullptr, false);
}

// Replaces values already set. The picture and site roots end with a slash and the other three do
// not.
void StandinProcess::exportRoots() const {
  setenv("TARNWICK_CLOUD_LOGIN_ROOT", base().c_str(), 1);
  setenv("TARNWICK_CLOUD_PICTURE_ROOT", (base() + "/").c_str(), 1);
  setenv("TARNWICK_CLOUD_USER_INFO_ROOT", base().c_str(), 1);
  setenv("TARNWICK_CLOUD_PORTAL_ROOT", base().c_str(), 1);
  setenv("TARNWICK_CLOUD_SITE_ROOT", (base() + "/").c_str(), 1);
}

}  // namespace tw::test
