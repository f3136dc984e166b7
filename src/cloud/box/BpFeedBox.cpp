#include "cloud/box/BpFeedBox.h"

#include <utility>

#include "cloud/box/BpBox.h"

namespace tw {

BpFeedBox& BpFeedBox::instance() {
  static BpFeedBox box;
  return box;
}

void BpFeedBox::setUser(std::shared_ptr<User> user) {
  std::lock_guard lock(mLock);
  mUser = std::move(user);
}

std::shared_ptr<User> BpFeedBox::getUser() const {
  std::lock_guard lock(mLock);
  return mUser;
}

void BpFeedBox::setHobCart(std::shared_ptr<HobCart> hobCart) {
  std::lock_guard lock(mLock);
  mHobCart = std::move(hobCart);
}

std::shared_ptr<HobCart> BpFeedBox::getHobCart() const {
  std::lock_guard lock(mLock);
  return mHobCart;
}

std::optional<std::string> BpFeedBox::getUserId() const {
  auto u = getUser();
  return u ? u->mUserId : std::nullopt;
}

std::optional<std::string> BpFeedBox::getSessionId() const {
  auto u = getUser();
  return u ? u->mSessionId : std::nullopt;
}

std::optional<std::string> BpFeedBox::getJumpKey() const {
  auto u = getUser();
  return u ? u->mJumpKey : std::nullopt;
}

std::optional<std::string> BpFeedBox::getVantorId() const {
  auto h = getHobCart();
  return h ? h->mVantorID : std::nullopt;
}

std::optional<std::string> BpFeedBox::getHobCartSessionId() const {
  auto h = getHobCart();
  return h ? h->mSessionID : std::nullopt;
}

void BpFeedBox::cancel(uint32_t taskId) { BpBox::cancelBox(taskId); }

void BpFeedBox::setSessionListener(std::shared_ptr<IBpSessionListener> listener) {
  std::lock_guard lock(mLock);
  mSessionListener = std::move(listener);
}

std::shared_ptr<IBpSessionListener> BpFeedBox::getSessionListener() const {
  std::lock_guard lock(mLock);
  return mSessionListener;
}

void BpFeedBox::setOsVersion(std::string osVersion) {
  std::lock_guard lock(mLock);
  mOsVersion = std::move(osVersion);
}

std::string BpFeedBox::getOsVersion() const {
  std::lock_guard lock(mLock);
  return mOsVersion;
}

void BpFeedBox::setScreenWidth(int32_t width, int32_t height) {
  std::lock_guard lock(mLock);
  mScreenWidth = width;
  mScreenHeight = height;
}

int32_t BpFeedBox::getScreenWidth() const {
  std::lock_guard lock(mLock);
  return mScreenWidth;
}

int32_t BpFeedBox::getScreenHeight() const {
  std::lock_guard lock(mLock);
  return mScreenHeight;
}

void BpFeedBox::setVerifyCode(std::optional<std::string> key) {
  std::lock_guard lock(mLock);
  mVerifyCode = std::move(key);
}

std::optional<std::string> BpFeedBox::getVerifyCode() const {
  std::lock_guard lock(mLock);
  return mVerifyCode;
}

}  // namespace tw
