// The set-up every engine test shares: a NetLab of the test's own, a scratch folder for the
// nodes' homes and files, and tarnwick-node processes in the lab's namespaces, ended before
// their namespaces go. Also the driver's answers the tests read: peer lists, tasks, histories.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "NetLab.h"
#include "NodeProcess.h"

namespace tw::testing_support {

// One "file" line of the driver's task listing.
struct TaskFile {
  int type = 0, status = 0, error = 0;
  uint64_t progress = 0, size = 0;
  std::string name, local;
};

// How EngineFixture::start starts a node.
struct NodeOptions {
  std::vector<std::string> args;  // besides the nick name
  bool connected = true;          // for the namespaces added on the way
  bool engineChoosesInterface = false;
};

class EngineFixture : public ::testing::Test {
 protected:
  // Skips without namespaces; makes the lab and an empty scratch folder.
  void SetUp() override;
  // Ends the nodes, then removes the namespaces and the scratch folder.
  void TearDown() override;

  // Adds namespaces until there are `count`; false (and a failure) when one cannot be made.
  [[nodiscard]] bool addNodes(size_t count, bool connected = true);
  // Starts tarnwick-node in namespace `i` (added, with those before it, when missing) on
  // home(i), and waits for its ready line, which names its address once it has one; false
  // (and a failure) when it does not come.
  [[nodiscard]] bool start(size_t i, const std::string& nick, const NodeOptions& options = {});
  // Waits until each of the first `count` nodes has found each other one.
  [[nodiscard]] bool allFound(size_t count);

  const std::filesystem::path& scratch() const { return scratch_; }
  std::filesystem::path home(size_t i) const { return scratch_ / ("node" + std::to_string(i)); }
  const NetLab::Node& net(size_t i) const { return lab_->nodes()[i]; }
  const std::string& peer(size_t i) const { return net(i).peerId; }
  NodeProcess& node(size_t i) { return *nodes_[i]; }

  // The line of `command`'s answer that starts with `prefix`, from now on; -1 when none came.
  int ask(size_t who, const std::string& command, const std::string& prefix);
  // The "peer" lines of one list command.
  std::vector<std::string> list(size_t who);
  // The files of `who`'s task with node `of`.
  std::vector<TaskFile> task(size_t who, size_t of);
  // Asks until every file of the task has ended, or `seconds` have passed.
  std::vector<TaskFile> settled(size_t who, size_t of, size_t count, double seconds = 15);
  // Writes a file to send into the scratch folder's outbox; its path.
  std::string outbox(const std::string& name, const std::string& bytes);
  static std::string contents(const std::string& path);
  // "<name> <status>" of each file the engine on `home` saved in its history, in order.
  static std::vector<std::string> savedHistory(const std::filesystem::path& home);

  std::unique_ptr<NetLab> lab_;
  std::vector<std::unique_ptr<NodeProcess>> nodes_;

 private:
  std::filesystem::path scratch_;
};

}  // namespace tw::testing_support
