#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rt/HttpConnection.h"
#include "rt/RunLoop.h"

namespace tw::rt {
namespace {

// A listening socket on a free port of 127.0.0.1; its port goes to *port.
int listenOnLoopback(uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0 here, which makes bind pick a free one, so no fixed port has to be agreed on
  // and parallel runs do not collide.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 8);
  // Only after bind does the socket have a port to read. It comes back in network byte order,
  // hence the ntohs, and len must hold the buffer's size on the way in.
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

// A one-connection-at-a-time server on 127.0.0.1 that records each request and answers as told.
class ScriptedServer {
 public:
  // Gets the request bytes read so far; returns the answer to send once it is non-empty.
  using Script = std::function<std::string(const std::string& request)>;

  // The socket listens before the constructor returns, so a client may connect at once: the kernel
  // queues it until run() accepts. The thread starts last because run() needs fd_.
  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    fd_ = listenOnLoopback(&port_);
    thread_ = std::thread([this] { run(); });
  }
  // The join comes before the close because run() polls fd_ until it sees stop_. An idle server
  // notices within about 50 ms; closing first would leave it polling a number that another
  // descriptor may have taken.
  ~ScriptedServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Returns a copy made under the lock, since the server thread may still be adding to the list
  // while a test looks at it.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int connections() const { return connections_.load(); }

  // Complete once the head is in and the announced body has followed.
  static bool complete(const std::string& r) {
    size_t end = r.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    size_t cl = r.find("Content-Length: ");
    // A field found after the blank line belongs to the body and is ignored; without the field the
    // body counts as empty. 16 is the length of "Content-Length: ". For a head whose blank line
    // starts at 60 and a length of 3, the request is complete at 60 + 4 + 3 = 67 bytes.
    size_t length = cl == std::string::npos || cl > end ? 0 : std::stoul(r.substr(cl + 16));
    return r.size() >= end + 4 + length;
  }

 private:
  // The 50 ms poll keeps the thread from blocking in accept, so it can see stop_. Since serve()
  // runs right here, a second client waits in the listen queue until the first connection is
  // closed.
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      ++connections_;
      serve(c);
      ::close(c);
    }
  }

  void serve(int c) {
    std::string request;
    char buffer[65536];
    size_t index;
    {
      std::lock_guard lock(mutex_);
      // The entry is made before any byte is read, so a connection counts in requests() as soon as
      // it is being served, at first as an empty string. Tests use that to see that a request has
      // reached the server.
      index = requests_.size();
      requests_.emplace_back();
    }
    while (!stop_) {
      // The script is asked on every turn, also before the first byte and after each 50 ms without
      // input. It must return an empty string until it has seen enough, or the answer goes out
      // before the request is in.
      std::string answer = script_(request);
      // "hang" is a word for the server and is not sent. The connection stays open without an
      // answer, and what the client sends is read and thrown away, until the client closes or the
      // server stops.
      if (answer == "hang") {
        pollfd p{c, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0 && ::recv(c, buffer, sizeof buffer, 0) <= 0) return;
        continue;
      }
      if (!answer.empty()) {
        ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::shutdown(c, SHUT_WR);
        // Let the client take the answer before the close.
        for (;;) {
          // Closing a socket with unread input makes the kernel send a reset, which can cost the
          // client an answer it has not read yet. So input is drained until the client ends; 200
          // ms of silence also ends the wait, so a client that keeps its side open cannot hold up
          // the server.
          pollfd p{c, POLLIN, 0};
          if (::poll(&p, 1, 200) <= 0 || ::recv(c, buffer, sizeof buffer, 0) <= 0) break;
        }
        return;
      }
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<size_t>(n));
      std::lock_guard lock(mutex_);
      // The recorded copy stops at 1 MiB (1048576 bytes), while request itself keeps growing
      // because complete() needs its full size. A body of 1000000 bytes still fits with its head;
      // of a 3 MiB upload only the head and the first part can be checked.
      requests_[index] = request.substr(0, 1 << 20);
    }
  }

  Script script_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  // Guards requests_, which the server thread writes and the test thread reads. It is mutable so
  // that the const requests() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// The usual script: the empty string tells the server to go on reading, so the answer waits for
// the last body byte.
std::string answerWhenComplete(const std::string& request, const std::string& answer) {
  return ScriptedServer::complete(request) ? answer : std::string();
}

// Records every event with the thread it came on.
class Recorder : public HttpConnection::Listener {
 public:
  // The log that tests compare as a whole: "response N", "data" and "complete N" in order of
  // arrival. Upload progress is kept out of it, because the number of those calls depends on
  // timing.
  std::vector<std::string> events;
  std::string body;
  int status = 0;
  HttpConnection::Headers headers;
  int64_t sent = 0;
  int64_t lastSentTotal = 0;
  int sentEvents = 0;
  bool offThread = false;
  // Taken from the thread that constructs the Recorder, so it has to be made on the thread whose
  // loop is to receive the events.
  std::thread::id owner = std::this_thread::get_id();
  // Called from inside onResponse, after the event is logged, so a test can act on the connection
  // in the middle of a delivery.
  std::function<void(HttpConnection&)> onHead;

  void note(std::string e) {
    if (std::this_thread::get_id() != owner) offThread = true;
    events.push_back(std::move(e));
  }
  void onResponse(HttpConnection& c, int s, const HttpConnection::Headers& h) override {
    note("response " + std::to_string(s));
    status = s;
    headers = h;
    if (onHead) onHead(c);
  }
  void onData(HttpConnection&, std::string_view d) override {
    // A body may come in any number of pieces. Pieces in a row are logged as one "data", so a body
    // in three pieces still gives "response 200", "data", "complete 0", while data after some
    // other event would show up as a new entry.
    if (events.empty() || events.back() != "data") note("data");
    body.append(d);
  }
  void onSent(HttpConnection&, int64_t step, int64_t so_far, int64_t total) override {
    if (std::this_thread::get_id() != owner) offThread = true;
    sent += step;
    ++sentEvents;
    // The sum of the steps must match the running total on every call, so a step that is lost or
    // told twice fails right where it happens.
    EXPECT_EQ(sent, so_far);
    lastSentTotal = total;
  }
  void onComplete(HttpConnection&, int code) override { note("complete " + std::to_string(code)); }
  // rfind with position 0 tests for a prefix. Only the last entry counts, so an event that came
  // after the completion would make this false again.
  bool done() const { return !events.empty() && events.back().rfind("complete", 0) == 0; }
};

class HttpConnectionTest : public ::testing::Test {
 protected:
  // The loop has to be bound before any request starts: HttpConnection::start gives null on a
  // thread that has none.
  void SetUp() override {
    loop_ = RunLoop::create();
    loop_->bindToCurrentThread();
    recorder_ = std::make_shared<Recorder>();
  }

  // Runs one request to its end on the current recorder_. A test that calls this again puts in a
  // new Recorder first; with the old one done() would already hold, and the loop would not wait
  // for the second request. The connection is returned so that a test can let another request
  // follow it.
  std::shared_ptr<HttpConnection> run(HttpConnection::Request request) {
    auto c = HttpConnection::start(std::move(request), recorder_);
    EXPECT_NE(c, nullptr);
    EXPECT_TRUE(loop_->runUntil([&] { return recorder_->done(); }, 30));
    return c;
  }

  std::shared_ptr<RunLoop> loop_;
  std::shared_ptr<Recorder> recorder_;
};

// "Connection: close" fits ScriptedServer, which ends each connection after one answer; the client
// then does not try to keep it for the next request.
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

TEST_F(HttpConnectionTest, SendsHeadersInOrderWithEmptyValuesAndNoExpect) {
  ScriptedServer server([](const std::string& r) { return answerWhenComplete(r, kOk); });
  HttpConnection::Request request;
  request.url = server.url("/x");
  request.method = "POST";
  // Two entries need special care. libcurl takes "Name:" without a value as an order to leave the
  // header out, so an empty value has to be passed to it in another form. The caller's length of
  // 999 must give way to the real body size, 3 << 20 = 3145728.
  request.headers = {
      {"Zeta", "1"}, {"Accept-Encoding", ""}, {"Alpha", "2"}, {"Content-Length", "999"}};
  request.body = std::string(3 << 20, 'b');  // large enough for curl to want 100-continue
  run(request);
  EXPECT_EQ(recorder_->events, (std::vector<std::string>{"response 200", "data", "complete 0"}));
  EXPECT_FALSE(recorder_->offThread);
  EXPECT_EQ(recorder_->sent, 3 << 20);
  EXPECT_EQ(recorder_->lastSentTotal, 3 << 20);
  // The + 2 keeps the line end of the last field, so a search for a whole line ending in \r\n also
  // finds that field.
  std::string head = server.requests().at(0).substr(0, server.requests()[0].find("\r\n\r\n") + 2);
  EXPECT_EQ(head.find("Expect"), std::string::npos) << head;
  EXPECT_EQ(head.find("chunked"), std::string::npos) << head;
  EXPECT_EQ(head.find("Cookie"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Length: 3145728\r\n"), std::string::npos) << head;
  size_t z = head.find("Zeta: 1\r\n"), a = head.find("Accept-Encoding:\r\n"),
         al = head.find("Alpha: 2\r\n");
  // npos is the largest size_t, so a missing field would pass as the later one in the comparisons
  // below. That all three are there is therefore settled first.
  ASSERT_NE(z, std::string::npos);
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(al, std::string::npos);
  EXPECT_LT(z, a);
  EXPECT_LT(a, al);
}

TEST_F(HttpConnectionTest, EmptyPostSendsLengthZero) {
  ScriptedServer server([](const std::string& r) { return answerWhenComplete(r, kOk); });
  HttpConnection::Request request;
  request.url = server.url();
  request.method = "POST";
  // A body that is set but empty differs from no body: the POST must still announce a length of 0,
  // so that the server knows nothing follows.
  request.body = std::string();
  run(request);
  EXPECT_NE(server.requests().at(0).find("Content-Length: 0\r\n"), std::string::npos);
}

TEST_F(HttpConnectionTest, ReportsOnlyTheFinalAnswerWithJoinedFields) {
  ScriptedServer server([](const std::string& r) {
    return answerWhenComplete(r,
                              "HTTP/1.1 100 Continue\r\n\r\n"
                              "HTTP/1.1 404 Not Found\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\n"
                              "Content-Encoding: gzip\r\nContent-Length: 5\r\n\r\nhello");
  });
  HttpConnection::Request request;
  request.url = server.url();
  run(request);
  EXPECT_EQ(recorder_->events, (std::vector<std::string>{"response 404", "data", "complete 0"}));
  // Names match whatever their case, so Set-Cookie and set-cookie are one field whose values are
  // joined with ", " in the order they came.
  EXPECT_EQ(recorder_->headers.get("SET-COOKIE"), "a=1, b=2");
  EXPECT_EQ(recorder_->headers.get("content-length"), "5");
  EXPECT_EQ(recorder_->headers.get("Missing"), std::nullopt);
  EXPECT_EQ(recorder_->body, "hello");  // not decoded although it says gzip
}

TEST_F(HttpConnectionTest, OnlyHttpAddressesAndNoRedirects) {
  // The last address has no scheme. libcurl alone would guess one and try to connect, so the
  // client has to refuse it like the others. In all four cases the completion is the only event.
  for (const char* url :
       {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/", "127.0.0.1:2146/x"}) {
    recorder_ = std::make_shared<Recorder>();
    HttpConnection::Request request;
    request.url = url;
    run(request);
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"complete -1002"})) << url;
  }
  ScriptedServer server([](const std::string& r) {
    return answerWhenComplete(r,
                              "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\n"
                              "Content-Length: 0\r\n\r\n");
  });
  recorder_ = std::make_shared<Recorder>();
  HttpConnection::Request request;
  request.url = server.url();
  run(request);
  // A redirect reaches the owner as an ordinary answer with its own status. The body is empty, so
  // no "data" comes between the head and the end.
  EXPECT_EQ(recorder_->events, (std::vector<std::string>{"response 302", "complete 0"}));
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(HttpConnectionTest, TransportFailuresAreNegative) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  // The port has to be read while the socket is still open. Binding without listening is enough to
  // get a number, and a connection to it is then refused at once instead of timing out.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);  // nobody listens there now
  HttpConnection::Request request;
  request.url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  run(request);
  EXPECT_EQ(
      recorder_->events,
      std::vector<std::string>{"complete " + std::to_string(HttpConnection::kErrorCannotConnect)});

  // CURL_LAST marks the end of curl's enumeration, so the loop covers every error the installed
  // libcurl defines, including those without a code of their own in the mapping. 0 means success,
  // so no failure may map to it.
  for (int curlCode = 1; curlCode < CURL_LAST; ++curlCode) {
    int code = HttpConnection::codeForCurl(curlCode);
    EXPECT_LT(code, 0) << curlCode;
  }
  EXPECT_EQ(HttpConnection::codeForCurl(CURLE_OK), 0);
}

TEST_F(HttpConnectionTest, SilenceEndsTheRequest) {
  // The connection is accepted and only the answer is missing, so the limit of one second must
  // give kErrorTimedOut and not the code for a failed connect.
  ScriptedServer server([](const std::string&) { return std::string("hang"); });
  HttpConnection::Request request;
  request.url = server.url();
  request.timeoutSeconds = 1;
  run(request);
  EXPECT_EQ(recorder_->events,
            std::vector<std::string>{"complete " + std::to_string(HttpConnection::kErrorTimedOut)});
}

TEST_F(HttpConnectionTest, NoAnswerToConnectingIsAConnectTimeOut) {
  // A listener whose queue of one is taken: the kernel drops further connection attempts, as a
  // host that is gone from the network does.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Linux treats the queue as full once it holds more than the backlog, so 0 leaves room for
  // exactly one connection. Nothing here calls accept, so that place stays taken.
  ASSERT_EQ(::listen(fd, 0), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // The kernel completes this handshake without an accept, so the blocking connect returns and its
  // connection fills the queue. It has to come before the request under test, which would
  // otherwise take the place itself.
  int taker = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(taker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  HttpConnection::Request request;
  request.url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  request.timeoutSeconds = 1;
  run(request);
  EXPECT_EQ(recorder_->events,
            std::vector<std::string>{"complete " +
                                     std::to_string(HttpConnection::kErrorConnectTimedOut)});
  ::close(taker);
  ::close(fd);
}

TEST_F(HttpConnectionTest, CancelRightAfterStartGivesNoEvent) {
  ScriptedServer server([](const std::string& r) { return answerWhenComplete(r, kOk); });
  HttpConnection::Request request;
  request.url = server.url();
  auto c = HttpConnection::start(request, recorder_);
  c->cancel();
  // That nothing arrives can only be checked by giving it time: an event already posted to the
  // loop would be delivered in this while.
  loop_->runFor(0.3);
  EXPECT_TRUE(recorder_->events.empty());
}

TEST_F(HttpConnectionTest, CancelInsideAnEventDropsTheEventsOnTheirWay) {
  ScriptedServer server([](const std::string& r) {
    return answerWhenComplete(r, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
  });
  // The cancel comes from the owner's own callback, while the connection is in the middle of
  // delivering to it, so cancel() has to work when called from inside an event.
  recorder_->onHead = [](HttpConnection& c) { c.cancel(); };
  HttpConnection::Request request;
  request.url = server.url();
  auto c = HttpConnection::start(request, recorder_);
  // The body and the end are posted together with the head; none of them may follow it.
  loop_->runUntil([&] { return !recorder_->events.empty(); }, 30);
  loop_->runFor(0.3);
  EXPECT_EQ(recorder_->events, std::vector<std::string>{"response 200"});
}

// However many blocks go out, the owner's loop hears of them a few times a second and once at
// the end, with every byte counted.
TEST_F(HttpConnectionTest, UploadProgressReachesTheOwnerAFewTimesASecond) {
  ScriptedServer server([](const std::string& r) { return answerWhenComplete(r, kOk); });
  HttpConnection::Request request;
  request.url = server.url();
  request.method = "POST";
  request.body = std::string(16 << 20, 'p');
  const auto start = std::chrono::steady_clock::now();
  run(request);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(recorder_->events.back(), "complete 0");
  EXPECT_EQ(recorder_->sent, 16 << 20);
  EXPECT_GE(recorder_->sentEvents, 1);
  // One call for each 0.2 s, plus one at the start and one at the end. An upload of 1 s may give 2
  // + 5 = 7 calls and one of 0.1 s only 2, whereas a call for each 64 KiB block of the 16 MiB
  // would give 256.
  EXPECT_LE(recorder_->sentEvents, 2 + static_cast<int>(seconds / 0.2)) << seconds << " s";
}

TEST_F(HttpConnectionTest, StreamedBodyFromAFile) {
  std::string path = ::testing::TempDir() + "/tw_http_stream.bin";
  std::string content(1000000, '\0');
  // 7 is odd, so the pattern runs through all 256 byte values before it repeats: 0, 7, ... 252, 3
  // and so on. Zero bytes and line ends are among them, so a body handled as text would not arrive
  // intact.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
  ScriptedServer server([](const std::string& r) { return answerWhenComplete(r, kOk); });
  HttpConnection::Request request;
  request.url = server.url();
  request.method = "POST";
  request.bodyStream = HttpConnection::fileBody(path);
  request.bodyLength = static_cast<int64_t>(content.size());
  run(request);
  EXPECT_EQ(recorder_->events.back(), "complete 0");
  std::string received = server.requests().at(0);
  EXPECT_EQ(received.substr(received.find("\r\n\r\n") + 4), content);
  EXPECT_EQ(recorder_->sent, 1000000);

  // A file shorter than announced fails rather than passing for a whole body.
  recorder_ = std::make_shared<Recorder>();
  request.bodyStream = HttpConnection::fileBody(path);
  // The head announces 1000010 bytes but the file ends after 1000000. The server would wait for
  // the missing ten and never answer, so the client itself must notice the short read and end the
  // request.
  request.bodyLength = static_cast<int64_t>(content.size()) + 10;
  run(request);
  EXPECT_EQ(recorder_->events.back(), "complete " + std::to_string(HttpConnection::kErrorBodyRead));
  std::remove(path.c_str());
}

TEST_F(HttpConnectionTest, LargeAnswerWaitsForASlowOwnerAndArrivesWhole) {
  std::string content(24 << 20, '\0');
  // 251 is prime and does not line up with power-of-two block sizes: 65536 bytes further on, the
  // pattern is off by 25. A block that is lost, doubled or swapped therefore changes the content.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
  const std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) + "\r\n\r\n" + content;
  // The script refers to answer instead of copying its 24 MiB. That holds because answer is
  // declared before server, whose destructor joins the thread before answer goes.
  ScriptedServer server([&](const std::string& r) { return answerWhenComplete(r, answer); });
  HttpConnection::Request request;
  request.url = server.url();
  // Started by hand, because run() would turn the loop at once and the owner would not be slow.
  auto c = HttpConnection::start(request, recorder_);
  // The owner does not look at its loop for a while: the transfer must hold back, not pile up.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(loop_->runUntil([&] { return recorder_->done(); }, 60));
  EXPECT_EQ(recorder_->events, (std::vector<std::string>{"response 200", "data", "complete 0"}));
  // Compared with == inside EXPECT_TRUE so that a failure does not print two strings of 24 MiB.
  EXPECT_TRUE(recorder_->body == content);
}

TEST_F(HttpConnectionTest, SynchronousForm) {
  ScriptedServer server([](const std::string& r) {
    return answerWhenComplete(r, "HTTP/1.1 201 Created\r\nX-A: 1\r\nContent-Length: 3\r\n\r\nabc");
  });
  HttpConnection::Request request;
  request.url = server.url();
  request.method = "POST";
  request.body = "xyz";
  // perform() blocks and hands back code, status, headers and body in one result, so the test
  // neither turns its loop nor uses the recorder.
  auto result = HttpConnection::perform(request);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.status, 201);
  EXPECT_EQ(result.headers.get("x-a"), "1");
  EXPECT_EQ(result.body, "abc");
  request.url = "file:///etc/passwd";
  EXPECT_EQ(HttpConnection::perform(request).code, HttpConnection::kErrorUnsupportedScheme);
}

int openDescriptors() {
  int n = 0;
  // The walk's own descriptor is counted too, but it is in both the earlier and the later count
  // and so does not affect their comparison.
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
    n += e.exists() ? 1 : 0;
  return n;
}

// The client closes the sockets it opened itself; none stays open behind a finished request.
TEST_F(HttpConnectionTest, FinishedRequestsLeaveNoSocketOpen) {
  const int before = openDescriptors();
  {
    ScriptedServer server([](const std::string& r) {
      return answerWhenComplete(r, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    HttpConnection::Request request;
    request.url = server.url();
    for (int i = 0; i < 4; ++i) {
      auto result = HttpConnection::perform(request);
      EXPECT_EQ(result.code, 0);
      EXPECT_EQ(result.body, "ok");
    }
    // These answers do not say "Connection: close", yet the server ends each connection. The
    // client thus has to find the kept one dead and open another each time, four in all, and close
    // every one of them.
    EXPECT_EQ(server.connections(), 4);
  }
  EXPECT_EQ(openDescriptors(), before);
}

// A status of four digits is none: "2001" must reach nobody as 200, nor as 2001 (the service's
// own codes start at 2000), and a flood of fields is cut at the reader's bound.
TEST_F(HttpConnectionTest, StatusIsThreeDigitsAndFieldsAreBounded) {
  std::string fields;
  for (int i = 0; i < 1000; ++i) fields += "X-" + std::to_string(i) + ": v\r\n";
  // In the first case 0 stands for no status at all. The second has no reason phrase after the
  // code and must still be read as 204.
  for (const auto& [statusLine, wanted] :
       std::vector<std::pair<std::string, int>>{{"HTTP/1.1 2001 OK", 0}, {"HTTP/1.1 204", 204}}) {
    ScriptedServer server([&](const std::string& r) {
      return answerWhenComplete(r, statusLine + "\r\n" + fields + "Content-Length: 0\r\n\r\n");
    });
    HttpConnection::Request request;
    request.url = server.url();
    auto result = HttpConnection::perform(request);
    EXPECT_EQ(result.status, wanted) << statusLine;
    // 1001 fields are sent, the 1000 made above and Content-Length; at most 128 may be kept.
    EXPECT_LE(result.headers.fields().size(), 128u) << statusLine;
  }
}

// Answers the first request keeping its connection open, then drops that connection as the
// next request comes on it, unanswered (a peer whose idle limit ran out just then), and
// answers on a new connection. Records what came on each.
class DroppingKeptServer {
 public:
  DroppingKeptServer() {
    fd_ = listenOnLoopback(&port_);
    thread_ = std::thread([this] { run(); });
  }
  ~DroppingKeptServer() {
    join();
    ::close(fd_);
  }
  // May be called twice: a test joins before it reads the results, and the destructor then finds
  // nothing left to join.
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // On the first connection: the first request and what came of the second; then the second
  // on the new connection.
  std::string firstConnection, secondConnection;
  // Like the two strings, this is written by the server thread without a lock, so it may be read
  // only after join().
  int connections = 0;

 private:
  int accepted() {
    pollfd p{fd_, POLLIN, 0};
    // The 10 s limit makes run() return when no client comes, so that join() cannot wait forever.
    if (::poll(&p, 1, 10000) <= 0) return -1;
    ++connections;
    return ::accept(fd_, nullptr, nullptr);
  }
  // Reads until `done` says so, the peer ends or 10 s of silence.
  static void readInto(int c, std::string& into, const std::function<bool()>& done) {
    char buffer[65536];
    while (!done()) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return;
      ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      into.append(buffer, static_cast<size_t>(n));
    }
  }
  void run() {
    int c = accepted();
    if (c < 0) return;
    readInto(c, firstConnection, [&] { return ScriptedServer::complete(firstConnection); });
    // HTTP/1.1 keeps a connection open unless told otherwise, so leaving out "Connection: close"
    // invites the client to send its next request here.
    const std::string kept = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    ::send(c, kept.data(), kept.size(), MSG_NOSIGNAL);
    const size_t firstSize = firstConnection.size();
    // A single byte beyond the first request is enough: the second has then begun on this
    // connection, and the close that follows leaves it unanswered.
    readInto(c, firstConnection, [&] { return firstConnection.size() > firstSize; });
    ::close(c);
    c = accepted();
    if (c < 0) return;
    readInto(c, secondConnection, [&] { return ScriptedServer::complete(secondConnection); });
    ::send(c, kOk.data(), kOk.size(), MSG_NOSIGNAL);
    ::shutdown(c, SHUT_WR);
    // The condition never holds, so this reads until the client closes or 10 s pass in silence.
    // Anything sent after the complete request would be added to secondConnection and spoil the
    // comparison of the body.
    readInto(c, secondConnection, [] { return false; });
    ::close(c);
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// The second request reuses the kept connection; when that turns out dropped, the streamed
// body goes again from its start on a new one.
TEST_F(HttpConnectionTest, StreamedBodyGoesAgainWhenTheReusedConnectionWasDropped) {
  const std::string path = ::testing::TempDir() + "/tw_http_resend.bin";
  const std::string content(4096, 'r');
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
  DroppingKeptServer server;
  HttpConnection::Request request;
  request.url = server.url();
  request.method = "POST";
  request.body = "first";
  run(request);
  EXPECT_EQ(recorder_->events.back(), "complete 0");
  recorder_ = std::make_shared<Recorder>();
  request.body.reset();
  request.bodyStream = HttpConnection::fileBody(path);
  request.bodyLength = static_cast<int64_t>(content.size());
  run(request);
  EXPECT_EQ(recorder_->events.back(), "complete 0");
  EXPECT_EQ(recorder_->body, "ok");
  server.join();
  EXPECT_EQ(server.connections, 2);
  // The first connection saw the second request begin; the new one got it whole.
  EXPECT_NE(server.firstConnection.find("first"), std::string::npos);
  EXPECT_GT(server.firstConnection.find("POST", 1), server.firstConnection.find("first"));
  const size_t body = server.secondConnection.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  // Part of the stream may already have gone into the dropped connection. A resend that went on
  // from there would be short, so all 4096 bytes must be here.
  EXPECT_EQ(server.secondConnection.substr(body + 4), content);
  std::remove(path.c_str());
}

// Answers "/first" as told and anything else with kOk, one connection at a time.
std::function<std::string(const std::string&)> firstThenOk(std::string first) {
  // first is captured by value because the parameter is gone by the time the server thread calls
  // the script.
  return [first](const std::string& r) {
    if (!ScriptedServer::complete(r)) return std::string();
    return r.find("/first") != std::string::npos ? first : kOk;
  };
}

struct Judged {
  std::atomic<int> calls{0};
  std::atomic<bool> offOwner{false};
  HttpConnection::Outcome outcome;
};

std::function<bool(const HttpConnection::Outcome&)> judge(std::shared_ptr<Judged> judged,
                                                          bool answer) {
  // Taken here, on the thread that sets up the judge, and not inside the function, which runs on
  // whatever thread calls it.
  const auto owner = std::this_thread::get_id();
  return [judged, answer, owner](const HttpConnection::Outcome& o) {
    judged->outcome = o;
    if (std::this_thread::get_id() != owner) judged->offOwner = true;
    // The count goes up after the outcome is stored. outcome is not atomic itself, but a test that
    // has seen calls reach 1 can read it.
    ++judged->calls;
    return answer;
  };
}

// GET /first, started, and GET /second set to follow it with a judge that answers `go`.
struct FollowedPair {
  FollowedPair(ScriptedServer& server, bool go) {
    HttpConnection::Request request;
    request.url = server.url("/first");
    first = HttpConnection::start(request, firstEvents);
    request.url = server.url("/second");
    // By now the first request may be waiting, under way or already over; the follower has to be
    // judged the same way in each case.
    second = HttpConnection::startAfter(first, request, secondEvents, judge(judged, go));
  }
  // These have initialisers and so exist before the constructor body uses them. Tests unpack the
  // struct by position, so swapping two members of the same type would still compile but exchange
  // their roles.
  std::shared_ptr<Recorder> firstEvents = std::make_shared<Recorder>();
  std::shared_ptr<Recorder> secondEvents = std::make_shared<Recorder>();
  std::shared_ptr<Judged> judged = std::make_shared<Judged>();
  std::shared_ptr<HttpConnection> first;
  std::shared_ptr<HttpConnection> second;
};

TEST_F(HttpConnectionTest, AFollowerGoesOutWhenItsPredecessorEndsIfItsJudgeSaysSo) {
  struct Case {
    const char* name;
    std::string firstAnswer;
    bool go;
    HttpConnection::Outcome seen;
  };
  // An outcome is code, status and body bytes: {0, 404, 5} is a transfer that worked and brought a
  // 404 with the five bytes of "hello". An error status alone does not hold the follower back; the
  // judge's answer decides.
  const Case cases[] = {
      {"stored", kOk, true, {0, 200, 2}},
      {"refused by the judge", kOk, false, {0, 200, 2}},
      {"other answer",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\nhello",
       true,
       {0, 404, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(firstThenOk(c.firstAnswer));
    FollowedPair pair(server, c.go);
    auto& [firstEvents, secondEvents, judged, a, b] = pair;
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(loop_->runUntil([&] { return firstEvents->done(); }, 30));
    if (c.go) {
      ASSERT_TRUE(loop_->runUntil([&] { return secondEvents->done(); }, 30));
    }
    loop_->runFor(0.2);
    EXPECT_EQ(judged->calls, 1);
    // The judge is called off the owner's thread, unlike the events, so it may not touch the
    // owner's data without care for threads.
    EXPECT_TRUE(judged->offOwner);
    EXPECT_EQ(judged->outcome.code, c.seen.code);
    EXPECT_EQ(judged->outcome.status, c.seen.status);
    EXPECT_EQ(judged->outcome.bodyBytes, c.seen.bodyBytes);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), c.go ? 2u : 1u);
    EXPECT_EQ(requests[0].rfind("GET /first ", 0), 0u);
    if (c.go) {
      EXPECT_EQ(requests[1].rfind("GET /second ", 0), 0u);
      EXPECT_EQ(secondEvents->events,
                (std::vector<std::string>{"response 200", "data", "complete 0"}));
      EXPECT_FALSE(secondEvents->offThread);
    } else {
      EXPECT_TRUE(secondEvents->events.empty());
    }
  }
}

TEST_F(HttpConnectionTest, AFollowerOfAnEndedRequestIsJudgedAtOnce) {
  ScriptedServer server(firstThenOk("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  HttpConnection::Request first;
  first.url = server.url("/first");
  auto a = run(first);
  auto judged = std::make_shared<Judged>();
  auto secondEvents = std::make_shared<Recorder>();
  HttpConnection::Request second;
  second.url = server.url("/second");
  // The predecessor ended before anything waited for it, so its outcome must still be there to
  // show to the judge; no later event would bring it.
  auto b = HttpConnection::startAfter(a, second, secondEvents, judge(judged, true));
  ASSERT_TRUE(loop_->runUntil([&] { return secondEvents->done(); }, 30));
  EXPECT_EQ(judged->calls, 1);
  EXPECT_EQ(judged->outcome.status, 200);
  EXPECT_EQ(judged->outcome.bodyBytes, 0);
  EXPECT_EQ(server.requests().size(), 2u);
}

// Neither a cancelled predecessor nor a cancelled follower lets the follower go, and nothing
// of it is heard.
TEST_F(HttpConnectionTest, NoFollowerGoesAfterACancel) {
  for (bool cancelFirst : {true, false}) {
    SCOPED_TRACE(cancelFirst ? "predecessor cancelled" : "follower cancelled");
    // The predecessor to be cancelled gets no answer, so it cannot end by itself before the cancel
    // reaches it. When the follower is cancelled, the first request must end normally to show that
    // its end sets nothing off.
    ScriptedServer server(firstThenOk(cancelFirst ? std::string("hang")
                                                  : std::string("HTTP/1.1 200 OK\r\n"
                                                                "Content-Length: 0\r\n\r\n")));
    FollowedPair pair(server, true);
    auto& [firstEvents, secondEvents, judged, a, b] = pair;
    if (cancelFirst) {
      // Waits up to 3000 x 0.01 s = 30 s for the server to take the connection, so that the cancel
      // meets a request really under way and not one that has yet to connect.
      for (int i = 0; i < 3000 && server.requests().empty(); ++i) loop_->runFor(0.01);
      ASSERT_EQ(server.requests().size(), 1u);
      a->cancel();
    } else {
      b->cancel();
      ASSERT_TRUE(loop_->runUntil([&] { return firstEvents->done(); }, 30));
    }
    loop_->runFor(0.3);
    // A cancel is not an end to be judged: the judge is not even asked.
    EXPECT_EQ(judged->calls, 0);
    EXPECT_TRUE(secondEvents->events.empty());
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// Requests can wait in a chain: the third goes only after the second, which goes only after
// the first; a cancelled link takes what waits behind it along, and nothing of those is heard.
TEST_F(HttpConnectionTest, AFollowerOfAFollowerGoesOnlyAfterIt) {
  for (bool cancelMiddle : {false, true}) {
    SCOPED_TRACE(cancelMiddle ? "the middle one cancelled" : "all three go");
    ScriptedServer server(firstThenOk(kOk));
    FollowedPair pair(server, true);
    auto& [firstEvents, secondEvents, judged, a, b] = pair;
    auto thirdEvents = std::make_shared<Recorder>();
    auto thirdJudged = std::make_shared<Judged>();
    HttpConnection::Request request;
    request.url = server.url("/third");
    // The request it follows has itself not gone out yet, so startAfter must also accept a
    // predecessor that is still waiting.
    auto c = HttpConnection::startAfter(b, request, thirdEvents, judge(thirdJudged, true));
    ASSERT_NE(c, nullptr);
    if (cancelMiddle) b->cancel();
    ASSERT_TRUE(loop_->runUntil([&] { return firstEvents->done(); }, 30));
    if (!cancelMiddle) {
      ASSERT_TRUE(loop_->runUntil([&] { return thirdEvents->done(); }, 30));
    }
    loop_->runFor(0.2);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), cancelMiddle ? 1u : 3u);
    EXPECT_EQ(requests[0].rfind("GET /first ", 0), 0u);
    if (cancelMiddle) {
      EXPECT_EQ(thirdJudged->calls, 0);
      EXPECT_TRUE(secondEvents->events.empty());
      EXPECT_TRUE(thirdEvents->events.empty());
      continue;
    }
    EXPECT_EQ(requests[1].rfind("GET /second ", 0), 0u);
    EXPECT_EQ(requests[2].rfind("GET /third ", 0), 0u);
    // Each judge sees its own predecessor's end, on the transfer thread.
    EXPECT_EQ(judged->calls, 1);
    EXPECT_EQ(thirdJudged->calls, 1);
    EXPECT_TRUE(thirdJudged->offOwner);
    // This is the end of the second request, answered with kOk, hence 200 and the two bytes of
    // "ok".
    EXPECT_EQ(thirdJudged->outcome.status, 200);
    EXPECT_EQ(thirdJudged->outcome.bodyBytes, 2);
    EXPECT_EQ(secondEvents->events,
              (std::vector<std::string>{"response 200", "data", "complete 0"}));
    EXPECT_EQ(thirdEvents->events,
              (std::vector<std::string>{"response 200", "data", "complete 0"}));
  }
}

TEST(HttpConnectionNoLoopTest, NothingStartsWithoutARunLoop) {
  // A new thread surely has no run loop, whereas the main one may have been bound to a loop by an
  // earlier test. start() must then give null, so the missing listener is never needed.
  std::thread([] {
    HttpConnection::Request request;
    request.url = "http://127.0.0.1:1/";
    EXPECT_EQ(HttpConnection::start(request, {}), nullptr);
  }).join();
}

}  // namespace
}  // namespace tw::rt
