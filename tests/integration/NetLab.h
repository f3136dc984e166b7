// Network namespaces for one test: a bridge in a namespace of its own and one namespace per
// node, joined to the bridge by a veth pair, each with its own hardware address and a route
// for multicast. Nothing is made in the machine's own namespace beyond the namespace names,
// and everything is removed again in the destructor.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tw::testing_support {

class NetLab {
 public:
  struct Node {
    std::string ns;      // namespace name
    std::string link;    // the node's interface inside it
    std::string ip;      // its address
    std::string peerId;  // what its hardware address gives
    bool connected = false;  // has its address and route
  };

  // Why namespaces cannot be made here (not root, no ip tool, no permission), or nullopt.
  static std::optional<std::string> unavailable();

  NetLab();
  ~NetLab();
  NetLab(const NetLab&) = delete;
  NetLab& operator=(const NetLab&) = delete;

  // Adds a node namespace joined to the bridge; false (and the reason) on failure. A node that
  // is not `connected` has its link up but no address and no route until connect().
  bool addNode(std::string* error, bool connected = true);
  bool connect(size_t index);
  // Sends one datagram to the discovery group from inside node `index`'s namespace, as any
  // program on that machine could.
  bool sendToGroupFrom(size_t index, const std::string& text);
  // Runs `work` on a thread inside node `index`'s namespace; sockets it makes stay there and may
  // be used from any thread. False when the namespace could not be entered.
  bool runInside(size_t index, const std::function<void()>& work);
  const std::vector<Node>& nodes() const { return nodes_; }

  // Removes namespaces that earlier runs of these tests left behind (their process is gone).
  static void sweepLeftovers();
  // Runs a shell command, returns its exit status.
  static int run(const std::string& command);

 private:
  std::string prefix_;
  std::string bridgeNs_;
  bool bridgeMade_ = false;
  std::vector<Node> nodes_;
  std::vector<std::string> namespaces_;
};

}  // namespace tw::testing_support
