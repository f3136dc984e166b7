/*
 * Runs a program inside a namespace and exchanges lines with it over two pipes. A reader thread
 * appends each finished line to lines_ under mutex_ and wakes the waiters through changed_. Lines
 * are never removed, so an index from lineCount() or waitFor() stays valid for the object's life.
 * quit() and endInput() ask the process to end in different ways, and both leave the reaping to
 * waitExit().
 */
#include "NodeProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

namespace tw::testing_support {

NodeProcess::NodeProcess(const std::string& ns, const std::string& home, const std::string& link,
                         const std::vector<std::string>& args, const std::string& program,
                         const std::vector<std::string>& env) {
  int in[2], out[2];
  // Returning early leaves pid_ at -1 and no reader thread, which started() and the destructor
  // both allow for.
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]), close(in[1]);
    return;
  }
  std::vector<std::string> argv = {"ip", "netns", "exec", ns, "env"};
  if (link.empty()) {
    // Removes a value inherited from the test's own environment, which would otherwise make the
    // choice for the engine.
    argv.insert(argv.end(), {"-u", "TARNWICK_PEER_INTERFACE"});
  } else {
    argv.push_back("TARNWICK_PEER_INTERFACE=" + link);
  }
  argv.push_back("TARNWICK_HOME=" + home);
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = fork();
  if (pid_ == 0) {
    // The copies made by dup2 survive exec, while the original pipe ends close there. Otherwise
    // the child would hold a write end of its own input and never see it end.
    dup2(in[0], 0);
    dup2(out[1], 1);
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    execvp("ip", raw.data());
    _exit(127);
  }
  close(in[0]);
  // While the test kept this write end open, the reader would never reach end of file.
  close(out[1]);
  toChild_ = in[1];
  fromChild_ = out[0];
  // Writing to a process that has ended then returns an error instead of killing the test program.
  signal(SIGPIPE, SIG_IGN);
  reader_ = std::thread([this] { readLoop(); });
}

NodeProcess::~NodeProcess() {
  if (pid_ > 0 && !exited_) {
    if (!quit(5)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (toChild_ >= 0) close(toChild_);
  // The reader stops only at end of file, so its descriptor is closed after the join.
  if (reader_.joinable()) reader_.join();
  if (fromChild_ >= 0) close(fromChild_);
}

void NodeProcess::readLoop() {
  std::string pending;
  char buf[4096];
  while (true) {
    const ssize_t n = read(fromChild_, buf, sizeof(buf));
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    // One read can hold several lines or part of one: "ok\nfou" stores "ok" and keeps "fou" for
    // the next read.
    while ((nl = pending.find('\n')) != std::string::npos) {
      {
        std::lock_guard lock(mutex_);
        lines_.push_back(pending.substr(0, nl));
      }
      pending.erase(0, nl + 1);
      changed_.notify_all();
    }
  }
  {
    std::lock_guard lock(mutex_);
    // Lets waiters give up as soon as the output ends instead of sitting out their time limit.
    eof_ = true;
  }
  changed_.notify_all();
}

void NodeProcess::send(const std::string& command) {
  const std::string line = command + "\n";
  [[maybe_unused]] ssize_t n = write(toChild_, line.data(), line.size());
}

int NodeProcess::waitFor(const std::function<bool(const std::string&)>& match, size_t from,
                         double seconds) {
  std::unique_lock lock(mutex_);
  int found = -1;
  changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
    // Lines are checked before eof_, so a last line printed just before exit is still found.
    // `match` runs with mutex_ held and must not call lineCount() or lines() on this object.
    for (size_t i = from; i < lines_.size(); ++i) {
      if (match(lines_[i])) {
        found = static_cast<int>(i);
        return true;
      }
    }
    return eof_;
  });
  return found;
}

int NodeProcess::waitForPrefix(const std::string& prefix, size_t from, double seconds) {
  return waitFor([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, from, seconds);
}

bool NodeProcess::quit(double seconds) {
  if (pid_ <= 0 || exited_) return true;
  send("quit");
  return waitExit(seconds);
}

bool NodeProcess::endInput(double seconds) {
  if (pid_ <= 0 || exited_) return true;
  if (toChild_ >= 0) close(toChild_);
  // Keeps the destructor from closing the same descriptor number twice.
  toChild_ = -1;
  return waitExit(seconds);
}

bool NodeProcess::waitExit(double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // Once reaped, the process id may be reused, so this flag stops later waits and kills from
      // using it.
      exited_ = true;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

size_t NodeProcess::lineCount() {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

std::vector<std::string> NodeProcess::lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

}  // namespace tw::testing_support
