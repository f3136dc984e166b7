/*
 * Drives an HttpHeadReader over real Unix socket pairs and checks which connections it hands on
 * and which it closes. A test gives one end of a Pair to the started reader through add() and
 * plays the peer on the other end. A complete request head makes the reader offer the connection
 * to Taker::take, which may refuse it. The tests then look at what was taken, at held(), and at
 * whether the peer sees its socket closed.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peer/http/HttpHeadReader.h"
#include "peer/http/HttpServerConnection.h"
#include "peer/http/SocketHttpTransport.h"

namespace tw {
namespace {

// Collects what the reader hands over; `room` decides whether it is taken.
class Taker {
 public:
  // Atomic because the test flips it while the reader may be calling take() from another thread.
  std::atomic<bool> room{true};

  bool take(const std::shared_ptr<HttpServerConnection>& c) {
    // A refusal leaves the list alone and wakes nobody; the connection stays counted in the
    // reader's held().
    if (!room.load()) return false;
    std::lock_guard lock(mutex_);
    taken_.push_back(c);
    cv_.notify_all();
    return true;
  }
  // The limit only keeps a broken reader from hanging the test.
  bool waitFor(size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return taken_.size() >= n; });
  }
  std::vector<std::shared_ptr<HttpServerConnection>> taken() {
    std::lock_guard lock(mutex_);
    return taken_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<HttpServerConnection>> taken_;
};

// One end of a socket pair held by the reader, the other by the test as the peer.
struct Pair {
  int peer = -1;
  std::shared_ptr<HttpServerConnection> connection;
  int fd = -1;

  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    peer = fds[0];
    fd = fds[1];
    connection = std::make_shared<HttpServerConnection>(std::make_unique<SocketHttpTransport>(fd));
  }
  ~Pair() {
    // Closes the test's end alone: fd was given to the transport, and closing it here too could
    // hit a descriptor number already in use again.
    if (peer >= 0) ::close(peer);
  }
  void send(const std::string& bytes) const {
    EXPECT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // True when the reader closed its end within a bounding limit.
  bool closedByReader() const {
    pollfd p{peer, POLLIN, 0};
    char byte;
    if (::poll(&p, 1, 10000) != 1) return false;
    // Zero is an orderly end; ECONNRESET is what a Unix socket reports when the other end closed
    // with our bytes still unread. A real byte (n == 1) counts as not closed.
    const ssize_t n = ::recv(peer, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }
};

struct HeadCase {
  const char* name;
  std::vector<std::string> pieces;
  bool closeAfter;  // the peer ends its side after the pieces
  bool handedOver;
};

class HttpHeadReaderCases : public ::testing::TestWithParam<HeadCase> {};

TEST_P(HttpHeadReaderCases, HandsOverWholeHeadsAndClosesTheRest) {
  const HeadCase& c = GetParam();
  Taker taker;
  HttpHeadReader reader(30, 16, [&](const auto& conn) { return taker.take(conn); });
  ASSERT_TRUE(reader.start());
  Pair pair;
  reader.add(pair.connection, pair.fd);
  // Gathers the pieces for comparison with takeReceived(), so bytes read past the head, such as
  // "body" in InPieces, must survive the handover.
  std::string sent;
  for (const auto& piece : c.pieces) {
    pair.send(piece);
    sent += piece;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // separate reads
  }
  // Ends one direction only: the reader sees end of input, while this end can still observe the
  // reader's close.
  if (c.closeAfter) ::shutdown(pair.peer, SHUT_WR);
  if (c.handedOver) {
    ASSERT_TRUE(taker.waitFor(1));
    EXPECT_EQ(taker.taken()[0]->takeReceived(), sent);
    EXPECT_EQ(reader.held(), 0u);
  } else {
    // Waiting for the close comes first; otherwise the list could be empty just because the reader
    // had not looked yet.
    EXPECT_TRUE(pair.closedByReader());
    EXPECT_TRUE(taker.taken().empty());
    EXPECT_EQ(reader.held(), 0u);
  }
  reader.stop();
}

// InPieces splits both the word HTTP and the closing line breaks across reads. TooLong sends 5 +
// 8200 = 8205 bytes with no blank line and is closed although the peer keeps its side open.
INSTANTIATE_TEST_SUITE_P(
    Heads, HttpHeadReaderCases,
    ::testing::Values(
        HeadCase{"InPieces", {"GET /a HT", "TP/1.1\r\nHost: x\r", "\n\r\nbody"}, false, true},
        HeadCase{"BareLineFeeds", {"GET /a HTTP/1.0\n\n"}, false, true},
        HeadCase{"ControlByte", {"GET /a\tb HTTP/1.1\r\n\r\n"}, false, false},
        HeadCase{"TooLong", {"GET /" + std::string(8200, 'a')}, false, false},
        HeadCase{"EndsBeforeTheHead", {"GET / HTTP/1.1\r\n"}, true, false},
        HeadCase{"NothingSent", {}, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpHeadReaderTest, AWholeHeadWaitsForRoomThenGoesOn) {
  Taker taker;
  taker.room = false;
  HttpHeadReader reader(30, 16, [&](const auto& conn) { return taker.take(conn); });
  ASSERT_TRUE(reader.start());
  Pair pair;
  reader.add(pair.connection, pair.fd);
  pair.send("GET / HTTP/1.1\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(reader.held(), 1u);
  taker.room = true;
  // The peer sends nothing more, so this call is what prompts a second offer.
  reader.roomAvailable();
  ASSERT_TRUE(taker.waitFor(1));
  EXPECT_EQ(reader.held(), 0u);
}

TEST(HttpHeadReaderTest, StopClosesEveryConnectionStillHeld) {
  Taker taker;
  taker.room = false;
  HttpHeadReader reader(30, 16, [&](const auto& conn) { return taker.take(conn); });
  ASSERT_TRUE(reader.start());
  // Two states that stop() must clear: no bytes received, and a whole head that was refused.
  Pair silent, waiting;
  reader.add(silent.connection, silent.fd);
  reader.add(waiting.connection, waiting.fd);
  waiting.send("GET / HTTP/1.1\r\n\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  reader.stop();
  EXPECT_TRUE(silent.closedByReader());
  EXPECT_TRUE(waiting.closedByReader());
  EXPECT_EQ(reader.held(), 0u);
  // Added after the stop: closed at once.
  Pair late;
  reader.add(late.connection, late.fd);
  EXPECT_TRUE(late.closedByReader());
}

}  // namespace
}  // namespace tw
