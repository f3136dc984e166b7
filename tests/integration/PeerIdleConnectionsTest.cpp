// A hostile host on the LAN opens hundreds of connections to an engine's HTTP server and sends
// nothing, or a byte a second, reconnecting whenever the engine ends one; the engine still
// answers another peer's card request promptly.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "EngineFixture.h"

namespace tw {
namespace {

using testing_support::EngineFixture;
using testing_support::NetLab;

constexpr size_t kConnections = 300;

// Keeps kConnections open to ip:2146 from inside its namespace until stopped: every other one
// trickles a request head one byte a second, the rest stay silent, and an ended one is opened
// again at once.
class ConnectionHog {
 public:
  ConnectionHog(NetLab& lab, size_t index, std::string ip) : ip_(std::move(ip)) {
    thread_ = std::thread([this, &lab, index] { lab.runInside(index, [this] { run(); }); });
  }
  ~ConnectionHog() {
    stop_ = true;
    thread_.join();
  }
  size_t open() const { return open_.load(); }
  size_t reopened() const { return reopened_.load(); }

 private:
  int connectOne() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(2146);
    inet_pton(AF_INET, ip_.c_str(), &to.sin_addr);
    ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return fd;
  }

  static bool endedByServer(int fd) {
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
                      errno != ENOTCONN);
  }

  void run() {
    std::vector<int> fds;
    for (size_t i = 0; i < kConnections; ++i) fds.push_back(connectOne());
    open_ = fds.size();
    const std::string head = "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n";
    for (size_t tick = 0; !stop_.load(); ++tick) {
      for (size_t i = 0; i < fds.size(); ++i) {
        if (endedByServer(fds[i])) {
          ::close(fds[i]);
          fds[i] = connectOne();
          ++reopened_;
          continue;
        }
        if (i % 2 == 0) {
          const char byte = head[tick % head.size()];
          ::send(fds[i], &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
      }
      for (int t = 0; t < 10 && !stop_.load(); ++t)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (int fd : fds) ::close(fd);
  }

  const std::string ip_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> open_{0};
  std::atomic<size_t> reopened_{0};
  std::thread thread_;
};

class PeerIdleConnections : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    if (IsSkipped()) return;
    // Two engines and a third host that runs none.
    ASSERT_TRUE(addNodes(3));
    ASSERT_TRUE(start(0, "Ann"));
    ASSERT_TRUE(start(1, "Bob"));
  }

  // Bob asks Ann for her card; true when it comes within `seconds`. The limit is far below
  // the minute a server kept deaf by idle connections would take; it measures no speed.
  bool bobGetsAnnsCard(double seconds) {
    const auto& ann = net(0);
    const size_t from = node(1).lineCount();
    node(1).send("card " + ann.ip);
    const int at = node(1).waitFor(
        [](const std::string& l) {
          return l.rfind("card ", 0) == 0 || l.rfind("error card", 0) == 0;
        },
        from, seconds);
    return at >= 0 && node(1).lines()[static_cast<size_t>(at)] ==
                          "card " + ann.peerId + " " + ann.ip + " 2146 25 Ann";
  }
};

TEST_F(PeerIdleConnections, CardRequestsAreAnsweredWhileAHostHogsConnections) {
  ASSERT_TRUE(bobGetsAnnsCard(15));
  ConnectionHog hog(*lab_, 2, net(0).ip);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (hog.open() < kConnections && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(hog.open(), kConnections);
  // Rounds over some ten seconds, past the engine's limit for a request head, while the host
  // opens again every connection the engine ends.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    EXPECT_TRUE(bobGetsAnnsCard(10));
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  EXPECT_GT(hog.reopened(), 0u) << "connections without a whole head were never ended";
  EXPECT_GE(node(0).waitForPrefix("asked " + net(1).peerId), 0);
}

}  // namespace
}  // namespace tw
