/*
 * Builds a small network out of shell calls to the ip tool. The first addNode() makes the bridge,
 * and each call then wires one more namespace to it; connect() adds the address and route that let
 * the node send. namespaces_ records a namespace as soon as it exists, so the destructor can
 * delete it even if a later step fails, while nodes_ takes a node only once its link is up.
 * runInside() enters a namespace on a short-lived thread, and sendToGroupFrom() is built on it.
 */
#include "NetLab.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

namespace tw::testing_support {

namespace {
constexpr const char* kPrefix = "twlab-";
}  // namespace

int NetLab::run(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  // A shell that could not be run or was ended by a signal gives -1, so comparing with 0 covers
  // every failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<std::string> NetLab::unavailable() {
  if (geteuid() != 0) return "needs root to make network namespaces";
  if (run("ip -V") != 0) return "needs the ip tool (iproute2)";
  const std::string probe = "twprobe" + std::to_string(getpid());
  // Being root is not enough in some containers, so a namespace is really made and deleted again.
  if (run("ip netns add " + probe) != 0) return "cannot make network namespaces here";
  run("ip netns del " + probe);
  return std::nullopt;
}

NetLab::NetLab() {
  std::random_device random;
  char tag[16];
  // Process 4242 with tag 0a3f gives "twlab-4242-0a3f-", and its first node "twlab-4242-0a3f-n1".
  // sweepLeftovers() relies on the process id coming right after kPrefix.
  std::snprintf(tag, sizeof(tag), "%04x", static_cast<unsigned>(random() & 0xffff));
  // Unique per run: the process id and a random tag.
  prefix_ = std::string(kPrefix) + std::to_string(getpid()) + "-" + tag + "-";
  bridgeNs_ = prefix_ + "br";
  sweepLeftovers();
}

void NetLab::sweepLeftovers() {
  FILE* list = popen("ip netns list 2>/dev/null", "r");
  if (list == nullptr) return;
  char line[512];
  std::vector<std::string> stale;
  while (std::fgets(line, sizeof(line), list) != nullptr) {
    std::string name(line);
    // The ip tool may print an id after the name, so the line is cut at the first space.
    name = name.substr(0, name.find_first_of(" \n"));
    if (name.rfind(kPrefix, 0) != 0) continue;
    const long pid = std::strtol(name.c_str() + std::strlen(kPrefix), nullptr, 10);
    // Signal 0 only asks whether the process exists. Only ESRCH means it is gone; a permission
    // error means it is alive under another user. The check for a positive number matters because
    // kill() treats 0 and negative values as process groups.
    if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) stale.push_back(name);
  }
  pclose(list);
  for (const std::string& name : stale) run("ip netns del " + name);
}

NetLab::~NetLab() {
  // Deleting a namespace removes the veth ends inside it.
  for (const std::string& ns : namespaces_) run("ip netns del " + ns);
}

bool NetLab::connect(size_t index) {
  if (index >= nodes_.size()) return false;
  Node& node = nodes_[index];
  const std::string n = "ip -n " + node.ns + " ";
  // Call this once per node: adding the same address again fails and would set connected to false.
  // The multicast route is needed because the namespace has no default route to carry group
  // traffic.
  node.connected = run(n + "addr add " + node.ip + "/24 dev " + node.link) == 0 &&
                   run(n + "route add 224.0.0.0/4 dev " + node.link) == 0;
  return node.connected;
}

bool NetLab::runInside(size_t index, const std::function<void()>& work) {
  if (index >= nodes_.size()) return false;
  bool entered = false;
  // The network namespace belongs to a thread, so a thread of its own enters it.
  std::thread inside([&] {
    const int nsFd = open(("/run/netns/" + nodes_[index].ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (nsFd < 0) return;
    entered = setns(nsFd, CLONE_NEWNET) == 0;
    // The thread stays in the namespace after the descriptor is closed.
    close(nsFd);
    if (entered) work();
  });
  // Joining before the return keeps the references captured by `work` valid and makes `entered`
  // readable here. An exception leaving `work` would end the whole test program.
  inside.join();
  return entered;
}

bool NetLab::sendToGroupFrom(size_t index, const std::string& text) {
  bool sent = false;
  runInside(index, [&] {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(2012);
    inet_pton(AF_INET, "239.255.255.250", &to.sin_addr);
    sent = sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) ==
           static_cast<ssize_t>(text.size());
    close(fd);
  });
  return sent;
}

bool NetLab::addNode(std::string* error, bool connected) {
  auto fail = [&](const std::string& what) {
    *error = "could not " + what;
    return false;
  };
  if (!bridgeMade_) {
    if (run("ip netns add " + bridgeNs_) != 0) return fail("add the bridge namespace");
    namespaces_.push_back(bridgeNs_);
    if (run("ip -n " + bridgeNs_ + " link add br0 type bridge") != 0 ||
        run("ip -n " + bridgeNs_ + " link set br0 up") != 0) {
      return fail("make the bridge");
    }
    bridgeMade_ = true;
  }
  const size_t index = nodes_.size() + 1;
  Node node;
  node.ns = prefix_ + "n" + std::to_string(index);
  node.link = "eth0";
  node.ip = "10.231.0." + std::to_string(index);
  char mac[32];
  std::snprintf(mac, sizeof(mac), "02:00:00:00:00:%02zx", index);
  char id[16];
  std::snprintf(id, sizeof(id), "0200000000%02zx", index);
  node.peerId = id;
  if (run("ip netns add " + node.ns) != 0) return fail("add " + node.ns);
  namespaces_.push_back(node.ns);
  const std::string side = "v" + std::to_string(index);
  const std::string n = "ip -n " + node.ns + " ";
  const std::string b = "ip -n " + bridgeNs_ + " ";
  // Both ends are created straight inside their namespaces. Every node can call its end eth0, but
  // the bridge ends share one namespace and need numbered names.
  if (run("ip link add eth0 netns " + node.ns + " type veth peer name " + side + " netns " +
          bridgeNs_) != 0) {
    return fail("make the veth pair of " + node.ns);
  }
  if (run(b + "link set " + side + " master br0") != 0 ||
      run(b + "link set " + side + " up") != 0 || run(n + "link set lo up") != 0 ||
      run(n + "link set eth0 address " + mac) != 0 || run(n + "link set eth0 up") != 0) {
    return fail("set up " + node.ns);
  }
  // Added before connecting because connect() looks the node up by index; if that fails, the node
  // stays listed as not connected.
  nodes_.push_back(node);
  if (connected && !connect(nodes_.size() - 1)) return fail("connect " + node.ns);
  return true;
}

}  // namespace tw::testing_support
