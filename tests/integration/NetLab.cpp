#include "NetLab.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>

namespace tw::testing_support {

int NetLab::run(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::optional<std::string> NetLab::unavailable() {
  if (geteuid() != 0) return "needs root to make network namespaces";
  if (run("ip -V") != 0) return "needs the ip tool (iproute2)";
  const std::string probe = "twprobe" + std::to_string(getpid());
  if (run("ip netns add " + probe) != 0) return "cannot make network namespaces here";
  run("ip netns del " + probe);
  return std::nullopt;
}

NetLab::NetLab() {
  std::random_device random;
  char tag[16];
  std::snprintf(tag, sizeof(tag), "%04x", static_cast<unsigned>(random() & 0xffff));
  // Unique per run: the process id and a random tag.
  prefix_ = "tw" + std::to_string(getpid() % 100000) + tag;
  bridgeNs_ = prefix_ + "br";
}

NetLab::~NetLab() {
  // Deleting a namespace removes the veth ends inside it.
  for (const std::string& ns : namespaces_) run("ip netns del " + ns);
}

bool NetLab::addNode(std::string* error) {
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
  if (run("ip link add eth0 netns " + node.ns + " type veth peer name " + side + " netns " +
          bridgeNs_) != 0) {
    return fail("make the veth pair of " + node.ns);
  }
  if (run(b + "link set " + side + " master br0") != 0 ||
      run(b + "link set " + side + " up") != 0 || run(n + "link set lo up") != 0 ||
      run(n + "link set eth0 address " + mac) != 0 ||
      run(n + "addr add " + node.ip + "/24 dev eth0") != 0 || run(n + "link set eth0 up") != 0 ||
      run(n + "route add 224.0.0.0/4 dev eth0") != 0) {
    return fail("set up " + node.ns);
  }
  nodes_.push_back(node);
  return true;
}

}  // namespace tw::testing_support
