#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "peer/http/HttpRequest.h"
#include "peer/http/HttpRequestLoop.h"
#include "peer/http/HttpResponse.h"
#include "peer/http/HttpServerCallbacks.h"
#include "peer/http/HttpServerConnection.h"
#include "peer/http/LoopbackClient.h"
#include "peer/http/WebServer.h"

namespace tw {
namespace {

using test::LoopbackClient;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kOk = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

// Answers every GET at once and records every POST body it is handed.
class AnsweringCallbacks : public HttpServerCallbacks {
 public:
  void onGetHead(const std::shared_ptr<HttpServerConnection>& c) override {
    if (c->claimAnswer()) c->write(kOk);
    c->finish();
  }
  void onPostData(const std::shared_ptr<HttpServerConnection>&, const char* data,
                  size_t length) override {
    std::lock_guard lock(mutex_);
    body_.append(data, length);
  }
  void onPostFinished(const std::shared_ptr<HttpServerConnection>& c) override { onGetHead(c); }
  std::string body() const {
    std::lock_guard lock(mutex_);
    return body_;
  }

 private:
  mutable std::mutex mutex_;
  std::string body_;
};

// A connection that is opened and then left alone; the connect is not waited for, so a server
// that stopped accepting cannot hang the test here.
class SilentClient {
 public:
  explicit SilentClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  ~SilentClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentClient(const SilentClient&) = delete;
  SilentClient& operator=(const SilentClient&) = delete;

  // Sends one byte if the socket takes it; a refusal is not this client's concern.
  void trickle(char byte) { ::send(fd_, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT); }
  // True when the server ends the connection within `seconds` (the limit only bounds a failure).
  bool endedWithin(double seconds) {
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    char buffer[256];
    while (Clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
    return false;
  }

 private:
  int fd_ = -1;
};

int millisLeft(Clock::time_point deadline) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<int64_t>(0, ms.count()));
}

// Everything the server sends until it closes; "" when the deadline comes first.
std::string readUntilClosed(int fd, Clock::time_point deadline) {
  std::string answer;
  char buffer[4096];
  for (;;) {
    pollfd r{fd, POLLIN, 0};
    if (::poll(&r, 1, millisLeft(deadline)) <= 0) return "";
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return answer;
    answer.append(buffer, static_cast<size_t>(n));
  }
}

// One request with one limit over connect, send and the whole answer; "" when it ran out. The
// limit bounds a failure (a server kept deaf for a minute), it does not measure speed.
std::string exchangeWithin(uint16_t port, std::string_view request, double seconds) {
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(seconds));
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  std::string answer;
  pollfd w{fd, POLLOUT, 0};
  if (::poll(&w, 1, millisLeft(deadline)) == 1 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    answer = readUntilClosed(fd, deadline);
  }
  ::close(fd);
  return answer;
}

WebServerOptions loopbackOptions() {
  WebServerOptions options;
  options.bindAddress = "127.0.0.1";
  options.port = 0;
  return options;
}

class IdleConnectionsTest : public ::testing::TestWithParam<int> {};

// Connections that send nothing, or their head one byte a second, hold no worker: a request of
// another peer is answered while they are all open.
TEST_P(IdleConnectionsTest, OtherRequestsAreAnsweredWhileTheyAreOpen) {
  AnsweringCallbacks callbacks;
  WebServer server(loopbackOptions());
  server.setCallbacks(&callbacks);
  ASSERT_TRUE(server.start());
  const int count = GetParam();
  std::vector<std::unique_ptr<SilentClient>> idle, trickling;
  for (int i = 0; i < count; ++i) {
    (i % 2 ? idle : trickling).push_back(std::make_unique<SilentClient>(server.boundPort()));
  }
  std::atomic<bool> done{false};
  std::thread trickler([&] {
    const std::string head = "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n";
    for (size_t i = 0; !done.load(); ++i) {
      for (auto& c : trickling) c->trickle(head[i % head.size()]);
      for (int t = 0; t < 10 && !done.load(); ++t)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(exchangeWithin(server.boundPort(), "GET /card HTTP/1.1\r\n\r\n", 10), kOk);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the tricklers send on meanwhile
  }
  EXPECT_LT(server.workerCount(), static_cast<size_t>(count) / 2);
  done = true;
  trickler.join();
  server.stop();
}

INSTANTIATE_TEST_SUITE_P(Counts, IdleConnectionsTest, ::testing::Values(100, 300));

TEST(WebServerHeadLimitTest, AHeadNotCompleteInTimeEndsItsConnection) {
  AnsweringCallbacks callbacks;
  WebServerOptions options = loopbackOptions();
  options.headTimeout = 0.5;
  WebServer server(options);
  server.setCallbacks(&callbacks);
  ASSERT_TRUE(server.start());
  SilentClient silent(server.boundPort());
  SilentClient trickling(server.boundPort());
  // Bytes that keep coming do not stretch the limit: it counts from the connect.
  std::thread trickler([&] {
    for (char c : std::string("GET /slowly HTTP/1.1")) {
      trickling.trickle(c);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  EXPECT_TRUE(silent.endedWithin(10));
  EXPECT_TRUE(trickling.endedWithin(10));
  trickler.join();
  EXPECT_EQ(server.openConnections(), 0u);
  EXPECT_EQ(server.workerCount(), 0u);
}

TEST(WebServerHeadLimitTest, ABodyKeepsTheLongerSilenceLimit) {
  AnsweringCallbacks callbacks;
  WebServerOptions options = loopbackOptions();
  options.headTimeout = 0.3;
  WebServer server(options);
  server.setCallbacks(&callbacks);
  ASSERT_TRUE(server.start());
  LoopbackClient client(server.boundPort());
  client.send("POST /a HTTP/1.1\r\nContent-Length: 4\r\n\r\nab");
  // A pause well past the head limit, inside the body.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  client.send("cd");
  EXPECT_EQ(client.readAll(), kOk);
  EXPECT_EQ(callbacks.body(), "abcd");
}

TEST(WebServerHeadLimitTest, WhenTooManyWaitTheOldestGoesAndNewcomersAreServed) {
  AnsweringCallbacks callbacks;
  WebServerOptions options = loopbackOptions();
  options.maxWaitingHeads = 4;
  WebServer server(options);
  server.setCallbacks(&callbacks);
  ASSERT_TRUE(server.start());
  std::vector<std::unique_ptr<SilentClient>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<SilentClient>(server.boundPort()));
    // In order, so the first is the oldest.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (server.openConnections() < static_cast<size_t>(i + 1) && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(exchangeWithin(server.boundPort(), "GET /card HTTP/1.1\r\n\r\n", 10), kOk);
  EXPECT_TRUE(idle[0]->endedWithin(10));
  EXPECT_FALSE(idle[3]->endedWithin(0.2));
}

// A host that sends whole heads and then its bodies a byte now and then keeps the longer
// silence limit on each, but holds only its share of the workers: another host is answered.
TEST(WebServerHeadLimitTest, ABodyTrickledByOneHostHoldsOnlyItsShareOfTheWorkers) {
  AnsweringCallbacks callbacks;
  WebServer server(loopbackOptions());
  server.setCallbacks(&callbacks);
  ASSERT_TRUE(server.start());
  const WebServerOptions defaults;
  std::vector<std::unique_ptr<LoopbackClient>> slow;
  for (size_t i = 0; i < defaults.maxThreads + 30; ++i) {
    slow.push_back(std::make_unique<LoopbackClient>(server.boundPort(), "127.0.0.2"));
    slow.back()->send("POST /cmd HTTP/1.1\r\nContent-Length: 1000\r\n\r\nx");
  }
  EXPECT_EQ(exchangeWithin(server.boundPort(), "GET /card HTTP/1.1\r\n\r\n", 10), kOk);
  EXPECT_LE(server.workerCount(), defaults.maxBusyPerAddress + 1);
}

// Answers every POST as the file receiver does, asking to keep the connection, and keeps the
// requests it answered.
class KeepingCallbacks : public HttpServerCallbacks {
 public:
  void onPostData(const std::shared_ptr<HttpServerConnection>&, const char* data,
                  size_t length) override {
    std::lock_guard lock(mutex_);
    body_.append(data, length);
  }
  void onPostFinished(const std::shared_ptr<HttpServerConnection>& c) override {
    auto request = std::make_shared<HttpRequest>(c);
    HttpResponse answer(request);
    answer.setStatusCodeWithMessage(200, "OK");
    answer.setKeepAlive(true);
    answer.response();
    std::lock_guard lock(mutex_);
    answered_.push_back(std::move(request));
  }
  std::string body() const {
    std::lock_guard lock(mutex_);
    return body_;
  }
  std::shared_ptr<HttpRequest> answered(size_t i) const {
    std::lock_guard lock(mutex_);
    return i < answered_.size() ? answered_[i] : nullptr;
  }

 private:
  mutable std::mutex mutex_;
  std::string body_;
  std::vector<std::shared_ptr<HttpRequest>> answered_;
};

constexpr std::string_view kKept =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: keep-alive\r\n"
    "Content-Length: 0\r\n\r\n";
constexpr std::string_view kClosing =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n";

std::string post(std::string_view body, std::string_view version = "HTTP/1.1",
                 std::string_view fields = "") {
  std::string r = "POST /f " + std::string(version) + "\r\n" + std::string(fields) +
                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  return r.append(body);
}

// Reads exactly `size` bytes, or what came before the server closed or went quiet.
std::string readSome(int fd, size_t size, int limitMillis = 10000) {
  std::string out;
  char buffer[4096];
  while (out.size() < size) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, limitMillis) <= 0) break;
    ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, size - out.size()), 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

int clientFd(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, std::string_view bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool endsWithin(int fd, double seconds) {
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(seconds));
  char buffer[256];
  while (Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, millisLeft(deadline)) <= 0) continue;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
  return false;
}

// A server whose callbacks answer as the file receiver does, asking to keep each connection.
class WebServerKeepAliveTest : public ::testing::Test {
 protected:
  WebServer& startServer(const WebServerOptions& options = loopbackOptions()) {
    server_ = std::make_unique<WebServer>(options);
    server_->setCallbacks(&callbacks);
    EXPECT_TRUE(server_->start());
    return *server_;
  }

  KeepingCallbacks callbacks;

 private:
  std::unique_ptr<WebServer> server_;
};

// Requests that come one after another on one connection are each answered on it: at once,
// after a pause that sends the connection back to the head reader, and an answer still held
// for an earlier request can no longer reach a later one.
TEST_F(WebServerKeepAliveTest, OneConnectionCarriesRequestsInTurn) {
  WebServer& server = startServer();
  ASSERT_TRUE(server.isRunning());
  int fd = clientFd(server.boundPort());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sendAll(fd, post("one")));
  EXPECT_EQ(readSome(fd, kKept.size()), kKept);
  ASSERT_TRUE(sendAll(fd, post("two")));
  EXPECT_EQ(readSome(fd, kKept.size()), kKept);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the worker's wait
  ASSERT_TRUE(sendAll(fd, post("three")));
  EXPECT_EQ(readSome(fd, kKept.size()), kKept);
  EXPECT_EQ(callbacks.body(), "onetwothree");
  EXPECT_EQ(server.acceptAttempts(), 1u);

  auto first = callbacks.answered(0);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(first->response(400, "Late"));
  EXPECT_FALSE(first->connection()->claimAnswer(first->exchange()));
  HttpServerConnection& connection = *first->connection();
  connection.finish(first->exchange());  // a late finish of the first request
  ASSERT_TRUE(sendAll(fd, post("four")));
  EXPECT_EQ(readSome(fd, kKept.size()), kKept);
  ::close(fd);
}

// A peer that does not allow it gets an answer that closes, and the connection ends.
TEST_F(WebServerKeepAliveTest, PeersThatDoNotAllowItAreAnsweredAndClosed) {
  struct Case {
    const char* name;
    std::string request;
  };
  const Case cases[] = {
      {"HTTP/1.0", post("x", "HTTP/1.0")},
      {"HTTP/1.0 asking to keep", post("x", "HTTP/1.0", "Connection: keep-alive\r\n")},
      {"close", post("x", "HTTP/1.1", "Connection: close\r\n")},
      {"close among options", post("x", "HTTP/1.1", "connection: TE, Close\r\n")},
      // Bytes past the announced length may be a request of their own, or garbage.
      {"more than announced", post("x") + "yz"},
  };
  WebServer& server = startServer();
  ASSERT_TRUE(server.isRunning());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exchangeWithin(server.boundPort(), c.request, 10), kClosing);
  }
}

// Kept connections end as new ones do: one left idle after its answer, one whose next head
// trickles in, one whose next body is shorter than it says; a peer that closes after its
// answer leaves nothing open.
TEST_F(WebServerKeepAliveTest, KeptConnectionsEndUnderTheServersLimits) {
  WebServerOptions options = loopbackOptions();
  options.headTimeout = 0.3;
  options.readTimeout = 0.5;
  WebServer& server = startServer(options);
  ASSERT_TRUE(server.isRunning());
  int idle = clientFd(server.boundPort());
  int trickling = clientFd(server.boundPort());
  int lying = clientFd(server.boundPort());
  int leaving = clientFd(server.boundPort());
  for (int fd : {idle, trickling, lying, leaving}) {
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, post("a")));
    ASSERT_EQ(readSome(fd, kKept.size()), kKept);
  }
  ::close(leaving);
  std::thread trickler([&] {
    for (char c : std::string("POST /slowly HTTP/1.1\r\n")) {
      if (!sendAll(trickling, std::string_view(&c, 1))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  ASSERT_TRUE(sendAll(lying, "POST /f HTTP/1.1\r\nContent-Length: 10\r\n\r\nabcd"));
  EXPECT_TRUE(endsWithin(idle, 10));
  EXPECT_TRUE(endsWithin(trickling, 10));
  // The short body is answered once its silence limit ran out, and the answer closes.
  EXPECT_EQ(readUntilClosed(lying, Clock::now() + std::chrono::seconds(10)), kClosing);
  trickler.join();
  for (int fd : {idle, trickling, lying}) ::close(fd);
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (server.openConnections() > 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(server.openConnections(), 0u);
}

// A connection carries a bounded number of requests: the last is answered with a close.
TEST_F(WebServerKeepAliveTest, TheLastRequestAConnectionMayCarryIsAnsweredWithAClose) {
  WebServer& server = startServer();
  ASSERT_TRUE(server.isRunning());
  int fd = clientFd(server.boundPort());
  ASSERT_GE(fd, 0);
  for (uint64_t i = 1; i < HttpRequestLoop::kMaxRequestsPerConnection; ++i) {
    ASSERT_TRUE(sendAll(fd, post("x")));
    ASSERT_EQ(readSome(fd, kKept.size()), kKept) << i;
  }
  ASSERT_TRUE(sendAll(fd, post("x")));
  EXPECT_EQ(readUntilClosed(fd, Clock::now() + std::chrono::seconds(10)), kClosing);
  ::close(fd);
  EXPECT_EQ(server.acceptAttempts(), 1u);
}

// Lowers the soft descriptor limit so that only a few more can be opened, and fills those; the
// destructor frees them and puts the limit back.
class DescriptorsExhausted {
 public:
  DescriptorsExhausted() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    int probe = ::dup(0);
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(probe) + 8;
    ::close(probe);
    setrlimit(RLIMIT_NOFILE, &low);
    for (;;) {
      int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      held_.push_back(fd);
    }
  }
  ~DescriptorsExhausted() { release(); }
  void release() {
    for (int fd : held_) ::close(fd);
    held_.clear();
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  bool exhausted() const {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd < 0 && errno == EMFILE;
  }

 private:
  rlimit saved_{};
  std::vector<int> held_;
};

TEST(WebServerDescriptorTest, AcceptBacksOffWhileDescriptorsRunOutAndRecovers) {
  AnsweringCallbacks callbacks;
  WebServer server(loopbackOptions());
  server.setCallbacks(&callbacks);
  ASSERT_TRUE(server.start());
  // The client's own socket is made before the descriptors run out.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  DescriptorsExhausted exhausted;
  ASSERT_TRUE(exhausted.exhausted());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server.boundPort());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The kernel completes the connect; the server cannot take it yet.
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string request = "GET /card HTTP/1.1\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  const uint64_t before = server.acceptAttempts();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const uint64_t during = server.acceptAttempts() - before;
  EXPECT_GE(during, 1u);
  // A loop that retries at once makes hundreds of thousands of attempts in that second.
  EXPECT_LE(during, 20u);
  exhausted.release();
  std::string answer = readUntilClosed(fd, Clock::now() + std::chrono::seconds(10));
  ::close(fd);
  EXPECT_EQ(answer, kOk);
}

}  // namespace
}  // namespace tw
