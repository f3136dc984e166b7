/*
 * Takes one request from start to a single result: run looks up a cached date, arms the watchdog
 * and starts the URL loader, whose events collect and parse the body. Completion, a 304, the
 * watchdog, an oversized answer and a local refusal all end in deliver, which hands over the
 * result. While the request runs, this object and its URL loader hold each other through shared
 * pointers; each ending breaks that ring by letting go of the URL loader. Address, arguments and
 * target must be set before run.
 */
#include "cloud/loader/BpDataLoader.h"

#include <utility>

#include "cloud/cache/BpCacheManager.h"
#include "cloud/user/BpNumber.h"
#include "rt/Log.h"
#include "rt/RunLoop.h"

namespace tw {

// The URL loader takes the session cookies when it is made, so ids that change afterwards do not
// reach this request by themselves.
BpDataLoader::BpDataLoader() : mUrlLoader(std::make_shared<BpUrlLoader>()) {
  mReceivedData.reserve(100);
}

BpDataLoader::~BpDataLoader() { cancelTimeOut(); }

void BpDataLoader::setUrl(std::string url) {
  // Kept here too, so getUrl still answers once the URL loader is gone.
  mUrl = url;
  if (mUrlLoader) mUrlLoader->setUrl(std::move(url));
}

void BpDataLoader::addArgWithKey(std::string_view key, const std::optional<std::string>& value) {
  if (mUrlLoader) mUrlLoader->addArgWithKey(key, value);
}

void BpDataLoader::addCookieWithKey(std::string_view key, const std::optional<std::string>& value) {
  if (mUrlLoader) mUrlLoader->addCookieWithKey(key, value);
}

void BpDataLoader::setHttpMethodPostWithData(std::vector<uint8_t> data) {
  if (mUrlLoader) mUrlLoader->setHttpMethodPostWithData(std::move(data));
}

void BpDataLoader::setHeaderFieldWithKey(std::string_view key,
                                         const std::optional<std::string>& value) {
  if (mUrlLoader) mUrlLoader->setHeaderFieldWithKey(key, value);
}

void BpDataLoader::setTarget(std::shared_ptr<void> object, Action action) {
  mObject = std::move(object);
  mSelector = std::move(action);
}

void BpDataLoader::setUrlLoader(std::shared_ptr<BpUrlLoader> loader) {
  mUrlLoader = std::move(loader);
}

void BpDataLoader::run() {
  if (!mUrlLoader || mIsCancelled) return;
  if (!mCacheManager) mCacheManager = BpCacheManager::defaultManager();
  mJoinedUrl = mUrlLoader->getParamUrl();
  mUsesCache = mUrlLoader->isGet();
  if (mUsesCache && mCacheManager->isExistCache(mJoinedUrl, mIsLogin)) {
    mLastModifiedTime = mCacheManager->getDateTimeByUrl(mJoinedUrl, mIsLogin);
    mUrlLoader->setExistTime(mLastModifiedTime);
  }
  // The object must be owned by a shared_ptr; otherwise shared_from_this throws.
  mUrlLoader->setListener(shared_from_this());
  if (const int32_t refused = willStart(); refused != 0) return failLocally(refused);
  // Tested here although BpUrlLoader::run tests it too: that one would report the refusal before
  // run returns, while failLocally posts it to the loop.
  if (mUrlLoader->hasRefusedField()) return failLocally(BpUrlLoader::kErrUnsafeFieldValue);
  // Armed before the start, so a completion that arrives inside the start finds a timer to cancel.
  driveTimeOut();
  // The URL loader may be let go by a delivery that happens inside its run.
  auto loader = mUrlLoader;
  loader->run();
}

void BpDataLoader::failLocally(int32_t code) {
  if (auto l = std::exchange(mUrlLoader, nullptr)) l->cancel();
  // Held by the loop until then: the caller may let go of this loader as soon as run returns.
  auto fail = [self = shared_from_this(), code] {
    // A cancel can come between the post and this call.
    if (self->mDelivered || self->mIsCancelled) return;
    self->mDataLoaderResult.mErrCode = code;
    self->mDataLoaderResult.mUserData = self->mUserData;
    self->deliver();
  };
  if (auto loop = rt::RunLoop::currentShared()) {
    loop->post(std::move(fail));
  } else {
    // Without a run loop the result arrives before run returns.
    fail();
  }
}

void BpDataLoader::failTooLarge() {
  // Cancelling the URL loader drops its reference to this object, which may be the last one.
  auto self = shared_from_this();
  rt::logf("cloud answer above %zu bytes refused", mMaxAnswerSize);
  if (auto l = std::exchange(mUrlLoader, nullptr)) l->cancel();
  mReceivedData.clear();
  mReceivedData.shrink_to_fit();
  mDataLoaderResult.mErrCode = BpDataLoaderResult::BpErrAnswerTooLarge;
  mDataLoaderResult.mContent.clear();
  mDataLoaderResult.mParseResult = {};
  mDataLoaderResult.mUserData = mUserData;
  deliver();
}

// A cancelled loader delivers nothing and cannot be run again, since run tests mIsCancelled.
void BpDataLoader::cancel() {
  if (mIsCancelled) return;
  if (auto l = std::exchange(mUrlLoader, nullptr)) l->cancel();
  cancelTimeOut();
  mObject.reset();
  mSelector = nullptr;
  mIsCancelled = true;
}

bool BpDataLoader::isCancelled() const {
  return mIsCancelled || (mUrlLoader && mUrlLoader->isCancelled());
}

BpParseResult BpDataLoader::parse(std::span<const uint8_t>, std::string*) { return {}; }

void BpDataLoader::driveTimeOut() {
  cancelTimeOut();
  auto loop = rt::RunLoop::currentShared();
  if (!loop) {
    rt::logf("cloud request without a run loop: no watchdog");
    return;
  }
  // The 16 seconds cover the whole request; arriving data does not extend them. The timer holds
  // the loader weakly, so it does not keep a dropped one alive.
  std::weak_ptr<BpDataLoader> weak = weak_from_this();
  mTimer = loop->after(kTimeOut, [weak] {
    if (auto self = weak.lock()) self->onTimeOut();
  });
}

void BpDataLoader::cancelTimeOut() {
  if (auto t = std::exchange(mTimer, nullptr)) t->cancel();
}

void BpDataLoader::onTimeOut() {
  mTimer.reset();
  if (mDelivered || mIsCancelled) return;
  auto self = shared_from_this();
  if (auto l = std::exchange(mUrlLoader, nullptr)) l->cancel();
  mDataLoaderResult.mErrCode = BpDataLoaderResult::BpErrTimeOut;
  mDataLoaderResult.mContent.clear();
  mDataLoaderResult.mHttpHeaders.clear();
  mDataLoaderResult.mParseResult = {};
  mDataLoaderResult.mUserData = mUserData;
  deliver();
}

void BpDataLoader::onResponse(int32_t status, const BpHttpHeaders& headers, BpUrlLoader&) {
  if (mDelivered) return;
  auto self = shared_from_this();
  mHttpStatus = status;
  const bool fromCache = status == 304 && mUsesCache;
  // A 404 stays in mErrCode while its body arrives, since onComplete overwrites it only with a
  // connection error.
  mDataLoaderResult.mErrCode = (status == 200 || fromCache) ? 0 : status;
  auto lm = headers.find("Last-Modified");
  mLastModifiedTime = lm != headers.end() ? std::optional<std::string>(lm->second) : std::nullopt;
  mDataLoaderResult.mHttpHeaders = headers;
  if (auto length = headers.find("Content-Length"); length != headers.end()) {
    // An announced length above the limit fails before any body is taken; a missing or unreadable
    // one leaves the check to onReceive.
    const auto n = BpNumber::unsignedDecimal(length->second);
    if (n && *n > mMaxAnswerSize) return failTooLarge();
  }
  if (!fromCache) return;

  std::vector<uint8_t> cached;
  if (mCacheManager) {
    if (auto c = mCacheManager->getCacheByUrl(mJoinedUrl, mIsLogin)) cached = std::move(*c);
  }
  std::string error;
  mDataLoaderResult.mParseResult = parse(cached, &error);
  mDataLoaderResult.mContent = std::move(cached);
  mDataLoaderResult.mUserData = mUserData;
  // The body came from the cache, so the exchange is cut off here and no onComplete follows.
  if (auto l = std::exchange(mUrlLoader, nullptr)) l->cancel();
  deliver();
}

void BpDataLoader::onReceive(std::span<const uint8_t> data, BpUrlLoader&) {
  if (mDelivered) return;
  // Compared with the room left, because adding the sizes could overflow. With a limit of 1048576
  // and 1048000 bytes held, 576 more fit and 577 fail.
  if (data.size() > mMaxAnswerSize - mReceivedData.size()) return failTooLarge();
  mReceivedData.insert(mReceivedData.end(), data.begin(), data.end());
}

void BpDataLoader::onComplete(int32_t errCode, BpUrlLoader&) {
  if (mDelivered) return;
  auto self = shared_from_this();
  cancelTimeOut();
  std::string error;
  mDataLoaderResult.mParseResult = parse(mReceivedData, &error);
  mDataLoaderResult.mUserData = mUserData;
  if (errCode != 0) mDataLoaderResult.mErrCode = errCode;
  // Only a whole 200 answer is kept: a failed or partial body stored under the record's date
  // would come back later, on a 304, as a success.
  if (mUsesCache && errCode == 0 && mHttpStatus == 200 && mCacheManager) {
    mCacheManager->writeCacheForUrl(mJoinedUrl, mLastModifiedTime, mReceivedData, mIsLogin);
  }
  mDataLoaderResult.mContent = std::move(mReceivedData);
  mReceivedData.clear();
  mUrlLoader.reset();
  deliver();
}

void BpDataLoader::deliver() {
  if (mDelivered) return;
  // Set before the action runs, so an event raised from inside it cannot deliver again. It is
  // never set back: a loader delivers once in its life.
  mDelivered = true;
  cancelTimeOut();
  // The target and its action are let go before the call, and kept alive through it.
  auto object = std::exchange(mObject, nullptr);
  auto action = std::exchange(mSelector, nullptr);
  if (action) action(mDataLoaderResult);
}

}  // namespace tw
