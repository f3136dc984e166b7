/*
 * Feeds hand-written cookies, XML and JSON to the readers behind the sign-in and checks what they
 * take, leave unset and refuse. Nothing goes over a network: cookies arrive joined in one
 * Set-Cookie field, and drive answers are parsed from text first. Names have to match whole, and a
 * drive login without a status or session id counts as failed. The last test fixes the error
 * mapping, the password hash and the request documents as exact text.
 */
#include <gtest/gtest.h>

#include <string>

#include "cloud/user/BasicInfo.h"
#include "cloud/user/BpAccountInfo.h"
#include "cloud/user/BpSetCookie.h"
#include "cloud/user/BpUserCenterImpl.h"
#include "cloud/user/BpUserRecords.h"
#include "cloud/user/CheckInfo.h"
#include "common/xml/XMLParser.h"

namespace tw {
namespace {

// Builds headers in which several cookies share one field, joined by a comma and a space. The
// readers have to split that field themselves.
BpHttpHeaders cookies(const std::string& field) { return {{"Set-Cookie", field}}; }

// Text that does not parse is reported here, and the test goes on with an empty value. EXPECT is
// used because ASSERT cannot return from a function that has a result.
XmlValue xml(const std::string& text) {
  auto v = XMLParser::dictionaryForXMLString(text, nullptr);
  EXPECT_TRUE(v) << text;
  return v.value_or(XmlValue());
}

// An empty value and a missing one are different results: "VERIFY_KEY=; path=/" gives an empty
// string, a name that is not there gives nullopt. The comma inside an Expires date must not hide
// the cookie after it, so b is still found as 2.
TEST(BpSetCookieTest, ReadsExactNamesOnly) {
  struct Case {
    const char* field;
    const char* name;
    std::optional<std::string> want;
  } cases[] = {
      {"blogresult=0; path=/, result=1; path=/", "result", "1"},
      {"blogresult=0; path=/", "result", std::nullopt},
      {"hobsessionid=X; path=/, sessionid=S; path=/", "sessionid", "S"},
      {"userid=1, sex=0; path=/", "userid", "1"},  // a line without attributes ends at the join
      {"userid=1, sex=0; path=/", "sex", "0"},
      {"a=1; Expires=Wed, 21 Oct 2026 07:28:00 GMT; path=/, b=2; path=/", "b", "2"},
      {"VERIFY_KEY=K1; path=/; HttpOnly", "VERIFY_KEY", "K1"},
      {"VERIFY_KEY=K1", "VERIFY_KEY", std::nullopt},  // cut off: nothing follows the value
      {"VERIFY_KEY=; path=/", "VERIFY_KEY", ""},
      {"", "userid", std::nullopt},
      {";;;,,,=;=", "userid", std::nullopt},
      {"x=1; path=/", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BpSetCookie::value(c.field, c.name), c.want) << c.field << " / " << c.name;
  }
}

TEST(CheckInfoTest, ReadsResultCodeAndKey) {
  // Without headers there is no record at all; cookies that lack a result still give one, as the
  // last case shows.
  auto none = CheckInfo::createCheckInfoFromDictionary({});
  EXPECT_FALSE(none);

  // The value "0_AB12" is read in two parts: the digit before the underscore is the result, the
  // characters after it are the code.
  auto ok = CheckInfo::createCheckInfoFromDictionary(
      cookies("result=0_AB12; path=/, VERIFY_KEY=KEY9; path=/"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->mResult, 0);
  EXPECT_EQ(ok->mVerifycode, "AB12");
  EXPECT_EQ(ok->mVerifyKey, "KEY9");

  auto picture = CheckInfo::createCheckInfoFromDictionary(cookies("result=1; path=/"));
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->mResult, 1);
  // With result 1 no code was issued, so the field stays unset instead of holding an empty string.
  EXPECT_FALSE(picture->mVerifycode);

  // Hostile: a short value is read no further than it goes; a non-digit reads as 0; a
  // "blogresult" is not the check's result.
  auto shortValue = CheckInfo::createCheckInfoFromDictionary(cookies("result=0_A; path=/"));
  ASSERT_TRUE(shortValue);
  EXPECT_EQ(shortValue->mVerifycode, "A");
  auto letter = CheckInfo::createCheckInfoFromDictionary(cookies("result=x; path=/"));
  EXPECT_EQ(letter->mResult, 0);
  auto other = CheckInfo::createCheckInfoFromDictionary(cookies("blogresult=1; path=/"));
  // A missing result reads as 0, just like a passed check. The absent code is what tells the two
  // apart, so callers must not go by mResult alone.
  EXPECT_EQ(other->mResult, 0);
  EXPECT_FALSE(other->mVerifycode);
}

TEST(BpUserRecordsTest, ReadsTheMemberFromCookies) {
  // usrname is present but empty, so mUserName falls back to usernewno, here 8800. usernick
  // arrives percent-encoded and is stored decoded.
  auto user = BpUserRecords::createUserFromDictionary(
      cookies("blogresult=0; path=/, userid=1000001; path=/, sex=1; path=/, "
              "usernick=%E5%BC%A0%E4%B8%89; path=/, jumpkey=J; path=/, sessionid=S; path=/, "
              "usrname=; path=/, usernewno=8800; path=/"));
  ASSERT_TRUE(user);
  EXPECT_EQ(user->mCurLoginStatus, 0);
  EXPECT_EQ(user->mUserId, "1000001");
  EXPECT_EQ(user->mSex, "1");
  EXPECT_EQ(user->mNickName, "张三");
  EXPECT_EQ(user->mJumpKey, "J");
  EXPECT_EQ(user->mSessionId, "S");
  EXPECT_EQ(user->mUserName, "8800");
}

// A member needs a blogresult that is a digit with something after it. Other cookies, a letter or
// a cut-off value give no record.
TEST(BpUserRecordsTest, AnAnswerThatDoesNotSaySignedInIsNoMember) {
  EXPECT_FALSE(BpUserRecords::createUserFromDictionary({}));
  EXPECT_FALSE(BpUserRecords::createUserFromDictionary(cookies("lb=node7; path=/")));
  EXPECT_FALSE(BpUserRecords::createUserFromDictionary(cookies("blogresult=x; path=/")));
  EXPECT_FALSE(BpUserRecords::createUserFromDictionary(cookies("blogresult=0")));  // cut off
  auto refused = BpUserRecords::createUserFromDictionary(cookies("blogresult=2; path=/"));
  // A refused login still yields a record, so its mere presence does not mean signed in;
  // mCurLoginStatus has to be 0 for that.
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->mCurLoginStatus, 2);
  // A cookie whose name only contains "sessionid" is not the session.
  auto user = BpUserRecords::createUserFromDictionary(
      cookies("blogresult=0; path=/, hobsessionid=X; path=/"));
  ASSERT_TRUE(user);
  EXPECT_FALSE(user->mSessionId);
  // A nick name that is not UTF-8 once decoded stays unset.
  auto bad = BpUserRecords::createUserFromDictionary(
      cookies("blogresult=0; path=/, usernick=%FF%FE; path=/"));
  EXPECT_FALSE(bad->mNickName);
}

TEST(BpUserRecordsTest, DriveLoginResult) {
  struct Case {
    const char* answer;
    // 0 for a complete answer with status 200, the drive's own status for a refusal such as 403,
    // and -1 when the answer is of another type or incomplete.
    int32_t want;
    // Null means that the cart's session id must stay unset, even where the answer does carry one,
    // as list_resp does.
    const char* sid;
  } cases[] = {
      {"<Hobcart><Command type=\"login_resp\" status=\"200\"><Response sessionid=\"D1\"/>"
       "</Command></Hobcart>",
       0, "D1"},
      {"<Hobcart><Command type=\"login_resp\" status=\"403\"/></Hobcart>", 403, nullptr},
      {"<Hobcart><Command type=\"list_resp\" status=\"200\"><Response sessionid=\"D1\"/>"
       "</Command></Hobcart>",
       -1, nullptr},
      // A missing status or session id is a failure, never a sign-in.
      {"<Hobcart><Command type=\"login_resp\"><Response sessionid=\"D1\"/></Command></Hobcart>", -1,
       nullptr},
      {"<Hobcart><Command type=\"login_resp\" status=\"200\"/></Hobcart>", -1, nullptr},
      {"<Hobcart><Command type=\"login_resp\" status=\"200\"><Response sessionid=\"\"/>"
       "</Command></Hobcart>",
       -1, nullptr},
      {"<Other/>", -1, nullptr},
  };
  for (const auto& c : cases) {
    // A fresh cart for each case, so that a session id from an earlier one cannot hide a missing
    // assignment or look like a wrong one.
    HobCart cart;
    XmlValue tree = xml(c.answer);
    EXPECT_EQ(BpUserRecords::getLoginResultFromDictionary(cart, &tree), c.want) << c.answer;
    EXPECT_EQ(cart.mSessionID, c.sid ? std::optional<std::string>(c.sid) : std::nullopt);
  }
  HobCart cart;
  EXPECT_EQ(BpUserRecords::getLoginResultFromDictionary(cart, nullptr), -1);
}

TEST(BpUserRecordsTest, AccountResultKeepsFullSizes) {
  HobCart cart;
  XmlValue big =
      xml("<Hobcart><Command type=\"account_resp\" status=\"200\"><Response cookie=\"V\" "
          "total_space=\"10737418240\" used_space=\"3000000000\"/></Command></Hobcart>");
  // 3000000000 does not fit a signed 32-bit number and 10737418240 not even an unsigned one, so a
  // narrower field or parse anywhere on the way would change these values.
  EXPECT_EQ(BpUserRecords::getAccountResultFromHobCart(cart, &big), 0);
  EXPECT_EQ(cart.mAllSize, 10737418240ull);
  EXPECT_EQ(cart.mUsedSize, 3000000000ull);
  EXPECT_EQ(cart.mVantorID, "V");

  // Unlike the drive login, the account step succeeds on its status alone: without a Response the
  // sizes stay 0 and the id unset.
  HobCart bare;
  XmlValue noResponse = xml("<Hobcart><Command type=\"account_resp\" status=\"200\"/></Hobcart>");
  EXPECT_EQ(BpUserRecords::getAccountResultFromHobCart(bare, &noResponse), 0);
  EXPECT_EQ(bare.mAllSize, 0u);
  EXPECT_FALSE(bare.mVantorID);

  XmlValue refused = xml("<Hobcart><Command type=\"account_resp\" status=\"500\"/></Hobcart>");
  EXPECT_EQ(BpUserRecords::getAccountResultFromHobCart(bare, &refused), 500);
  XmlValue noStatus = xml("<Hobcart><Command type=\"account_resp\"/></Hobcart>");
  // A missing status gives -1 and is not taken for 0, which would read as success.
  EXPECT_EQ(BpUserRecords::getAccountResultFromHobCart(bare, &noStatus), -1);
  XmlValue hostile =
      xml("<Hobcart><Command status=\"0\"><Response total_space=\"99999999999999999999999\" "
          "used_space=\"-5\"/></Command></Hobcart>");
  // The command has no type and its status is 0, yet the result is 0: this reader does not insist
  // on account_resp, and an unusable size does not fail the step.
  EXPECT_EQ(BpUserRecords::getAccountResultFromHobCart(bare, &hostile), 0);
  EXPECT_EQ(bare.mAllSize, 0u);  // beyond 64 bits: not a size
  // "-5" becomes 0; converted to an unsigned number it would wrap round to an enormous size.
  EXPECT_EQ(bare.mUsedSize, 0u);
}

TEST(BpUserRecordsTest, AccountAndBasicInformation) {
  XmlValue answer =
      xml("<Hobcart><Command type=\"account_resp\" status=\"200\"><Response cookie=\"V\" "
          "total_space=\"5000000000\" used_space=\"1\" total_bandwidth=\"2\" used_bandwidth=\"3\" "
          "is_vip=\"true\" ref_page=\"r\"/></Command></Hobcart>");
  auto info = BpAccountInfo::createBpAccountInfoFromDictionary(&answer);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->mTotalSpace, 5000000000ull);
  // The attribute says "true", and the field holds it as the number 1.
  EXPECT_EQ(info->mIsVip, 1);
  EXPECT_EQ(info->mRefPage, "r");
  XmlValue wrongType =
      xml("<Hobcart><Command type=\"login_resp\" status=\"200\"><Response/>"
          "</Command></Hobcart>");
  // The type has to be account_resp, even if a Response is there. This is stricter than
  // getAccountResultFromHobCart.
  EXPECT_FALSE(BpAccountInfo::createBpAccountInfoFromDictionary(&wrongType));
  EXPECT_FALSE(BpAccountInfo::createBpAccountInfoFromDictionary(nullptr));

  auto json = nlohmann::json::parse(
      R"({"rtn":0,"data":{"nickname":"n","username":"u","isVip":1,"themeCount":"7",)"
      R"("likeCount":1e30,"storageInfo":{"maxStorage":10737418240,"usedStorage":"42","cookie":"V"}}})");
  // Numbers may come as JSON numbers or as strings: "7" is read as 7 and "42" as 42.
  auto basic = BasicInfo::createBasicInfoFromDictionary(&json);
  ASSERT_TRUE(basic);
  EXPECT_EQ(basic->mNickName, "n");
  EXPECT_EQ(basic->mIsVip, 1);
  // This field is filled from themeCount, although the two names differ.
  EXPECT_EQ(basic->mFolderCount, 7);
  EXPECT_EQ(basic->mLikeCount, 0);  // not an integer
  EXPECT_EQ(basic->mStorageInfo.mMaxStorage, 10737418240ull);
  EXPECT_EQ(basic->mStorageInfo.mUsedStorage, 42u);
  // "data" has to be an object; an array in its place gives no record.
  auto noData = nlohmann::json::parse(R"({"rtn":0,"data":[1]})");
  EXPECT_FALSE(BasicInfo::createBasicInfoFromDictionary(&noData));
  EXPECT_FALSE(BasicInfo::createBasicInfoFromDictionary(nullptr));
}

TEST(BpUserCenterImplTest, LoginCodesAndDocuments) {
  // 12 and 15 are folded into 9, and codes outside the known ones become -1. So does 0, which
  // means that a success must not be sent through this mapping.
  const std::pair<int32_t, int32_t> codes[] = {{1, 1},  {2, 2},  {4, 4},    {6, 6},
                                               {9, 9},  {12, 9}, {15, 9},   {16, -1},
                                               {3, -1}, {0, -1}, {500, -1}, {-1004, -1}};
  for (auto [in, want] : codes) EXPECT_EQ(BpUserCenterImpl::changeErrCode(in), want) << in;

  // md5(md5(md5("tarnwick")) + "AB12"), computed apart with Python's hashlib.
  EXPECT_EQ(BpUserCenterImpl::passwordHash("tarnwick", "AB12"), "03108c11144ba91038784971dae45360");

  // Compared as whole text, line ends included: the lines end in a line feed, the last one in
  // carriage return and line feed. Attribute order counts too.
  EXPECT_EQ(BpUserCenterImpl::loginRequestDocument("7", "ABCDEF012345000V", "S"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<Hobcart version=\"1.0\" device=\"iOS\">\n"
            "<Command type=\"login_req\">\n"
            "<Request userid=\"7\" peerid=\"ABCDEF012345000V\" computer_name=\"iOS\" "
            "login_key=\"S\"/>\n"
            "</Command>\n"
            "</Hobcart>\r\n");
  // The logout names its session under sessionid, where the login used login_key, and it sends
  // neither peer id nor computer name.
  EXPECT_EQ(BpUserCenterImpl::logoutRequestDocument("7", "D"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<Hobcart version=\"1.0\" device=\"iOS\">\n"
            "<Command type=\"logout_req\">\n"
            "<Request userid=\"7\" sessionid=\"D\"/>\n"
            "</Command>\n"
            "</Hobcart>\r\n");
}

}  // namespace
}  // namespace tw
