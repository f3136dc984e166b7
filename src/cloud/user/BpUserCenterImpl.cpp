/*
 * Runs each user-center operation as one or more network steps inside one box. A static entry
 * point builds the box with its first loader and passes it to runBox; each answer comes back to a
 * handler, which starts the next step or ends the box. Sign-in goes from the check (skipped when a
 * code is given) to the form login, the drive login and the account request, the later steps
 * reading ids that earlier ones stored in BpFeedBox. Because those shared records change in
 * mid-chain, a sign-in that fails or is stopped has to leave through endLogin or stop, which
 * restore them.
 */
#include "cloud/user/BpUserCenterImpl.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "cloud/box/BpFeedBox.h"
#include "cloud/endpoint/BpServerConfig.h"
#include "cloud/user/BpSetCookie.h"
#include "cloud/user/BpUserRecords.h"
#include "cloud/user/CheckInfo.h"
#include "cloud/util/Util.h"

namespace tw {
namespace {

std::vector<uint8_t> bytesOf(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Opens the Hobcart element, while kEnd closes both Command and Hobcart. A document must therefore
// open exactly one Command between the two and close its own Request.
const char kProlog[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Hobcart version=\"1.0\" device=\"iOS\">\n";
const char kEnd[] = "</Command>\n</Hobcart>\r\n";

// The ids sit between double quotes in the markup, so each one goes through this escape before it
// is put into a document.
std::string attr(const std::string& value) { return Util::stringByEscape(value); }

// Null when the answer has no such field. The pointer refers into the result's own headers, so it
// must not outlive the result.
const std::string* setCookieField(const BpDataLoaderResult& r) {
  auto it = r.mHttpHeaders.find("Set-Cookie");
  return it == r.mHttpHeaders.end() ? nullptr : &it->second;
}

}  // namespace

BpUserCenterImpl::BpUserCenterImpl(std::any userData, std::shared_ptr<UserCenterListener> listener)
    : mListener(std::move(listener)) {
  setMUserData(std::move(userData));
}

// Narrows the form login's transfer errors and login statuses to the codes a listener gets: 12
// gives 9, while 3 gives -1. Call it for failures only, because 0 also gives -1.
int32_t BpUserCenterImpl::changeErrCode(int32_t code) {
  if (code == 1 || code == 2 || code == 4 || code == 6) return code;
  if (code >= 9 && code <= 15) return LoginRetLocked;
  return -1;
}

// The code is part of the last md5 input, so the hash must be built from the very code that the
// form sends; a difference in letter case alone gives another hash.
std::string BpUserCenterImpl::passwordHash(const std::string& password, const std::string& code) {
  return Util::md5(Util::md5(Util::md5(password)) + code);
}

std::string BpUserCenterImpl::loginRequestDocument(const std::string& userId,
                                                   const std::string& peerId,
                                                   const std::string& memberSessionId) {
  return std::string(kProlog) + "<Command type=\"login_req\">\n<Request userid=\"" + attr(userId) +
         "\" peerid=\"" + attr(peerId) + "\" computer_name=\"iOS\" login_key=\"" +
         attr(memberSessionId) + "\"/>\n" + kEnd;
}

std::string BpUserCenterImpl::accountRequestDocument(const std::string& userId,
                                                     const std::string& sessionId) {
  return std::string(kProlog) + "<Command type=\"account_req\">\n<Request userid=\"" +
         attr(userId) + "\" sessionid=\"" + attr(sessionId) + "\"/>\n" + kEnd;
}

std::string BpUserCenterImpl::logoutRequestDocument(const std::string& userId,
                                                    const std::string& driveSessionId) {
  return std::string(kProlog) + "<Command type=\"logout_req\">\n<Request userid=\"" + attr(userId) +
         "\" sessionid=\"" + attr(driveSessionId) + "\"/>\n" + kEnd;
}

// Makes the loader the box's current one and routes its answer to the handler. The old loader is
// detached before the handler runs; done afterwards, it would remove the next step's loader that
// the handler has just installed through another runStep.
void BpUserCenterImpl::runStep(std::shared_ptr<BpDataLoader> loader,
                               void (BpUserCenterImpl::*handler)(const BpDataLoaderResult&)) {
  auto self = std::static_pointer_cast<BpUserCenterImpl>(shared_from_this());
  loader->setTarget(self, [this, handler](const BpDataLoaderResult& r) {
    auto keep = future();  // the result lives in the loader
    setLoader(nullptr);
    (this->*handler)(r);
  });
  setLoader(loader);
  // The first step is started by the request manager; later ones run at once in the same box.
  if (getRunnerStatus() == BpRunnerStatusRunning) loader->run();
}

// Hands the listener out once and leaves the box without one, so a second result can't reach it.
std::shared_ptr<UserCenterListener> BpUserCenterImpl::takeListener() {
  return std::exchange(mListener, nullptr);
}

// Sets the box's final status. The password is wiped here as well, because a sign-in can end at
// the check, before the form login's answer wipes it. Since clear alone need not erase the
// characters, they are overwritten first.
void BpUserCenterImpl::end(bool ok) {
  mPassword.assign(mPassword.size(), '\0');
  mPassword.clear();
  setRunnerStatus(ok ? BpRunnerStatusSucceeded : BpRunnerStatusFailed);
}

// The common exit of the sign-in handlers. Records are restored before the callback, so a listener
// that reads BpFeedBox inside loginRet finds the earlier member after a failure. The final status
// is set only after the callback returns.
void BpUserCenterImpl::endLogin(std::shared_ptr<User> user, int32_t code) {
  // A login that does not end in success leaves the records as they were before it, so the
  // new member never meets the old drive session.
  if (code != 0 && mRecordsChanged) {
    BpFeedBox::instance().setUser(mPreviousUser);
    BpFeedBox::instance().setHobCart(mPreviousHobCart);
  }
  mRecordsChanged = false;
  if (auto l = takeListener())
    l->loginRet(code == 0 ? user : nullptr, code, mUserData(), getRunnerId());
  end(code == 0);
}

bool BpUserCenterImpl::stop() {
  mListener.reset();
  if (mRecordsChanged) {
    BpFeedBox::instance().setUser(mPreviousUser);
    BpFeedBox::instance().setHobCart(mPreviousHobCart);
    // Cleared so that a second stop or a late endLogin can't put these records back over newer
    // ones.
    mRecordsChanged = false;
  }
  return BpBox::stop();
}

// Sign-in.

uint32_t BpUserCenterImpl::login(const std::string& name, const std::string& password,
                                 const std::optional<std::string>& verifycode, std::any userData,
                                 std::shared_ptr<UserCenterListener> listener) {
  auto box = std::make_shared<BpUserCenterImpl>(std::move(userData), std::move(listener));
  box->mName = name;
  box->mPassword = password;
  if (verifycode && !verifycode->empty()) {
    // The hash depends on letter case, so a typed code is brought to upper case once, before it is
    // both hashed and sent: "ab3d" becomes "AB3D".
    std::string code = *verifycode;
    std::transform(code.begin(), code.end(), code.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    box->startFormLogin(name, password, code, BpFeedBox::instance().getVerifyCode());
  } else {
    box->startCheck(name);
  }
  return runBox(box);
}

void BpUserCenterImpl::startCheck(const std::string& name) {
  auto loader = createDataLoader();
  loader->setUrl(BpServerConfig::checkUrl());
  loader->addArgWithKey("u", name);
  runStep(loader, &BpUserCenterImpl::onCheck);
}

// A result of 0 brings a code that stands in for a typed one: "0:ABCD" leads to a form login with
// ABCD. A result of 1 ends with LoginRetNeedVerifyCode, after which the caller can fetch a picture
// and call login again with its code. Other digits end with -1.
void BpUserCenterImpl::onCheck(const BpDataLoaderResult& r) {
  if (r.mErrCode != 0) return endLogin(nullptr, -1);
  const auto check = CheckInfo::createCheckInfoFromDictionary(r.mHttpHeaders);
  if (!check) return endLogin(nullptr, -1);
  if (check->mResult == 1) return endLogin(nullptr, LoginRetNeedVerifyCode);
  if (check->mResult != 0) return endLogin(nullptr, -1);
  startFormLogin(mName, mPassword, check->mVerifycode.value_or(std::string()), check->mVerifyKey);
}

void BpUserCenterImpl::startFormLogin(const std::string& name, const std::string& password,
                                      const std::string& code,
                                      const std::optional<std::string>& key) {
  auto loader = createDataLoader();
  loader->setUrl(BpServerConfig::sec2loginUrl());
  // The code and the key belong together. The cookie is left out when there is no key, as when the
  // check's answer carried none.
  if (key) loader->addCookieWithKey("VERIFY_KEY", key);
  // The name goes in as typed; only the code is encoded.
  const std::string form = "u=" + name + "&p=" + passwordHash(password, code) +
                           "&verifycode=" + Util::stringByURLEncoding(code);
  loader->setHttpMethodPostWithData(bytesOf(form));
  runStep(loader, &BpUserCenterImpl::loginToLoginResponse);
}

void BpUserCenterImpl::loginToLoginResponse(const BpDataLoaderResult& r) {
  // The form login has sent the hash and no later step needs the password.
  mPassword.assign(mPassword.size(), '\0');
  mPassword.clear();
  if (r.mErrCode != 0) return endLogin(nullptr, changeErrCode(r.mErrCode));
  auto user = BpUserRecords::createUserFromDictionary(r.mHttpHeaders);
  if (!user) return endLogin(nullptr, -1);
  BpFeedBox& feed = BpFeedBox::instance();
  // The snapshot has to be taken before setUser below replaces the member, since endLogin and stop
  // restore from it; the flag tells them that it is filled.
  if (!mRecordsChanged) {
    mPreviousUser = feed.getUser();
    mPreviousHobCart = feed.getHobCart();
    mRecordsChanged = true;
  }
  // The member's session id is the cipher key of the drive login, so it is set first; the old
  // drive session goes with the old member.
  feed.setUser(user);
  feed.setHobCart(nullptr);
  // A refused sign-in still yields a user, with a nonzero status. The records are already replaced
  // by now, and endLogin puts the earlier ones back.
  if (user->mCurLoginStatus != 0) return endLogin(nullptr, changeErrCode(user->mCurLoginStatus));
  startDriveLogin();
}

void BpUserCenterImpl::startDriveLogin() {
  BpFeedBox& feed = BpFeedBox::instance();
  auto loader = createXmlLoader();
  loader->setUrl(BpServerConfig::netdiskUrl());
  // The member's session id goes out twice, as this cookie and as login_key inside the document.
  loader->addCookieWithKey("sessionid", feed.getSessionId());
  loader->setHttpMethodPostWithData(bytesOf(loginRequestDocument(
      feed.getUserId().value_or(""), Util::getPeerId(), feed.getSessionId().value_or(""))));
  runStep(loader, &BpUserCenterImpl::onDriveLogin);
}

void BpUserCenterImpl::onDriveLogin(const BpDataLoaderResult& r) {
  // From this step on, codes reach the listener as they are: transfer errors and drive statuses do
  // not pass through changeErrCode.
  if (r.mErrCode != 0) return endLogin(nullptr, r.mErrCode);
  auto hobCart = std::make_shared<HobCart>();
  const int32_t result = BpUserRecords::getLoginResultFromDictionary(*hobCart, r.xml());
  if (result != 0) return endLogin(nullptr, result);
  // Stored before startAccount, which reads the drive session id back from BpFeedBox for its
  // request.
  BpFeedBox::instance().setHobCart(hobCart);
  startAccount();
}

void BpUserCenterImpl::startAccount() {
  BpFeedBox& feed = BpFeedBox::instance();
  auto loader = createXmlLoader();
  loader->setUrl(BpServerConfig::netdiskUrl());
  loader->setHttpMethodPostWithData(bytesOf(accountRequestDocument(
      feed.getUserId().value_or(""), feed.getHobCartSessionId().value_or(""))));
  runStep(loader, &BpUserCenterImpl::onAccount);
}

void BpUserCenterImpl::onAccount(const BpDataLoaderResult& r) {
  if (r.mErrCode != 0) return endLogin(nullptr, r.mErrCode);
  BpFeedBox& feed = BpFeedBox::instance();
  // Filled on a copy: the worker thread may be reading the current drive session.
  auto current = feed.getHobCart();
  // The copy carries over the session id from the drive login, which the account answer does not
  // fill in. Without a current session the copy starts out empty.
  auto hobCart = std::make_shared<HobCart>(current ? *current : HobCart());
  const int32_t result = BpUserRecords::getAccountResultFromHobCart(*hobCart, r.xml());
  if (result != 0) return endLogin(nullptr, result);
  feed.setHobCart(hobCart);
  endLogin(feed.getUser(), 0);
}

// The verification picture.

uint32_t BpUserCenterImpl::getVerifyCode(std::any userData,
                                         std::shared_ptr<UserCenterListener> listener) {
  auto box = std::make_shared<BpUserCenterImpl>(std::move(userData), std::move(listener));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  auto loader = createJsonLoader();
  loader->setUrl(BpServerConfig::imageUrl(static_cast<unsigned long long>(ms)));
  loader->setMaxAnswerSize(kMaxPictureAnswer);
  box->runStep(loader, &BpUserCenterImpl::getVerifyCodeResponse);
  return runBox(box);
}

// The picture is passed on as the raw content. One that comes without its key is reported as -1
// and withheld, because the form login could not send the matching VERIFY_KEY with the user's
// code.
void BpUserCenterImpl::getVerifyCodeResponse(const BpDataLoaderResult& r) {
  auto l = takeListener();
  if (r.mErrCode != 0) {
    if (l) l->getVerifyCodeRet(std::nullopt, r.mErrCode, mUserData(), getRunnerId());
    return end(false);
  }
  const std::string* field = setCookieField(r);
  auto key = field ? BpSetCookie::value(*field, "VERIFY_KEY") : std::nullopt;
  if (!key || key->empty()) {
    if (l) l->getVerifyCodeRet(std::nullopt, -1, mUserData(), getRunnerId());
    return end(false);
  }
  // Stored before the callback, so a login started inside getVerifyCodeRet already finds the key.
  BpFeedBox::instance().setVerifyCode(*key);
  if (l) l->getVerifyCodeRet(r.mContent, 0, mUserData(), getRunnerId());
  end(true);
}

// Sign-out.

uint32_t BpUserCenterImpl::logout(std::any userData, std::shared_ptr<UserCenterListener> listener) {
  auto box = std::make_shared<BpUserCenterImpl>(std::move(userData), std::move(listener));
  BpFeedBox& feed = BpFeedBox::instance();
  auto loader = createXmlLoader();
  loader->setUrl(BpServerConfig::netdiskUrl());
  loader->addCookieWithKey("sessionid", feed.getSessionId());
  // Both ids are read here, while the records still exist; onDriveLogout drops the drive session.
  loader->setHttpMethodPostWithData(bytesOf(logoutRequestDocument(
      feed.getUserId().value_or(""), feed.getHobCartSessionId().value_or(""))));
  box->runStep(loader, &BpUserCenterImpl::onDriveLogout);
  return runBox(box);
}

// The answer is ignored, so sign-out goes on even when the portal fails. Only the drive session is
// cleared here: the next request still needs the member's session id for its cookie, so the user
// stays until onMemberLogout.
void BpUserCenterImpl::onDriveLogout(const BpDataLoaderResult&) {
  BpFeedBox& feed = BpFeedBox::instance();
  feed.setHobCart(nullptr);
  auto loader = createDataLoader();
  loader->setUrl(BpServerConfig::unregisterUrl());
  loader->addCookieWithKey("sessionid", feed.getSessionId());
  runStep(loader, &BpUserCenterImpl::onMemberLogout);
}

// Ends as succeeded whatever the server answered, since the local records are gone either way.
void BpUserCenterImpl::onMemberLogout(const BpDataLoaderResult&) {
  BpFeedBox::instance().setUser(nullptr);
  mListener.reset();
  end(true);
}

// Account information.

uint32_t BpUserCenterImpl::getBasicInfo(const std::string& userId, std::any userData,
                                        std::shared_ptr<UserCenterListener> listener) {
  auto box = std::make_shared<BpUserCenterImpl>(std::move(userData), std::move(listener));
  auto loader = createJsonLoader();
  loader->setUrl(BpServerConfig::basicInfoUrl());
  loader->addArgWithKey("userId", userId);
  loader->addArgWithKey("onlyjson", std::string("1"));
  box->runStep(loader, &BpUserCenterImpl::onBasicInfo);
  return runBox(box);
}

// Code 0 says that the transfer worked, not that there is information: an answer without a "data"
// object gives none together with 0. A listener has to test the value as well as the code.
void BpUserCenterImpl::onBasicInfo(const BpDataLoaderResult& r) {
  auto l = takeListener();
  if (r.mErrCode != 0) {
    if (l) l->getBasicInfoRet(std::nullopt, r.mErrCode, mUserData(), getRunnerId());
    return end(false);
  }
  if (l)
    l->getBasicInfoRet(BasicInfo::createBasicInfoFromDictionary(r.json()), 0, mUserData(),
                       getRunnerId());
  end(true);
}

// The first argument is ignored; the user comes from BpFeedBox.
uint32_t BpUserCenterImpl::getAccountInfo(const std::any&, std::any userData,
                                          std::shared_ptr<UserCenterListener> listener) {
  auto box = std::make_shared<BpUserCenterImpl>(std::move(userData), std::move(listener));
  BpFeedBox& feed = BpFeedBox::instance();
  auto loader = createXmlLoader();
  loader->setUrl(BpServerConfig::netdiskUrl());
  loader->addCookieWithKey("sessionid", feed.getSessionId());
  loader->setHttpMethodPostWithData(bytesOf(
      accountRequestDocument(feed.getUserId().value_or(""), feed.getSessionId().value_or(""))));
  box->runStep(loader, &BpUserCenterImpl::onAccountInfo);
  return runBox(box);
}

// As with the basic information, none can arrive with code 0, for example when the portal answers
// with a status other than 200. That status itself is not passed on.
void BpUserCenterImpl::onAccountInfo(const BpDataLoaderResult& r) {
  auto l = takeListener();
  if (r.mErrCode != 0) {
    if (l) l->getAccountInfoRet(std::nullopt, r.mErrCode, mUserData(), getRunnerId());
    return end(false);
  }
  if (l)
    l->getAccountInfoRet(BpAccountInfo::createBpAccountInfoFromDictionary(r.xml()), 0, mUserData(),
                         getRunnerId());
  end(true);
}

}  // namespace tw
