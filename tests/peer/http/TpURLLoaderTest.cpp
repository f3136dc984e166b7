/*
 * Tests TpURLLoader in two layers. The plain tests check strings and built requests without a
 * network: URL escaping, peer addresses, cookies and the choice of body. The fixture tests send
 * real requests to an HTTPServer on loopback, where a RecordingDelegate hook answers from a worker
 * thread while the test thread turns the run loop to receive the loader's callbacks. LoaderEvents
 * turns those callbacks into a list of words, so that order and completeness can be compared in
 * one step.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "peer/http/HTTPServer.h"
#include "peer/http/HttpRequest.h"
#include "peer/http/HttpResponse.h"
#include "peer/http/RecordingDelegate.h"
#include "peer/http/TpURLLoader.h"
#include "peer/model/TpPeer.h"
#include "rt/RunLoop.h"

namespace tw {
namespace {

using test::RecordingDelegate;

class LoaderEvents : public TpURLLoaderDelegate {
 public:
  std::vector<std::string> events;
  std::string body;
  int64_t sent = 0;
  int64_t total = 0;

  void onResponse(int32_t status, const rt::HttpConnection::Headers&, TpURLLoader&) override {
    events.push_back("response " + std::to_string(status));
  }
  void onReceive(std::string_view data, TpURLLoader&) override {
    // Merges neighbouring pieces into one entry, because how a body is split depends on timing;
    // the bytes themselves are compared through body.
    if (events.empty() || events.back() != "receive") events.push_back("receive");
    body.append(data);
  }
  void onSent(int64_t, int64_t allSent, int64_t totalSize, TpURLLoader&) override {
    // Keeps the latest running totals and adds no event, so upload progress does not disturb the
    // expected lists.
    sent = allSent;
    total = totalSize;
  }
  void onComplete(int32_t code, TpURLLoader&) override {
    events.push_back("complete " + std::to_string(code));
  }
  // True while the last event starts with "complete"; an event arriving after it would turn this
  // false again.
  bool done() const { return !events.empty() && events.back().rfind("complete", 0) == 0; }
};

class TpURLLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_ = rt::RunLoop::create();
    // The loop is bound to the test's thread before a loader is run, as the waits below turn it
    // from here.
    loop_->bindToCurrentThread();
    WebServerOptions options;
    options.bindAddress = "127.0.0.1";
    options.port = 0;
    server_ = HTTPServer::create(options);
    peer_ = std::make_shared<RecordingDelegate>();
    server_->setDelegate(peer_);
    server_->startServer();
    events_ = std::make_shared<LoaderEvents>();
  }
  // Stops the server while the fixture's delegate and loop still exist.
  void TearDown() override { server_->stopServer(); }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
  }
  // Replaces whatever delegate the loader had with events_, so tests with their own delegate run
  // the loader themselves. A failed ASSERT leaves this helper, not the calling test.
  void runToEnd(TpURLLoader& loader) {
    loader.setMDelegate(events_);
    loader.run();
    ASSERT_TRUE(loop_->runUntil([&] { return events_->done(); }, 60));
  }

  std::shared_ptr<rt::RunLoop> loop_;
  std::shared_ptr<HTTPServer> server_;
  std::shared_ptr<RecordingDelegate> peer_;
  std::shared_ptr<LoaderEvents> events_;
};

TEST(TpURLLoaderEscapeTest, Table) {
  struct Case {
    const char* url;
    const char* escaped;
  };
  // Input is taken as a plain name, so a "%" is data and becomes "%25": "b%41" turns into
  // "b%2541", which one decoding restores. Bytes above 127 are escaped one by one, giving three
  // escapes for one Chinese character.
  const Case cases[] = {
      {"http://10.0.0.2:2146/a b.jpg", "http://10.0.0.2:2146/a%20b.jpg"},
      {"http://10.0.0.2:2146/\xE5\xBC\xA0.jpg", "http://10.0.0.2:2146/%E5%BC%A0.jpg"},
      {"http://10.0.0.2:2146/a#b%41.jpg", "http://10.0.0.2:2146/a%23b%2541.jpg"},
      {"http://10.0.0.2:2146/qv_server_info?cmd", "http://10.0.0.2:2146/qv_server_info?cmd"},
      // After a "?" the name goes on: its "%" and "#" are escaped there too.
      {"http://h/s?x=%41&y=a b#f", "http://h/s?x=%2541&y=a%20b%23f"},
      {"http://h/q?50%.jpg", "http://h/q?50%25.jpg"},
      {"http://h/<\"{|}>\\^`", "http://h/%3C%22%7B%7C%7D%3E%5C%5E%60"},
      {"http://h/ok-._~!$&'()*+,;=:@[]", "http://h/ok-._~!$&'()*+,;=:@[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(TpURLLoader::escapeUrl(c.url), c.escaped) << c.url;
  // A ready-made address keeps its escapes and its fragment.
  EXPECT_EQ(TpURLLoader::escapeUrl("http://h/%E5%BC%A0 a.jpg?x=%41#f", true),
            "http://h/%E5%BC%A0%20a.jpg?x=%41#f");
}

TEST(TpURLLoaderRequestTest, PeerAddressesMustPassTheDiscoveryChecks) {
  auto peer = TpPeer::init();
  peer->mIp = "10.0.0.2";
  peer->mPort = "2146";
  EXPECT_EQ(TpURLLoader::urlForPeer(*peer, "/qv_server_info?cmd"),
            "http://10.0.0.2:2146/qv_server_info?cmd");
  // A missing leading slash is added, but the blank stays: escaping is a separate step done by
  // escapeUrl.
  EXPECT_EQ(TpURLLoader::urlForPeer(*peer, "a b.jpg"), "http://10.0.0.2:2146/a b.jpg");
  // Each pair has one bad half and one good half, so the refusal can be traced to a single check:
  // a host name, a path after the address, port 0, text after the port, and an empty address.
  for (auto [ip, port] : std::vector<std::pair<std::string, std::string>>{{"evil.example", "2146"},
                                                                          {"10.0.0.2/x", "2146"},
                                                                          {"10.0.0.2", "0"},
                                                                          {"10.0.0.2", "80@evil"},
                                                                          {"", "2146"}}) {
    peer->mIp = ip;
    peer->mPort = port;
    EXPECT_EQ(TpURLLoader::urlForPeer(*peer, "/x"), std::nullopt) << ip << ":" << port;
  }
  EXPECT_EQ(TpURLLoader::urlForPeer(*TpPeer::init(), "/x"), std::nullopt);
}

TEST(TpURLLoaderRequestTest, CookiesAndFieldsInOrder) {
  TpURLLoader loader;
  loader.setUrl("http://127.0.0.1:2146/x");
  loader.addArgWithKey("User-Agent", "Mozilla/4.0");
  loader.addArgWithKey("Accept", "*/*");
  loader.addCookieWithKey("peer_id", "a1");
  loader.addCookieWithKey("tw_port", "2146");
  loader.addCookieWithKey("device_name", "QQ==");
  loader.addCookieWithKey("peer_id", "b2");  // replaces, keeps its place
  // Builds the request without sending it, so the header order can be inspected.
  auto request = loader.buildRequest();
  ASSERT_EQ(request.headers.size(), 3u);
  EXPECT_EQ(request.headers[0].name, "User-Agent");
  EXPECT_EQ(request.headers[1].name, "Accept");
  // The cookies are joined into a single field placed after the added ones.
  EXPECT_EQ(request.headers[2].name, "Cookie");
  EXPECT_EQ(request.headers[2].value, "peer_id=b2; tw_port=2146; device_name=QQ==");
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.timeoutSeconds, 24.0);

  loader.setHttpMethodPostWithInputStream(nullptr, 5);
  loader.setHttpMethodPostWithData("abc");  // drops the stream
  // The same loader is built again: the last body setter decides what is sent, and setting a body
  // has turned GET into POST.
  request = loader.buildRequest();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.body, "abc");
  EXPECT_EQ(request.bodyStream, nullptr);
}

TEST_F(TpURLLoaderTest, PathWithBlankHashPercentAndChineseRoundTrips) {
  // With "#" or "%" left unescaped, the name would be cut at the fragment or misread as an escape;
  // the peer must see exactly these bytes.
  const std::string name = "/a b#c%d\xE5\xBC\xA0\xE4\xB8\x89.jpg";
  peer_->setOnHead([](const std::shared_ptr<HttpRequest>& r) { r->response(200, "OK"); });
  TpURLLoader loader;
  loader.setUrl(url(name));
  runToEnd(loader);
  ASSERT_EQ(peer_->seen().size(), 1u);
  EXPECT_EQ(peer_->seen()[0].url, name);
  EXPECT_EQ(events_->events, (std::vector<std::string>{"response 200", "complete 0"}));
}

TEST_F(TpURLLoaderTest, EscapedAddressIsDecodedOnceByThePeer) {
  peer_->setOnHead([](const std::shared_ptr<HttpRequest>& r) { r->response(200, "OK"); });
  TpURLLoader loader;
  // setAddress keeps existing escapes and adds just the one for the blank. With setUrl the "%"
  // would be escaped again and the peer would see "%E5" as text.
  loader.setAddress(url("/%E5%BC%A0 a.jpg"));
  runToEnd(loader);
  ASSERT_EQ(peer_->seen().size(), 1u);
  EXPECT_EQ(peer_->seen()[0].url, "/\xE5\xBC\xA0 a.jpg");
}

TEST_F(TpURLLoaderTest, CommandPostArrivesWithItsCookieHeader) {
  std::string cookie;
  peer_->setOnFinished([&](const std::shared_ptr<HttpRequest>& r) {
    // Stored before the answer goes out, so the test reads it only after the reply has completed.
    cookie = r->allHTTPHeaderFields()["Cookie"];
    HttpResponse answer(r);
    answer.setStatusCodeWithMessage(200, "OK");
    answer.setBody("<card/>");
    answer.response();
  });
  TpURLLoader loader;
  loader.setUrl(url("/qv_server_info?cmd"));
  loader.addCookieWithKey("a", "1");
  loader.addCookieWithKey("b", "2");
  loader.addCookieWithKey("c", "3");
  loader.setHttpMethodPostWithData("<cmd/>");
  runToEnd(loader);
  EXPECT_EQ(cookie, "a=1; b=2; c=3");
  EXPECT_EQ(peer_->seen()[0].body, "<cmd/>");
  EXPECT_EQ(events_->events, (std::vector<std::string>{"response 200", "receive", "complete 0"}));
  EXPECT_EQ(events_->body, "<card/>");
  // After completion the loader has let go of its delegate and counts as idle.
  EXPECT_FALSE(loader.isRunning());
  EXPECT_EQ(loader.delegate(), nullptr);
}

TEST_F(TpURLLoaderTest, EmptyPostSendsLengthZero) {
  std::string length;
  peer_->setOnFinished([&](const std::shared_ptr<HttpRequest>& r) {
    length = r->allHTTPHeaderFields()["Content-Length"];
    r->response(200, "OK");
  });
  TpURLLoader loader;
  loader.setUrl(url("/a"));
  loader.setHttpMethodPostWithData("");
  runToEnd(loader);
  // An empty body is still announced, which tells the peer that nothing follows the head.
  EXPECT_EQ(length, "0");
}

TEST_F(TpURLLoaderTest, StreamedPostAnnouncesItsFull64BitLength) {
  std::string path = ::testing::TempDir() + "/tw_sparse_upload.bin";
  // 4294967296 + 100: cut to 32 bits, the announced length would be 100.
  const int64_t size = (4LL << 30) + 100;
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);  // sparse: no disk space is used
  ::close(fd);
  std::atomic<bool> head{false};
  std::string length;
  peer_->setOnHead([&](const std::shared_ptr<HttpRequest>& r) {
    length = r->allHTTPHeaderFields()["Content-Length"];
    // Set after length, and atomic, so once the test thread sees true it can read the string
    // written by the worker.
    head = true;
  });
  TpURLLoader loader;
  loader.setUrl(url("/big.bin"));
  loader.setHttpMethodPostWithInputStream(rt::HttpConnection::fileBody(path), size);
  loader.setMDelegate(events_);
  loader.run();
  ASSERT_TRUE(loop_->runUntil([&] { return head.load(); }, 30));
  loader.cancel();
  EXPECT_EQ(length, "4294967396");
  // The finished callback comes although most of the body was never sent.
  ASSERT_TRUE(peer_->waitForFinished(1));  // the server sees the peer go
  // Gives callbacks already queued a chance to run; without it an empty list would prove little.
  loop_->runPending();
  EXPECT_TRUE(events_->events.empty());
  std::remove(path.c_str());
}

TEST_F(TpURLLoaderTest, EarlyRefusalDuringALargeUploadArrivesWhole) {
  std::string path = ::testing::TempDir() + "/tw_refused_upload.bin";
  const int64_t size = 64LL << 20;
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
  struct StopAfter : RecordingDelegate {
    std::atomic<int64_t> got{0};
    void onReceiveRequestPostData(const std::shared_ptr<HttpRequest>& r, const char* d,
                                  size_t n) override {
      RecordingDelegate::onReceiveRequestPostData(r, d, n);
      // Answers 400 from the piece that takes the total past 1048576 bytes, while most of the
      // 67108864 are still to come.
      if ((got += static_cast<int64_t>(n)) > (1 << 20)) {
        HttpResponse answer(r);
        answer.setStatusCode(400);
        answer.setBody("25602");
        answer.response();
      }
    }
  };
  auto stopper = std::make_shared<StopAfter>();
  // Takes the place of the fixture's delegate before the request is started.
  server_->setDelegate(stopper);
  TpURLLoader loader;
  loader.setUrl(url("/a.mp4"));
  loader.setHttpMethodPostWithInputStream(rt::HttpConnection::fileBody(path), size);
  runToEnd(loader);
  // An HTTP refusal is still a finished exchange: the status says 400 while the completion code is
  // 0.
  EXPECT_EQ(events_->events, (std::vector<std::string>{"response 400", "receive", "complete 0"}));
  EXPECT_EQ(events_->body, "25602");
  // Shows that the upload stopped early instead of running to its end before the answer was read.
  EXPECT_LT(events_->sent, size);
  std::remove(path.c_str());
}

TEST_F(TpURLLoaderTest, CancelRightAfterRunGivesNoCallback) {
  peer_->setOnHead([](const std::shared_ptr<HttpRequest>& r) { r->response(200, "OK"); });
  TpURLLoader loader;
  loader.setUrl(url("/x"));
  loader.setMDelegate(events_);
  loader.run();
  loader.cancel();
  // Keeps the loop turning for a while, so a callback that slipped past cancel() would show up.
  loop_->runFor(0.3);
  EXPECT_TRUE(events_->events.empty());
}

TEST_F(TpURLLoaderTest, OnlyHttpIsFetched) {
  for (const char* address : {"file:///etc/passwd", "https://127.0.0.1:1/", "ftp://127.0.0.1/"}) {
    // A fresh recorder for each address: the old one already ends in "complete", so runToEnd would
    // return at once with stale events.
    events_ = std::make_shared<LoaderEvents>();
    TpURLLoader loader;
    loader.setUrl(address);
    runToEnd(loader);
    ASSERT_EQ(events_->events.size(), 1u) << address;
    // Refusal is reported through onComplete alone, with no response event before it.
    EXPECT_EQ(events_->events[0],
              "complete " + std::to_string(rt::HttpConnection::kErrorUnsupportedScheme));
  }
}

TEST_F(TpURLLoaderTest, DelegateMayDestroyTheLoaderInItsLastCallback) {
  peer_->setOnHead([](const std::shared_ptr<HttpRequest>& r) { r->response(404, "Not Found"); });
  struct Owner : LoaderEvents {
    std::unique_ptr<TpURLLoader> loader;
    void onComplete(int32_t code, TpURLLoader& l) override {
      // Recorded before the reset, because l refers to the loader destroyed on the next line. The
      // owner itself lives on through the test's shared_ptr.
      LoaderEvents::onComplete(code, l);
      loader.reset();
    }
  };
  auto owner = std::make_shared<Owner>();
  owner->loader = std::make_unique<TpURLLoader>();
  owner->loader->setUrl(url("/gone"));
  owner->loader->setMDelegate(owner);
  owner->loader->run();
  ASSERT_TRUE(loop_->runUntil([&] { return owner->done(); }, 30));
  EXPECT_EQ(owner->events, (std::vector<std::string>{"response 404", "complete 0"}));
  EXPECT_EQ(owner->loader, nullptr);
}

}  // namespace
}  // namespace tw
