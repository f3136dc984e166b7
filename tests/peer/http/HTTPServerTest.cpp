/*
 * Runs a real HTTPServer on a loopback port and compares the exact bytes a client gets with what
 * the delegate saw. A worker reads the head and calls the delegate; for a POST it then hands on
 * the body in pieces and reports the end once. Tests answer from one of these callbacks through
 * setOnHead or setOnFinished, while errors found by the server itself are answered without a
 * callback. Several tests hold workers in a Gate or a read to check answers from other threads,
 * queueing and stopping. Whatever a callback captures by reference must outlive the worker that
 * runs it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "peer/http/HTTPServer.h"
#include "peer/http/HttpRequest.h"
#include "peer/http/HttpRequestLoop.h"
#include "peer/http/HttpResponse.h"
#include "peer/http/HttpServerConnection.h"
#include "peer/http/LoopbackClient.h"
#include "peer/http/RecordingDelegate.h"
#include "rt/Clock.h"
#include "rt/RunLoop.h"
#include "support/ScopedEnv.h"

namespace tw {
namespace {

using test::Gate;
using test::LoopbackClient;
using test::RecordingDelegate;

// The frame of the server's own errors: the length counts the body exactly and nothing follows it,
// whereas a body set through HttpResponse is followed by a line break.
std::string errorFrame(const std::string& statusLine, const std::string& body) {
  return "HTTP/1.1 " + statusLine +
         "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

class HTTPServerTest : public ::testing::Test {
 protected:
  void SetUp() override { startWith({}); }
  void TearDown() override {
    if (server_) server_->stopServer();
  }

  // Replaces a server that is already running. The address and port in the options are
  // overwritten: port 0 lets the system choose a free one, so the real number is known only after
  // startServer.
  void startWith(WebServerOptions options) {
    if (server_) server_->stopServer();
    options.bindAddress = "127.0.0.1";
    options.port = 0;
    server_ = HTTPServer::create(options);
    delegate_ = std::make_shared<RecordingDelegate>();
    // Set before the start, so that no request can arrive ahead of the delegate.
    server_->setDelegate(delegate_);
    server_->startServer();
    port_ = server_->port();
    ASSERT_NE(port_, 0);
  }

  std::string exchange(const std::string& request) {
    LoopbackClient client(port_);
    EXPECT_TRUE(client.connected());
    client.send(request);
    // The answers announce Connection: close, so reading to the end of the stream gives the whole
    // answer, even one without a Content-Length.
    return client.readAll();
  }

  std::shared_ptr<HTTPServer> server_;
  std::shared_ptr<RecordingDelegate> delegate_;
  uint16_t port_ = 0;
};

TEST_F(HTTPServerTest, OwnAnswersAreExactAndMakeNoCallback) {
  struct Case {
    std::string request;
    std::string answer;
  };
  // Named because the answer echoes the complete request, closing blank line included.
  const std::string foo = "FOO / HTTP/1.1\r\nHost: x\r\n\r\n";
  // The cases run from unparsable request lines through version and method to the decoded path. In
  // the command case, 4194305 is one byte more than 4 MiB (4 * 1024 * 1024).
  const std::vector<Case> cases = {
      {foo, errorFrame("400 Bad Request",
                       "Error 400: Bad Request\nCan not parse request: [" + foo + "]")},
      {"GET / HTTP/2.0\r\n\r\n",
       errorFrame("505 HTTP version not supported",
                  "Error 505: HTTP version not supported\nWeird HTTP version")},
      {"PUT / HTTP/1.1\r\n\r\n",
       errorFrame("404 Not Found", "Error 404: Not Found\nFile not found")},
      {"HEAD /a HTTP/1.0\r\n\r\n",
       errorFrame("404 Not Found", "Error 404: Not Found\nFile not found")},
      {"DELETE /a HTTP/1.1\r\n\r\n",
       errorFrame("404 Not Found", "Error 404: Not Found\nFile not found")},
      {"GET a HTTP/1.1\r\n\r\n",
       errorFrame("400 Bad Request",
                  "Error 400: Bad Request\nCan not parse request: [GET a HTTP/1.1\r\n\r\n]")},
      {"GET / HTTP/1.1 \r\n\r\n",
       errorFrame("400 Bad Request",
                  "Error 400: Bad Request\nCan not parse request: [GET / HTTP/1.1 \r\n\r\n]")},
      // Decoded paths become file names: NUL, control bytes and broken UTF-8 are refused.
      {"GET /a%00b HTTP/1.1\r\n\r\n",
       errorFrame("400 Bad Request", "Error 400: Bad Request\nInvalid URI")},
      {"GET /a%0Ab HTTP/1.1\r\n\r\n",
       errorFrame("400 Bad Request", "Error 400: Bad Request\nInvalid URI")},
      {"GET /%C3%28 HTTP/1.1\r\n\r\n",
       errorFrame("400 Bad Request", "Error 400: Bad Request\nInvalid URI")},
      {"POST /qv_server_info?cmd HTTP/1.1\r\nContent-Length: 4194305\r\n\r\n",
       errorFrame("400 Bad Request", "Error 400: Bad Request\nCommand too large")},
      // An invalid or missing head is not answered at all.
      {"GET /a\tb HTTP/1.1\r\n\r\n", ""},
      {"GET / HTTP/1.1\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    LoopbackClient client(port_);
    client.send(c.request);
    client.shutdownSend();  // ends an incomplete head at once
    EXPECT_EQ(client.readAll(), c.answer);
  }
  // Not one of these requests, refused or left without an answer, may reach the application.
  EXPECT_TRUE(delegate_->seen().empty());
}

TEST_F(HTTPServerTest, LongEchoIsCutToTheBodyLimit) {
  std::string request = "FOO /" + std::string(3000, 'a') + " HTTP/1.1\r\n\r\n";
  std::string answer = exchange(request);
  // The limit covers the whole body, not just the echo. The fixed text takes 47 bytes, so 977
  // bytes of the request remain and the closing bracket is lost. Content-Length then states the
  // shortened size.
  std::string body = ("Error 400: Bad Request\nCan not parse request: [" + request).substr(0, 1024);
  EXPECT_EQ(answer, errorFrame("400 Bad Request", body));
}

TEST_F(HTTPServerTest, ApplicationAnswerWithoutMessage) {
  delegate_->setOnFinished([](const std::shared_ptr<HttpRequest>& request) {
    HttpResponse response(request);
    response.setStatusCode(400);
    response.setBody("25602");
    response.response();
  });
  std::string answer = exchange("POST /a.jpg HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  // Without a message the status line keeps the blank after 400. The line break after the body is
  // not counted: the length is 5, for "25602" alone.
  EXPECT_EQ(answer,
            "HTTP/1.1 400 \r\nContent-Type: text/html\r\nConnection: close\r\n"
            "Content-Length: 5\r\n\r\n25602\r\n");
}

TEST_F(HTTPServerTest, RequestFieldsReachTheDelegate) {
  delegate_->setOnHead([](const std::shared_ptr<HttpRequest>& request) {
    auto fields = request->allHTTPHeaderFields();
    // Of the two X-Two fields the later one counts, without the blanks in front of it.
    std::string echo = fields["Cookie"] + "|" + fields["X-Two"];
    HttpResponse response(request);
    response.setStatusCodeWithMessage(200, "OK");
    response.setBody(echo);
    response.response();
  });
  std::string answer = exchange(
      "GET /%E5%BC%A0/a/../b+c HTTP/1.1\r\nCookie: peer_id=a1; tw_port=2146\r\n"
      "X-Two: one\r\nX-Two:  two\r\n\r\n");
  ASSERT_EQ(delegate_->seen().size(), 1u);
  EXPECT_EQ(delegate_->seen()[0].method, "GET");
  // The escapes become the three UTF-8 bytes of one character, the ".." is taken out while the
  // slashes around it stay, and the plus sign is not turned into a blank.
  EXPECT_EQ(delegate_->seen()[0].url, "/\xE5\xBC\xA0/a//b+c");
  EXPECT_NE(answer.find("\r\n\r\npeer_id=a1; tw_port=2146|two\r\n"), std::string::npos) << answer;
}

TEST_F(HTTPServerTest, CommandUrlKeepsItsQuery) {
  exchange("POST /qv_server_info?cmd HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc");
  ASSERT_EQ(delegate_->seen().size(), 1u);
  EXPECT_EQ(delegate_->seen()[0].url, "/qv_server_info?cmd");
  EXPECT_EQ(delegate_->seen()[0].body, "abc");
}

TEST_F(HTTPServerTest, LargeBodyArrivesInBoundedPiecesThenOneEnd) {
  // More than three times the largest piece, so at least four pieces must arrive, however the
  // network splits the data.
  const size_t size = 3 * HttpRequestLoop::kBodyBlock + 20000;
  std::string body(size, 'x');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  LoopbackClient client(port_);
  client.send("POST /big.bin HTTP/1.1\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
  client.send(body);
  // Bytes past the announced length are not handed on.
  client.send("GET /next HTTP/1.1\r\n\r\n");
  // Waits for the end of the request on the server's side before looking at the record, which the
  // worker fills from its own thread.
  ASSERT_TRUE(delegate_->waitForFinished(1));
  client.readAll();
  auto seen = delegate_->seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, body);
  EXPECT_EQ(seen[0].finished, 1);
  ASSERT_GE(seen[0].pieces.size(), 4u);
  for (size_t piece : seen[0].pieces) EXPECT_LE(piece, HttpRequestLoop::kBodyBlock);
}

TEST_F(HTTPServerTest, LengthFieldIsMatchedWithoutCase) {
  exchange("POST /a HTTP/1.1\r\ncontent-length: 4\r\n\r\nabcd");
  ASSERT_EQ(delegate_->seen().size(), 1u);
  // If the lower-case name were missed, the request would count as having no length and the body
  // would be empty.
  EXPECT_EQ(delegate_->seen()[0].body, "abcd");
}

TEST_F(HTTPServerTest, PostWithoutLengthDeliversAnEmptyFirstPiece) {
  exchange("POST /a HTTP/1.1\r\n\r\nignored");
  auto seen = delegate_->seen();
  ASSERT_EQ(seen.size(), 1u);
  // Bytes after the head are ignored when no length was announced, but the delegate still gets one
  // piece, of size 0, before the end.
  EXPECT_EQ(seen[0].pieces, std::vector<size_t>{0});
  EXPECT_EQ(seen[0].finished, 1);
}

TEST_F(HTTPServerTest, PeerLeavingEarlyStillEndsThePost) {
  {
    // The inner scope closes the connection after 10 of the 100000 announced bytes.
    LoopbackClient client(port_);
    client.send("POST /a HTTP/1.1\r\nContent-Length: 100000\r\n\r\n0123456789");
  }
  ASSERT_TRUE(delegate_->waitForFinished(1));
  auto seen = delegate_->seen();
  EXPECT_EQ(seen[0].body, "0123456789");
  // A delegate that finishes its work at the end of a POST relies on that call coming exactly
  // once, even when the body stays incomplete.
  EXPECT_EQ(seen[0].finished, 1);
}

TEST_F(HTTPServerTest, AnswerFromAnotherThreadWhileTheWorkerWaitsAndOnlyOnce) {
  Gate answered;
  std::shared_ptr<HttpRequest> parked;
  // Starts as true, so the check below also fails if the thread gives up before it reaches the
  // second answer.
  std::atomic<bool> secondWrote{true};
  delegate_->setOnFinished([&](const std::shared_ptr<HttpRequest>& request) {
    // Stored before the worker enters the gate, so it is there to read once waitForWaiting has
    // returned.
    parked = request;
    answered.pass();  // the worker waits here, as it does for a user's answer
  });
  LoopbackClient client(port_);
  client.send("POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\nok");
  ASSERT_TRUE(answered.waitForWaiting(1));
  std::thread other([&] {
    ASSERT_TRUE(parked->response(200, "OK"));
    int64_t sent = parked->connection()->bytesSent();
    // The second answer must both be refused and leave the byte count where the first one put it.
    secondWrote = parked->response(400, "Bad Request") || parked->connection()->bytesSent() != sent;
  });
  other.join();
  // The answer is complete before the worker has left the callback.
  EXPECT_EQ(client.readAll(),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n");
  EXPECT_FALSE(secondWrote);
  answered.open();
  server_->stopServer();  // the worker leaves the gate before the gate goes
}

TEST_F(HTTPServerTest, FinishFromAnotherThreadWakesAWorkerInARead) {
  LoopbackClient client(port_);
  client.send("POST /a HTTP/1.1\r\nContent-Length: 1000\r\n\r\nabc");
  // The head callback has run by then, so last() returns this request and the worker has gone on
  // to the body, of which only 3 of 1000 bytes were sent.
  ASSERT_TRUE(delegate_->waitForHeads(1));
  std::shared_ptr<HttpRequest> request = delegate_->last();
  // The peer sends nothing more; the worker sits in its read until this answer ends it.
  std::thread([&] { request->response(400, "Bad Request"); }).join();
  // The request still gets its regular end, although its body never became complete.
  ASSERT_TRUE(delegate_->waitForFinished(1));
  EXPECT_EQ(client.readAll(),
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n");
}

TEST_F(HTTPServerTest, LateAnswerWritesNothingAndTheNextRequestIsUnharmed) {
  // Left unanswered: the worker finishes it when the callback returns.
  EXPECT_EQ(exchange("GET /first HTTP/1.1\r\n\r\n"), "");
  // Holding the pointer keeps the request object alive after its connection has ended.
  std::shared_ptr<HttpRequest> kept = delegate_->last();
  ASSERT_NE(kept, nullptr);
  delegate_->setOnHead([&](const std::shared_ptr<HttpRequest>& r) {
    // The system may give the new connection the descriptor number the old one had, so a late
    // write that was not stopped could land in this client's answer.
    EXPECT_FALSE(kept->response(200, "Late"));
    r->response(200, "OK");
  });
  EXPECT_EQ(exchange("GET /second HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(kept->connection()->bytesSent(), 0);
}

TEST_F(HTTPServerTest, ClosingWithoutAnswerSendsNothing) {
  delegate_->setOnHead([&](const std::shared_ptr<HttpRequest>& r) {
    // Closing uses up the request: the answer that follows is refused, and the client sees the
    // stream end without a byte.
    server_->closeConnection(*r);
    EXPECT_FALSE(r->response(200, "OK"));
  });
  EXPECT_EQ(exchange("GET /x HTTP/1.1\r\n\r\n"), "");
}

TEST_F(HTTPServerTest, ResponseFileSendsHeadThenTheFile) {
  // The process id keeps test processes running side by side from sharing the file.
  std::string path = ::testing::TempDir() + "/tw_response_file." + std::to_string(getpid());
  std::string content(3000, 'q');
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
  delegate_->setOnHead([&](const std::shared_ptr<HttpRequest>& r) {
    HttpResponse response(r);
    response.setStatusCodeWithMessage(200, "OK");
    response.responseFile(path);
  });
  // The head gives no length, so the end of the connection marks the end of the file, and no line
  // break is added after the content.
  EXPECT_EQ(exchange("GET /f HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n" + content);
  std::remove(path.c_str());
}

TEST_F(HTTPServerTest, ParkedPostsAndQueuedOnesAreAllServedOnceReleased) {
  constexpr int kParked = 100;
  // More than the queue holds: the rest wait with their heads read until there is room.
  constexpr int kQueued = 30;
  Gate release;
  delegate_->setOnFinished([&](const std::shared_ptr<HttpRequest>& request) {
    release.pass();
    request->response(200, "OK");
  });
  // From many hosts, each within its share of the workers.
  std::vector<std::string> hosts;
  for (int i = 0; i < kParked + kQueued; ++i)
    hosts.push_back("127.0.1." + std::to_string(i / 8 + 1));
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  for (int i = 0; i < kParked; ++i) {
    clients.push_back(std::make_unique<LoopbackClient>(port_, hosts[i].c_str()));
    clients.back()->send("POST /p HTTP/1.1\r\nContent-Length: 1\r\n\r\nx");
  }
  // All parked requests must hold their workers before more are sent, or a later request could
  // take one of their places.
  ASSERT_TRUE(release.waitForWaiting(kParked));
  for (int i = kParked; i < kParked + kQueued; ++i) {
    clients.push_back(std::make_unique<LoopbackClient>(port_, hosts[i].c_str()));
    clients.back()->send("POST /q HTTP/1.1\r\nContent-Length: 1\r\n\r\ny");
  }
  // None of the later requests has reached the callback, since no worker is free to run it.
  EXPECT_EQ(release.waiting(), kParked);
  release.open();
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n";
  int served = 0;
  // The comparison adds 1 for each client that got exactly this answer, so a lost or garbled one
  // lowers the sum.
  for (auto& c : clients) served += c->readAll() == ok;
  EXPECT_EQ(served, kParked + kQueued);
  // Ends the workers while the gate their callback refers to still exists.
  server_->stopServer();
  EXPECT_FALSE(server_->isRunning());
}

TEST_F(HTTPServerTest, StopEndsWorkersStuckInReads) {
  LoopbackClient idle(port_);
  idle.send("GET /never-ends HTTP/1.1\r\n");  // the head never completes
  LoopbackClient body(port_);
  body.send("POST /a HTTP/1.1\r\nContent-Length: 10\r\n\r\n1");
  // Counts the POST alone: the other request never completes its head, so the delegate does not
  // hear of it.
  ASSERT_TRUE(delegate_->waitForHeads(1));
  server_->stopServer();  // returns only once every worker has ended
  EXPECT_EQ(server_->port(), 0);
  // The POST that was cut off by the stop still gets its one end call.
  EXPECT_EQ(delegate_->seen()[0].finished, 1);
}

TEST_F(HTTPServerTest, RebindKeepsServing) {
  ASSERT_TRUE(server_->setPorts());
  // The options asked for port 0, so keeping the number shows that a rebind reuses the port first
  // obtained instead of drawing a new one.
  EXPECT_EQ(server_->port(), port_);
  delegate_->setOnHead([](const std::shared_ptr<HttpRequest>& r) { r->response(200, "OK"); });
  EXPECT_NE(exchange("GET / HTTP/1.1\r\n\r\n").find("200 OK"), std::string::npos);
}

// Each activation calls startServer on the running server; the kernel release a Linux system
// reports, 5.x included, never makes it rebind.
TEST_F(HTTPServerTest, ActivationOfARunningServerLeavesItsListenerAlone) {
  auto clock = std::make_shared<rt::ManualClock>();
  auto loop = rt::RunLoop::create(clock);
  // With a loop on this thread, a rebind that startServer put off to a timer would show up in the
  // count and could be made to fire.
  loop->bindToCurrentThread();
  delegate_->setOnHead([](const std::shared_ptr<HttpRequest>& r) { r->response(200, "OK"); });
  for (const char* release : {"5.15.0-91-generic", "5.10.0-28-amd64", "6.1.0-18-amd64"}) {
    SCOPED_TRACE(release);
    support::ScopedEnv version("TARNWICK_PEER_OS_VERSION", release);
    server_->startServer();
    EXPECT_EQ(loop->pendingTimerCount(), 0u);
    // Moves the manual clock on by five seconds and runs whatever is due, so a delayed rebind
    // would happen before the port is checked, without any real waiting.
    clock->advance(5.0);
    loop->runPending();
    EXPECT_EQ(server_->port(), port_);
    EXPECT_NE(exchange("GET / HTTP/1.1\r\n\r\n").find("200 OK"), std::string::npos);
  }
}

TEST(HTTPServerStartTest, TakenPortLeavesTheServerRunningWithoutListener) {
  WebServerOptions options;
  options.bindAddress = "127.0.0.1";
  options.port = 0;
  auto first = HTTPServer::create(options);
  first->startServer();
  // Takes the number the first server really got, so the two are certain to collide.
  options.port = first->port();
  auto second = HTTPServer::create(options);
  // Both use SO_REUSEADDR, but a listening port stays exclusive.
  second->startServer();
  // Running and listening are separate states: the start counts even though the bind failed, and
  // port() returns 0 to show that there is no listener.
  EXPECT_TRUE(second->isRunning());
  EXPECT_EQ(second->port(), 0);
  EXPECT_FALSE(second->setPorts());
  first->stopServer();
  // Once the port is free, setPorts alone gives the server its listener; a second startServer is
  // not needed.
  EXPECT_TRUE(second->setPorts());
  EXPECT_EQ(second->port(), options.port);
}

}  // namespace
}  // namespace tw
