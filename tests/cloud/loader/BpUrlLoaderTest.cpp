/*
 * Checks how BpUrlLoader turns an address, arguments, cookies, header fields and a body into a
 * request, and which values it refuses. Most tests set up a loader and inspect buildRequest, so
 * nothing is sent; one runs the loader on a real loop to see the failure reported. Session cookies
 * come from the shared BpFeedBox and the Referer from an environment variable, so the fixture sets
 * both before a loader is made and clears them afterwards. The last tests cover the choice of
 * server address by path and by environment.
 */
#include <gtest/gtest.h>

#include "cloud/box/BpFeedBox.h"
#include "cloud/endpoint/BpServerConfig.h"
#include "cloud/loader/BpProtocolAdapter.h"
#include "cloud/loader/BpUrlLoader.h"
#include "rt/RunLoop.h"

namespace tw {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Arguments follow a question mark if the address has none, otherwise an ampersand, even when the
// question mark is its last character, which gives "?&onlyjson=1". They are ordered by key, and
// type=ipad is added unasked. Keys and values are percent-encoded byte by byte, so "a b&c=d/e"
// becomes "a%20b%26c%3Dd%2Fe" and a Chinese character becomes three escapes, while - _ . and ~
// stay. An empty address stays empty whatever the arguments.
TEST(BpUrlLoaderJoin, ArgumentsJoinAfterQuestionMarkOrAmpersand) {
  struct Case {
    const char* url;
    std::vector<std::pair<std::string, std::string>> args;
    const char* joined;
  } cases[] = {
      {"http://h/a", {}, "http://h/a?type=ipad"},
      {"http://h/wireless_interface_netdisk?encrypt=1",
       {},
       "http://h/wireless_interface_netdisk?encrypt=1&type=ipad"},
      {"http://h/aboutUser/getBasicInfo?",
       {{"userId", "1000001"}, {"onlyjson", "1"}},
       "http://h/aboutUser/getBasicInfo?&onlyjson=1&type=ipad&userId=1000001"},
      {"http://h/check/", {{"u", "a b&c=d/e"}}, "http://h/check/?type=ipad&u=a%20b%26c%3Dd%2Fe"},
      {"http://h/x",
       {{"k e/y", "\xe4\xb8\xad-_.~"}},
       "http://h/x?k%20e%2Fy=%E4%B8%AD-_.~&type=ipad"},
      {"", {{"a", "b"}}, ""},
  };
  for (auto& c : cases) {
    BpUrlLoader l;
    l.setUrl(c.url);
    for (auto& [k, v] : c.args) l.addArgWithKey(k, v);
    EXPECT_EQ(l.getParamUrl(), c.joined) << c.url;
    // The request must use the same joined address, since the data loader's cache key is built
    // from that form.
    EXPECT_EQ(l.buildRequest().url, c.joined);
  }
}

TEST(BpUrlLoaderJoin, PairsWithoutKeyOrValueAreNotSent) {
  BpUrlLoader l;
  l.setUrl("http://h/a");
  // A missing value leaves the pair out, unlike an empty one, which is sent as "empty=".
  l.addArgWithKey("nothing", std::nullopt);
  l.addArgWithKey("", std::string("v"));
  l.addArgWithKey("empty", std::string());        // a value, though empty
  l.addArgWithKey("type", std::string("other"));  // replaces the earlier value
  l.addCookieWithKey("c", std::nullopt);
  // The type set by the test takes the place of the usual ipad, so the key appears once.
  EXPECT_EQ(l.getParamUrl(), "http://h/a?empty=&type=other");
  EXPECT_TRUE(l.cookies().empty());
}

class BpUrlLoaderHeaders : public ::testing::Test {
 protected:
  void SetUp() override {
    // The final 1 overwrites a value already in the environment, so the expected Referer does not
    // depend on the machine.
    setenv("TARNWICK_CLOUD_SITE_ROOT", "http://127.0.0.1:7/", 1);
    auto user = std::make_shared<User>();
    user->mSessionId = "MEMBERSID";
    auto cart = std::make_shared<HobCart>();
    cart->mVantorID = "DRIVEID";
    BpFeedBox::instance().setUser(user);
    BpFeedBox::instance().setHobCart(cart);
  }
  // The box and the environment belong to the whole process, so values left here would show up as
  // cookies and addresses in later tests.
  void TearDown() override {
    unsetenv("TARNWICK_CLOUD_SITE_ROOT");
    BpFeedBox::instance().setUser(nullptr);
    BpFeedBox::instance().setHobCart(nullptr);
  }
};

TEST_F(BpUrlLoaderHeaders, PostOfBytesInOrderWithRawCookies) {
  BpUrlLoader l;
  BpFeedBox::instance().setUser(nullptr);  // cookies are those held when the loader was made
  l.setUrl("http://h/p");
  l.setHttpMethodPostWithData({'a', 'b', 'c'});
  // Cookie values go out as given: the %20 is not encoded again and the equals sign stays.
  l.addCookieWithKey("VERIFY_KEY", std::string("k%20=x"));
  l.setHeaderFieldWithKey("Accept-Encoding", std::string());
  l.setHeaderFieldWithKey("user-agent", std::string("Other"));  // replaces, any case
  // A Cookie field set by hand is dropped; the field is built from the cookies the loader holds.
  l.setHeaderFieldWithKey("Cookie", std::string("dropped=1"));
  l.setExistTime(std::string("Tue, 01 Dec 2026 10:00:00 GMT"));
  const auto r = l.buildRequest();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.body, (std::vector<uint8_t>{'a', 'b', 'c'}));
  // Compares the whole list, so an extra field or another order fails too. Fields the caller set
  // keep the order of setting, and cookies are ordered by key in byte order, which puts the
  // capitals of VERIFY_KEY before sessionid and vantorid.
  EXPECT_EQ(r.headers,
            (Headers{{"Content-Length", "3"},
                     {"Accept-Encoding", ""},
                     {"user-agent", "Other"},
                     {"Referer", "http://127.0.0.1:7/"},
                     {"If-Modified-Since", "Tue, 01 Dec 2026 10:00:00 GMT"},
                     {"Cookie", "VERIFY_KEY=k%20=x; sessionid=MEMBERSID; vantorid=DRIVEID"}}));
}

TEST_F(BpUrlLoaderHeaders, GetAndStreamBodies) {
  BpUrlLoader get;
  get.setUrl("http://h/g");
  EXPECT_EQ(get.buildRequest().method, "GET");
  // A loader without a body is a GET and carries no Content-Length.
  EXPECT_EQ(get.buildRequest().headers,
            (Headers{{"Referer", "http://127.0.0.1:7/"},
                     {"Cookie", "sessionid=MEMBERSID; vantorid=DRIVEID"}}));

  BpUrlLoader up;
  // Yields no bytes, so the length in the request can only come from the size given along with the
  // stream.
  struct Endless : rt::HttpConnection::BodySource {
    int64_t read(char*, size_t) override { return 0; }
  };
  // The size is above 4294967295, so a length cut to 32 bits anywhere on the way would show.
  up.setHttpMethodPostWithInputStream(std::make_shared<Endless>(), 5000000000);
  const auto r = up.buildRequest();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.streamSize, 5000000000);
  EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Content-Length", "5000000000"}));
  EXPECT_EQ(r.headers[1], (std::pair<std::string, std::string>{"Connection", "Keep-alive"}));
}

TEST_F(BpUrlLoaderHeaders, LineBreaksNeverReachTheHeaderBlock) {
  BpUrlLoader l;
  // Covers the places where a line break could enter: a cookie value, a field value, a field name
  // and, below, the stored date.
  l.addCookieWithKey("a", std::string("x\r\nInjected: 1"));
  l.setHeaderFieldWithKey("X-A", std::string("y\nz"));
  l.setHeaderFieldWithKey("X-B\r\nC", std::string("v"));
  // A stored date comes back from the cache's database, which anything may have written.
  l.setExistTime(std::string("Sat, 19 Dec 2026 03:00:00 GMT\r\nInjected: 1"));
  // Looks only for line breaks, and so leaves open whether a bad field is dropped or changed.
  for (auto& [k, v] : l.buildRequest().headers) {
    EXPECT_EQ(k.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(v.find_first_of("\r\n"), std::string::npos);
  }
}

// A value that would split the Cookie field or the header block fails the whole request before
// anything is sent, whether it came in a cookie of the request or in the entry object's ids.
TEST_F(BpUrlLoaderHeaders, UnsafeCookieValuesFailTheRequestUnsent) {
  // Counts heads and keeps each end code, so a second report of the same failure would be noticed.
  struct Listener : IBpUrlLoaderListenner {
    void onResponse(int32_t, const BpHttpHeaders&, BpUrlLoader&) override { ++responses; }
    void onReceive(std::span<const uint8_t>, BpUrlLoader&) override {}
    void onComplete(int32_t code, BpUrlLoader&) override { codes.push_back(code); }
    int responses = 0;
    std::vector<int32_t> codes;
  };
  // The fourth value is given with its length of 4 because a plain literal would end at the zero
  // byte and leave the harmless "T1".
  const std::string values[] = {"T1;admin=1", "T1\r\nX: y", "T1\n", std::string("T1\0x", 4), ";"};
  auto loop = rt::RunLoop::create();
  loop->bindToCurrentThread();
  for (const auto& v : values) {
    for (bool asSession : {false, true}) {
      SCOPED_TRACE(testing::PrintToString(v) + (asSession ? " as the session id" : ""));
      // The user must be in the box before the loader is made, because the loader takes its
      // session cookies at that moment.
      if (asSession) {
        auto user = std::make_shared<User>();
        user->mSessionId = v;
        BpFeedBox::instance().setUser(user);
      }
      auto l = std::make_shared<BpUrlLoader>();
      if (!asSession) l->addCookieWithKey("transactionid", v);
      // The refusal is known before run, and the value is not kept among the cookies.
      EXPECT_TRUE(l->hasRefusedField());
      EXPECT_EQ(l->cookies().count(asSession ? "sessionid" : "transactionid"), 0u);
      // Port 9 of loopback: were anything sent, the code would be the connection's.
      l->setUrl("http://127.0.0.1:9/upload/T1");
      auto listener = std::make_shared<Listener>();
      l->setListener(listener);
      l->run();
      // Waits for the posted failure, with a bound so that a missing report fails the test instead
      // of hanging it.
      loop->runUntil([&] { return !listener->codes.empty(); }, 5);
      EXPECT_EQ(listener->codes, std::vector<int32_t>{BpUrlLoader::kErrUnsafeFieldValue});
      EXPECT_EQ(listener->responses, 0);
    }
  }
  // The last round left an unsafe session id in the box. The next loader would pick it up and be
  // refused for that instead of being judged by its own cookie.
  BpFeedBox::instance().setUser(nullptr);
  BpUrlLoader fine;
  fine.addCookieWithKey("VERIFY_KEY", std::string("k%20=x"));
  EXPECT_FALSE(fine.hasRefusedField()) << "'=' and '%' inside a value are the value's own";
}

TEST(BpProtocolAdapter, PortalAddressByPath) {
  EXPECT_TRUE(BpProtocolAdapter::isNetDiskPath("/photos/a.jpg"));
  EXPECT_TRUE(BpProtocolAdapter::isNetDiskPath("/_auto_sync"));
  // The underscore after sync decides: "/_auto_sync" belongs to the net disk, while paths that
  // begin with "/_auto_sync_" go to the hobcart address.
  EXPECT_FALSE(BpProtocolAdapter::isNetDiskPath("/_auto_sync_/x"));
  EXPECT_EQ(BpProtocolAdapter::getUrlByPath("/a"), BpServerConfig::netdiskUrl());
  EXPECT_EQ(BpProtocolAdapter::getUrlByPath("/_auto_sync_x"), BpServerConfig::hobcartUrl());
  EXPECT_TRUE(BpServerConfig::netdiskUrl().ends_with("/wireless_interface_netdisk?encrypt=1"));
}

TEST(BpServerConfig, DefaultsPointAtTheLocalStandIn) {
  for (const char* k : {"TARNWICK_CLOUD_LOGIN_ROOT", "TARNWICK_CLOUD_PICTURE_ROOT",
                        "TARNWICK_CLOUD_PORTAL_ROOT", "TARNWICK_CLOUD_USER_INFO_ROOT"}) {
    // The defaults show only when the variables are unset, and the environment of the test run may
    // have set them.
    unsetenv(k);
  }
  EXPECT_EQ(BpServerConfig::loginRoot().rfind("http://127.0.0.1:", 0), 0u);
  // Cuts the address at the last character of the root, which is its slash. The path brings a
  // slash of its own, hence the two before image.
  EXPECT_EQ(BpServerConfig::imageUrl(12).substr(BpServerConfig::pictureRoot().size() - 1),
            "//image?cachetime=12");
  // This root has no slash at its end, and the joined address still has exactly one before the
  // path.
  setenv("TARNWICK_CLOUD_PORTAL_ROOT", "http://127.0.0.1:1", 1);
  EXPECT_EQ(BpServerConfig::netdiskUrl(),
            "http://127.0.0.1:1/wireless_interface_netdisk?encrypt=1");
  unsetenv("TARNWICK_CLOUD_PORTAL_ROOT");
}

}  // namespace
}  // namespace tw
