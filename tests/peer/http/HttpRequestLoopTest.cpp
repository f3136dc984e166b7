/*
 * Exercises HttpRequestLoop from its single steps up to a whole request. The static helpers that
 * measure and parse a head, prepare the URI and read the body length are checked on plain strings.
 * Then serve runs on a connection fed from in-memory pieces, while Trace logs the callbacks. A GET
 * gives one head event; a POST gives its head, the body pieces and a finish, in that order.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "peer/http/HttpRequestLoop.h"
#include "peer/http/HttpServerCallbacks.h"
#include "peer/http/HttpServerConnection.h"
#include "peer/http/MemoryHttpTransport.h"
#include "rt/RunLoop.h"

namespace tw {
namespace {

TEST(HttpRequestLoopTest, UriPreparation) {
  struct Case {
    const char* uri;
    const char* prepared;
  };
  // A run of slashes or backslashes shrinks to its first, and double dots right after it are
  // dropped, but a slash behind the dots stays. So "/a/....//b" loses its dots and then one slash,
  // giving "/a//b". No level is climbed: "/a/../b" does not become "/b".
  const Case cases[] = {
      {"/qv_server_info?cmd", "/qv_server_info?cmd"},
      {"/a/../b", "/a//b"},
      {"/../../etc/passwd", "///etc/passwd"},
      {"/a/....//b", "/a//b"},
      {"/%E5%BC%A0.jpg", "/\xE5\xBC\xA0.jpg"},
      {"/a+b%20c", "/a+b c"},
      {"//x\\\\y", "/x\\y"},
      {"/%2e%2e/x", "//x"},  // escapes are decoded before the fold
      {"/%zz%4", "/%zz%4"},  // not an escape: kept as written
      {"/100%", "/100%"},
      {"/a%25b%23c", "/a%b#c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HttpRequestLoop::prepareUri(c.uri), c.prepared) << c.uri;
  }
}

TEST(HttpRequestLoopTest, AcceptableUris) {
  EXPECT_TRUE(HttpRequestLoop::isAcceptableUri("/\xE5\xBC\xA0 x.jpg"));
  EXPECT_TRUE(HttpRequestLoop::isAcceptableUri("/\xF0\x9F\x98\x80"));
  // The explicit length keeps the zero byte inside the string; a plain literal would end there,
  // leaving "/a".
  EXPECT_FALSE(HttpRequestLoop::isAcceptableUri(std::string("/a\0b", 4)));
  EXPECT_FALSE(HttpRequestLoop::isAcceptableUri("/a\x7f"));
  EXPECT_FALSE(HttpRequestLoop::isAcceptableUri("/\xC0\xAF"));          // overlong "/"
  EXPECT_FALSE(HttpRequestLoop::isAcceptableUri("/\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(HttpRequestLoop::isAcceptableUri("/\xE5\xBC"));          // cut short
  EXPECT_FALSE(HttpRequestLoop::isAcceptableUri("/\xF4\x90\x80\x80"));  // beyond U+10FFFF
}

TEST(HttpRequestLoopTest, HeadLength) {
  struct Case {
    std::string bytes;
    // Counts the head with its blank line; 0 means it is not complete yet, -1 that it holds a byte
    // that is not allowed. "GET / HTTP/1.1" has 14 bytes, so two CRLF pairs make it 18 and two
    // bare LFs 16.
    int64_t length;
  };
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\n\r\nbody", 18},
      {"GET / HTTP/1.1\n\nbody", 16},
      {"GET / HTTP/1.1\n\r\nbody", 17},
      {"GET / HTTP/1.1\r\n", 0},
      {"GET / HTTP/1.1\r\n\r", 0},
      {"GET / HTTP/1.1\r\nA: b\r\n", 0},
      {"GET /\t HTTP/1.1\r\n\r\n", -1},
      {std::string("GET /\0 HTTP/1.1\r\n\r\n", 20), -1},
      {"GET /\xE5\xBC\xA0 HTTP/1.1\r\n\r\n", 21},  // bytes above 127 are allowed
      {"GET / HTTP/1.1\r\n\r\n\x01", 18},          // the body is not looked at
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HttpRequestLoop::headLength(c.bytes), c.length) << c.bytes;
  }
}

TEST(HttpRequestLoopTest, HeadFields) {
  HttpRequestInfo info;
  ASSERT_TRUE(HttpRequestLoop::parseHead(
      "POST  /x   HTTP/1.0\r\nA: 1\r\nB:two  words\r\nC d: e\r\nEmpty:\r\n\r\n", info));
  EXPECT_EQ(info.requestMethod, "POST");
  EXPECT_EQ(info.uri, "/x");
  EXPECT_EQ(info.httpVersionMajor, 1);
  EXPECT_EQ(info.httpVersionMinor, 0);
  using H = std::pair<std::string, std::string>;
  // A name ends at the first colon or blank, so "C d: e" gives the name "C" and the value "d: e".
  // Blanks before a value go, those inside it stay.
  EXPECT_EQ(info.headers,
            (std::vector<H>{{"A", "1"}, {"B", "two  words"}, {"C", "d: e"}, {"Empty", ""}}));
  ASSERT_NE(info.header("b"), nullptr);
  EXPECT_EQ(*info.header("b"), "two  words");

  std::string many = "GET / HTTP/1.1\r\n";
  // Too many fields do not fail the request: 70 go in and 64 are kept.
  for (int i = 0; i < 70; ++i) many += "H" + std::to_string(i) + ": v\r\n";
  ASSERT_TRUE(HttpRequestLoop::parseHead(many + "\r\n", info));
  EXPECT_EQ(info.headers.size(), 64u);

  for (const char* bad : {"GET / HTTP/1.x\r\n\r\n", "GET / HTTP/1\r\n\r\n", "GET / HTTP/.1\r\n\r\n",
                          "GET / http/1.1\r\n\r\n", "get / HTTP/1.1\r\n\r\n",
                          "GET / HTTP/1.1.1\r\n\r\n", "OPTIONS * HTTP/1.1\r\n\r\n"}) {
    EXPECT_FALSE(HttpRequestLoop::parseHead(bad, info)) << bad;
  }
}

TEST(HttpRequestLoopTest, ContentLength) {
  auto length = [](const char* value) {
    HttpRequestInfo info;
    info.headers.emplace_back("Content-Length", value);
    return HttpRequestLoop::contentLength(info);
  };
  EXPECT_EQ(length("5000000000"), 5000000000LL);  // beyond 32 bits
  // Leading digits count and the rest is ignored. A negative, unreadable or absent value reads as
  // 0, and one too large for 64 bits stops at INT64_MAX instead of wrapping.
  EXPECT_EQ(length("12abc"), 12);
  EXPECT_EQ(length("-5"), 0);
  EXPECT_EQ(length("abc"), 0);
  EXPECT_EQ(length("99999999999999999999999"), INT64_MAX);
  EXPECT_EQ(HttpRequestLoop::contentLength(HttpRequestInfo{}), 0);
}

// Records the callbacks in order, as "50", "52:<bytes>", "53".
class Trace : public HttpServerCallbacks {
 public:
  void onGetHead(const std::shared_ptr<HttpServerConnection>&) override { events.push_back("50"); }
  void onPostHead(const std::shared_ptr<HttpServerConnection>&) override { events.push_back("51"); }
  void onPostData(const std::shared_ptr<HttpServerConnection>&, const char* data,
                  size_t length) override {
    events.push_back("52:" + std::string(data, length));
  }
  void onPostFinished(const std::shared_ptr<HttpServerConnection>&) override {
    events.push_back("53");
  }
  std::vector<std::string> events;
};

struct Served {
  std::vector<std::string> events;
  std::string written;
  std::string uri;
};

Served serve(std::vector<std::string> pieces) {
  auto transport = std::make_unique<MemoryHttpTransport>(std::move(pieces));
  // The connection takes ownership of the transport, so this pointer is the way back to the
  // written bytes. They are copied out before the connection is closed.
  MemoryHttpTransport* raw = transport.get();
  auto connection = std::make_shared<HttpServerConnection>(std::move(transport));
  Trace trace;
  HttpRequestLoop::serve(connection, &trace);
  Served out{trace.events, raw->written(), connection->requestInfo().uri};
  connection->close();
  return out;
}

TEST(HttpRequestLoopTest, HeadArrivingInSeveralReads) {
  // The cuts fall inside the URI, inside a field name and before the blank line. The fourth piece
  // ends the head and brings two of the six body bytes, which are handed on without waiting for
  // the rest.
  Served s = serve({"POST /a", "b HTTP/1.1\r\nContent-Len", "gth: 6\r\n", "\r\nxy", "zuvw"});
  EXPECT_EQ(s.uri, "/ab");
  EXPECT_EQ(s.events, (std::vector<std::string>{"51", "52:xy", "52:zuvw", "53"}));
}

TEST(HttpRequestLoopTest, ExtraBytesAreNotHandedOn) {
  // The length of 2 ends the body at "ab"; the GET behind it is neither body nor a second request,
  // as no "50" follows.
  Served s = serve({"POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\nabGET / HTTP/1.1\r\n\r\n"});
  EXPECT_EQ(s.events, (std::vector<std::string>{"51", "52:ab", "53"}));
  s = serve({"POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\na", "bcdef"});
  EXPECT_EQ(s.events, (std::vector<std::string>{"51", "52:a", "52:bc", "53"}));
}

TEST(HttpRequestLoopTest, HeadThatNeverEndsIsDroppedUnanswered) {
  Served s = serve({"GET /" + std::string(9000, 'a')});
  EXPECT_TRUE(s.events.empty());
  EXPECT_EQ(s.written, "");
  // This head does end, yet it is over the limit and gets no callback; the next one has a path ten
  // bytes shorter and is served.
  s = serve({"GET /" + std::string(8180, 'a') + " HTTP/1.1\r\n\r\n"});  // 8196 bytes: too long
  EXPECT_TRUE(s.events.empty());
  s = serve({"GET /" + std::string(8170, 'a') + " HTTP/1.1\r\n\r\n"});  // 8186 bytes: fits
  EXPECT_EQ(s.events, std::vector<std::string>{"50"});
  s = serve({});
  EXPECT_TRUE(s.events.empty());
}

TEST(HttpRequestLoopTest, FinishedConnectionStopsTheBody) {
  class FinishOnFirstPiece : public Trace {
   public:
    void onPostData(const std::shared_ptr<HttpServerConnection>& c, const char* d,
                    size_t n) override {
      Trace::onPostData(c, d, n);
      // Finishing inside the callback stops the body: "def" and "ghi" are not handed on although 9
      // bytes were announced, but the finish callback still runs.
      c->finish();
    }
  } trace;
  auto connection = std::make_shared<HttpServerConnection>(std::make_unique<MemoryHttpTransport>(
      std::vector<std::string>{"POST /a HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc", "def", "ghi"}));
  HttpRequestLoop::serve(connection, &trace);
  EXPECT_EQ(trace.events, (std::vector<std::string>{"51", "52:abc", "53"}));
}

// The wake-ups an upload's handling asks of other threads come after its answer; a command's
// come at once, since its handling may wait for the thread it wakes.
TEST(HttpRequestLoopTest, AnUploadWakesOtherThreadsOnlyOnceItIsAnswered) {
  class Waking : public Trace {
   public:
    void onPostHead(const std::shared_ptr<HttpServerConnection>& c) override {
      Trace::onPostHead(c);
      // Asked for before the body is handed on, so a wake that is not held shows up by the finish
      // callback.
      rt::RunLoop::HeldWakes::wakeOrHold([this] { woken = true; });
    }
    void onPostFinished(const std::shared_ptr<HttpServerConnection>& c) override {
      Trace::onPostFinished(c);
      // Samples the flag during the finish callback: still false for an upload, already true for
      // kCommandUri.
      wokenWhenAnswered = woken;
    }
    bool woken = false;
    bool wokenWhenAnswered = false;
  };
  for (const std::string& uri :
       {std::string("/a.jpg"), std::string(HttpRequestLoop::kCommandUri)}) {
    SCOPED_TRACE(uri);
    Waking trace;
    auto connection = std::make_shared<HttpServerConnection>(std::make_unique<MemoryHttpTransport>(
        std::vector<std::string>{"POST " + uri + " HTTP/1.1\r\nContent-Length: 2\r\n\r\nab"}));
    HttpRequestLoop::serve(connection, &trace);
    EXPECT_EQ(trace.events, (std::vector<std::string>{"51", "52:ab", "53"}));
    EXPECT_EQ(trace.wokenWhenAnswered, uri == HttpRequestLoop::kCommandUri);
    // A held wake must not be lost: it has run by the time serve returns.
    EXPECT_TRUE(trace.woken);
  }
}

}  // namespace
}  // namespace tw
