// One tarnwick-node running inside a namespace, with its standard input and output held by the
// test. Lines are collected on a thread of their own; waits have generous limits because they
// only bound a failure, they never measure speed.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tw::testing_support {

class NodeProcess {
 public:
  // Starts the node in namespace `ns` with home `home`, on interface `link` (an empty one
  // leaves the choice to the engine). `program` is the engine driver by default; `env` adds
  // NAME=value settings.
  NodeProcess(const std::string& ns, const std::string& home, const std::string& link,
              const std::vector<std::string>& args, const std::string& program = TW_NODE_PATH,
              const std::vector<std::string>& env = {});
  ~NodeProcess();  // ends the process (quit, then SIGKILL) and reaps it
  NodeProcess(const NodeProcess&) = delete;
  NodeProcess& operator=(const NodeProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void send(const std::string& command);
  // Waits until a line from `from` on satisfies `match`; the index of that line, or -1.
  int waitFor(const std::function<bool(const std::string&)>& match, size_t from = 0,
              double seconds = 15);
  int waitForPrefix(const std::string& prefix, size_t from = 0, double seconds = 15);
  // Sends "quit" and waits for the process to end; true when it ended by itself.
  bool quit(double seconds = 15);
  // Closes its standard input and waits for the process to end; true when it ended by itself.
  bool endInput(double seconds = 15);
  size_t lineCount();
  std::vector<std::string> lines();

 private:
  void readLoop();
  bool waitExit(double seconds);

  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  bool exited_ = false;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool eof_ = false;
};

}  // namespace tw::testing_support
