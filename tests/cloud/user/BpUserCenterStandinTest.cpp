#include <gtest/gtest.h>

#include "cloud/box/BpFeedBox.h"
#include "cloud/support/CloudStandinTest.h"
#include "cloud/user/BpUserCenterImpl.h"
#include "cloud/util/Util.h"

namespace tw {
namespace {

using nlohmann::json;
using test::RecordingUserCenter;

class BpUserCenterStandinTest : public test::CloudStandinTest {};

TEST_F(BpUserCenterStandinTest, SignsInThroughTheWholeChain) {
  auto l = std::make_shared<RecordingUserCenter>();
  const uint32_t id = BpUserCenterImpl::login("tarnwick", "tarnwick", std::nullopt, 7, l);
  ASSERT_TRUE(waitFor([&] { return !l->logins.empty(); }));
  ASSERT_EQ(l->logins.size(), 1u);
  EXPECT_EQ(l->logins[0].code, 0);
  // The id returned by login comes back with the report; the same id is what a caller passes to
  // cancel.
  EXPECT_EQ(l->logins[0].taskId, id);
  ASSERT_TRUE(l->logins[0].user);

  BpFeedBox& feed = BpFeedBox::instance();
  auto account = standin_->get("/_standin/accounts")["accounts"][0];
  EXPECT_EQ(feed.getUserId(), account["userid"].get<std::string>());
  EXPECT_EQ(feed.getUser()->mUserName, "tarnwick");
  EXPECT_EQ(feed.getVantorId(), account["vantorid"].get<std::string>());
  ASSERT_TRUE(feed.getHobCart());
  EXPECT_EQ(feed.getHobCart()->mAllSize, account["total_space"].get<uint64_t>());

  // What went on the wire: the password only inside the form's hash, the documents as issued.
  auto check = entries("check");
  ASSERT_EQ(check.size(), 1u);
  EXPECT_EQ(check[0]["query"]["u"], "tarnwick");
  EXPECT_FALSE(check[0]["query"].contains("p"));
  auto form = entries("sec2login");
  ASSERT_EQ(form.size(), 1u);
  const std::string code = check[0]["issued"]["code"];
  // Recomputing the hash from the issued code proves that the form used the code of this very
  // check.
  EXPECT_EQ(form[0]["form"]["p"], BpUserCenterImpl::passwordHash("tarnwick", code));
  // The key issued with the check travels back as a cookie, so code and key belong to the same
  // check.
  EXPECT_EQ(form[0]["cookies"]["VERIFY_KEY"], check[0]["issued"]["VERIFY_KEY"]);
  auto driveLogin = entries("login_req");
  ASSERT_EQ(driveLogin.size(), 1u);
  EXPECT_EQ(driveLogin[0]["command_status"], 200);
  // The form login's session id goes into this document as login_key. The drive hands out a
  // session id of its own, and that one is carried by the account request below.
  EXPECT_EQ(driveLogin[0]["xml"], BpUserCenterImpl::loginRequestDocument(
                                      *feed.getUserId(), Util::getPeerId(), *feed.getSessionId()));
  auto acc = entries("account_req");
  ASSERT_EQ(acc.size(), 1u);
  EXPECT_EQ(acc[0]["request"]["sessionid"], *feed.getHobCartSessionId());
  for (auto& e : log()) EXPECT_TRUE(e.value("problems", json::array()).empty()) << e.dump();
}

TEST_F(BpUserCenterStandinTest, SignsInWithTheVerificationPicture) {
  knobs({{"need_picture", true}});
  auto l = std::make_shared<RecordingUserCenter>();
  BpUserCenterImpl::login("tarnwick", "tarnwick", std::nullopt, {}, l);
  ASSERT_TRUE(waitFor([&] { return !l->logins.empty(); }));
  // A demand for a picture ends the login with a code of its own and no member set. The caller
  // fetches the picture and then starts a new login with the typed code.
  EXPECT_EQ(l->logins[0].code, BpUserCenterImpl::LoginRetNeedVerifyCode);
  EXPECT_FALSE(BpFeedBox::instance().getUser());

  BpUserCenterImpl::getVerifyCode({}, l);
  ASSERT_TRUE(waitFor([&] { return !l->pictures.empty(); }));
  ASSERT_EQ(l->pictures[0].second, 0);
  ASSERT_TRUE(l->pictures[0].first);
  const auto& png = *l->pictures[0].first;
  // The size is checked before indexing. A PNG starts with an 8-byte signature whose second byte
  // is 'P'.
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png[1], 'P');
  auto image = entries("image");
  ASSERT_EQ(image.size(), 1u);
  EXPECT_EQ(image[0]["path"], "//image");
  EXPECT_TRUE(image[0].value("problems", json::array()).empty()) << image[0].dump();
  std::string code = image[0]["issued"]["code"];
  // Despite the getter's name, this is the key issued with the picture, not the code shown in it.
  // The next login needs it to go with the typed code.
  EXPECT_EQ(BpFeedBox::instance().getVerifyCode(), image[0]["issued"]["VERIFY_KEY"]);

  // Typed in lower case: sent, and hashed, upper-cased; no check this time.
  for (auto& c : code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(signIn("tarnwick", "tarnwick", code), 0);
  // This one entry is from the first attempt: a login that brings a code goes straight to the
  // form.
  EXPECT_EQ(entries("check").size(), 1u);
  auto form = entries("sec2login");
  ASSERT_EQ(form.size(), 1u);
  EXPECT_EQ(form[0]["form"]["p"], BpUserCenterImpl::passwordHash(
                                      "tarnwick", image[0]["issued"]["code"].get<std::string>()));
}

// An ampersand separates fields, so a name that contains one shows the difference: "a&b" becomes
// "a%26b" in the check's address but stays raw in the form body.
TEST_F(BpUserCenterStandinTest, ANameIsEncodedInTheCheckButSentAsTypedInTheForm) {
  standin_->post("/_standin/accounts", {{"name", "a&b"}, {"password", "pw"}});
  ASSERT_EQ(signIn("a&b", "pw"), 0);
  auto check = entries("check");
  ASSERT_EQ(check.size(), 1u);
  // The raw target is searched, since a decoded query value could not show how it was encoded.
  EXPECT_NE(check[0]["target"].get<std::string>().find("u=a%26b"), std::string::npos);
  auto form = entries("sec2login");
  ASSERT_EQ(form.size(), 1u);
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
  EXPECT_EQ(form[0]["body"].get<std::string>().rfind("u=a&b&p=", 0), 0u);
  EXPECT_EQ(BpFeedBox::instance().getUser()->mUserName, "a&b");
}

TEST_F(BpUserCenterStandinTest, RefusalsAndFailures) {
  EXPECT_EQ(signIn("tarnwick", "wrong"), BpUserCenterImpl::LoginRetBadPassword);
  EXPECT_EQ(signIn("nobody", "x"), BpUserCenterImpl::LoginRetNoAccount);
  EXPECT_FALSE(BpFeedBox::instance().getUser());  // a refused login leaves no member behind
  knobs({{"rules", {{"check", {{"http_status", 500}}}}}});
  // A check that fails by HTTP status is reported as plain -1, whereas the drive login's HTTP
  // status comes through unchanged, as 502 does in the re-login test.
  EXPECT_EQ(signIn(), -1);
  // A null takes a rule away. The check works again here, which leaves the form login as the step
  // that fails.
  knobs({{"rules", {{"check", nullptr}, {"sec2login", {{"no_cookies", true}}}}}});
  EXPECT_EQ(signIn(), -1);
  // The drive portal's refusal is passed on; login_resp does not raise the session expiry.
  int expiries = 0;
  auto sub = rt::NotificationCenter::defaultCenter().addObserver(
      "app_session_expire", [&](const rt::Notification&) { ++expiries; });
  knobs({{"rules", {{"sec2login", nullptr}, {"login_req", {{"command_status", 403}}}}}});
  EXPECT_EQ(signIn(), 403);
  EXPECT_EQ(expiries, 0);
  knobs({{"rules", {{"login_req", {{"wrong_key", true}}}}}});
  EXPECT_EQ(signIn(), -1);
  // The member is set before the drive login starts, so a failure there has to take it back; this
  // is where a missing rollback would show.
  EXPECT_FALSE(BpFeedBox::instance().getUser());
  EXPECT_FALSE(BpFeedBox::instance().getHobCart());
}

TEST_F(BpUserCenterStandinTest, AFailedReLoginKeepsTheEarlierAccountWhole) {
  standin_->post("/_standin/accounts", {{"name", "second"}, {"password", "pw2"}});
  ASSERT_EQ(signIn(), 0);
  BpFeedBox& feed = BpFeedBox::instance();
  // Taken before the failing logins, as the state to which both of them have to return.
  const auto user = feed.getUser();
  const auto cart = feed.getHobCart();
  // The second account passes the form login, then its account step fails.
  knobs({{"rules", {{"account_req", {{"command_status", 500}}}}}});
  EXPECT_EQ(signIn("second", "pw2"), 500);
  EXPECT_EQ(feed.getUser(), user);
  EXPECT_EQ(feed.getHobCart(), cart);
  // Now the chain breaks one step earlier, at the drive login, and by HTTP status instead of
  // command status. The earlier account has to survive this as well.
  knobs({{"rules", {{"account_req", nullptr}, {"login_req", {{"http_status", 502}}}}}});
  EXPECT_EQ(signIn("second", "pw2"), 502);
  EXPECT_EQ(feed.getUser(), user);
  EXPECT_EQ(feed.getHobCart(), cart);
}

TEST_F(BpUserCenterStandinTest, CancellingMidChainReportsNothingAndRestores) {
  knobs({{"rules", {{"login_req", {{"hang", true}}}}}});
  auto l = std::make_shared<RecordingUserCenter>();
  const uint32_t id = BpUserCenterImpl::login("tarnwick", "tarnwick", std::nullopt, {}, l);
  // A held login_req means that the check and the form login are done, so the cancel falls in the
  // middle of the chain.
  ASSERT_TRUE(waitFor([&] {
    auto e = entries("login_req");
    return !e.empty() && e[0]["state"] == "held";
  }));
  EXPECT_TRUE(BpFeedBox::instance().getUser());  // the member is set before the drive login
  BpFeedBox::instance().cancel(id);
  // The member is gone as soon as cancel returns; the loop need not run for it.
  EXPECT_FALSE(BpFeedBox::instance().getUser());
  standin_->post("/_standin/release", nlohmann::json::object());
  ASSERT_TRUE(waitFor([&] { return entries("login_req")[0]["state"] != "held"; }));
  // First the held request has to end and then the loop has to deliver whatever is queued. Without
  // both, an empty list of logins would prove nothing.
  loop_->runPending();
  EXPECT_TRUE(l->logins.empty());
}

TEST_F(BpUserCenterStandinTest, SignsOutAndClearsTheRecords) {
  ASSERT_EQ(signIn(), 0);
  // Copied before the logout, which clears the records it comes from.
  const std::string sid = *BpFeedBox::instance().getSessionId();
  auto l = std::make_shared<RecordingUserCenter>();
  BpUserCenterImpl::logout({}, l);
  // The logout adds nothing to the recorded logins, so the wait watches for the member to
  // disappear.
  ASSERT_TRUE(waitFor([] { return !BpFeedBox::instance().getUser(); }));
  EXPECT_FALSE(BpFeedBox::instance().getHobCart());
  ASSERT_EQ(entries("logout_req").size(), 1u);
  EXPECT_EQ(entries("logout_req")[0]["command_status"], 200);
  auto unregister = entries("unregister");
  ASSERT_EQ(unregister.size(), 1u);
  // Both sessions are ended: logout_req goes to the drive, and unregister carries the form login's
  // session id as a cookie.
  EXPECT_EQ(unregister[0]["cookies"]["sessionid"], sid);
  EXPECT_TRUE(l->logins.empty());

  // With the service unreachable the records are cleared all the same.
  ASSERT_EQ(signIn(), 0);
  // The "*" rule applies to requests of every name, so no step of the logout gets a proper answer.
  knobs({{"rules", {{"*", {{"http_status", 503}}}}}});
  // A null listener is accepted.
  BpUserCenterImpl::logout({}, nullptr);
  ASSERT_TRUE(waitFor([] { return !BpFeedBox::instance().getUser(); }));
  EXPECT_FALSE(BpFeedBox::instance().getHobCart());
}

TEST_F(BpUserCenterStandinTest, AccountAndBasicInformation) {
  ASSERT_EQ(signIn(), 0);
  // The answers to the two requests may come in either order, so the listener stores each and
  // counts them, and the test waits for a count of 2.
  struct L : UserCenterListener {
    std::optional<BasicInfo> basic;
    std::optional<BpAccountInfo> account;
    int calls = 0;
    void getBasicInfoRet(std::optional<BasicInfo> i, int32_t c, const std::any&,
                         uint32_t) override {
      basic = i;
      ++calls;
      EXPECT_EQ(c, 0);
    }
    void getAccountInfoRet(std::optional<BpAccountInfo> i, int32_t c, const std::any&,
                           uint32_t) override {
      account = i;
      ++calls;
      EXPECT_EQ(c, 0);
    }
  };
  auto l = std::make_shared<L>();
  BpUserCenterImpl::getBasicInfo(*BpFeedBox::instance().getUserId(), {}, l);
  BpUserCenterImpl::getAccountInfo({}, {}, l);
  ASSERT_TRUE(waitFor([&] { return l->calls == 2; }));
  ASSERT_TRUE(l->basic);
  EXPECT_EQ(l->basic->mUserName, "tarnwick");
  ASSERT_TRUE(l->account);
  // Both values come from the "cookie" attribute of the account answer, once through this request
  // and once through the sign-in.
  EXPECT_EQ(l->account->mCookie, *BpFeedBox::instance().getVantorId());
  EXPECT_GT(l->account->mTotalSpace, 0u);
}

}  // namespace
}  // namespace tw
