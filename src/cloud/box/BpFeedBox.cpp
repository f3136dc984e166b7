/*
 * Keeps the session state shared by the cloud requests behind one mutex and forwards the requests
 * themselves to BpUserCenterImpl and BpFileImpl. Getters copy a value or a shared pointer under
 * the lock and return it, so the lock covers replacing a User or HobCart but not changes to the
 * fields inside one. The forwarding methods neither take the lock nor fill in identifiers: a
 * caller passes the user id itself, and gets back a task id that cancel accepts.
 */
#include "cloud/box/BpFeedBox.h"

#include <utility>

#include "cloud/box/BpBox.h"
#include "cloud/file/BpFileImpl.h"
#include "cloud/user/BpUserCenterImpl.h"

namespace tw {

// Created on the first call; the language guarantees that this happens once even when several
// threads arrive together.
BpFeedBox& BpFeedBox::instance() {
  static BpFeedBox box;
  return box;
}

// Null is accepted and clears the member, after which the user id, session id and jump key all
// read as none. The drive session is separate and stays.
void BpFeedBox::setUser(std::shared_ptr<User> user) {
  std::lock_guard lock(mLock);
  mUser = std::move(user);
}

// The returned pointer keeps that User alive even if another thread replaces the member right
// afterwards.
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
  // Goes through getUser instead of locking here: the mutex is not recursive, so holding it around
  // that call would deadlock. The field is then read from the pointer taken, outside the lock.
  auto u = getUser();
  return u ? u->mUserId : std::nullopt;
}

std::optional<std::string> BpFeedBox::getSessionId() const {
  // Takes its own snapshot, so a setUser between getUserId and this call can pair one member's id
  // with another's session. Code that needs matching values should call getUser once and read both
  // from it.
  auto u = getUser();
  return u ? u->mSessionId : std::nullopt;
}

std::optional<std::string> BpFeedBox::getJumpKey() const {
  auto u = getUser();
  return u ? u->mJumpKey : std::nullopt;
}

std::optional<std::string> BpFeedBox::getVantorId() const {
  // Depends on the drive session alone, so it can be none while a member is set, and the other way
  // round.
  auto h = getHobCart();
  return h ? h->mVantorID : std::nullopt;
}

std::optional<std::string> BpFeedBox::getHobCartSessionId() const {
  auto h = getHobCart();
  return h ? h->mSessionID : std::nullopt;
}

// Ids are handed out by the request manager for user and file requests alike, so one method serves
// both.
void BpFeedBox::cancel(uint32_t taskId) { BpBox::cancelBox(taskId); }

void BpFeedBox::setSessionListener(std::shared_ptr<IBpSessionListener> listener) {
  // The box shares ownership of the listener, which therefore lives at least until it is replaced
  // or cleared with null.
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
  // Both sizes change under one lock, but the getters read them one at a time, so a reader may see
  // the width from before a change and the height from after it.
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

// Reads the stored key only; the overload with user data and a listener starts a request instead.
std::optional<std::string> BpFeedBox::getVerifyCode() const {
  std::lock_guard lock(mLock);
  return mVerifyCode;
}

// The verification code is passed on exactly as given; the key kept by setVerifyCode is not
// consulted here.
uint32_t BpFeedBox::login(const std::string& name, const std::string& password,
                          const std::optional<std::string>& verifycode, std::any userData,
                          std::shared_ptr<UserCenterListener> listener) {
  return BpUserCenterImpl::login(name, password, verifycode, std::move(userData),
                                 std::move(listener));
}

uint32_t BpFeedBox::getVerifyCode(std::any userData, std::shared_ptr<UserCenterListener> listener) {
  return BpUserCenterImpl::getVerifyCode(std::move(userData), std::move(listener));
}

// Clears nothing in this method: mUser and mHobCart change only through their setters.
uint32_t BpFeedBox::logout(std::any userData, std::shared_ptr<UserCenterListener> listener) {
  return BpUserCenterImpl::logout(std::move(userData), std::move(listener));
}

uint32_t BpFeedBox::getBasicInfo(const std::string& userId, std::any userData,
                                 std::shared_ptr<UserCenterListener> listener) {
  return BpUserCenterImpl::getBasicInfo(userId, std::move(userData), std::move(listener));
}

uint32_t BpFeedBox::getAccountInfo(const std::any& unused, std::any userData,
                                   std::shared_ptr<UserCenterListener> listener) {
  return BpUserCenterImpl::getAccountInfo(unused, std::move(userData), std::move(listener));
}

uint32_t BpFeedBox::deleteFile(const std::string& userId, const std::string& path, int32_t type,
                               std::any userData, std::shared_ptr<FileListener> listener) {
  return BpFileImpl::deleteFile(userId, path, type, std::move(userData), std::move(listener));
}

// Both lists go on unchanged and their lengths are not compared here, so the caller has to keep
// one type for each path, in the same order.
uint32_t BpFeedBox::deleteFilesWithPaths(const std::vector<std::string>& paths,
                                         const std::vector<int32_t>& pathTypes,
                                         const std::string& forUser, std::any userData,
                                         std::shared_ptr<FileListener> listener) {
  return BpFileImpl::deleteFilesWithPaths(paths, pathTypes, forUser, std::move(userData),
                                          std::move(listener));
}

// The user id and both paths are plain strings, so swapped arguments still compile; the source
// comes before the target, as in copyFile.
uint32_t BpFeedBox::moveFile(const std::string& userId, const std::string& fromPath,
                             const std::string& toPath, bool overwrite, std::any userData,
                             std::shared_ptr<FileListener> listener) {
  return BpFileImpl::moveFile(userId, fromPath, toPath, overwrite, std::move(userData),
                              std::move(listener));
}

uint32_t BpFeedBox::copyFile(const std::string& userId, const std::string& fromPath,
                             const std::string& toPath, bool overwrite, std::any userData,
                             std::shared_ptr<FileListener> listener) {
  return BpFileImpl::copyFile(userId, fromPath, toPath, overwrite, std::move(userData),
                              std::move(listener));
}

uint32_t BpFeedBox::makeDir(const std::string& userId, const std::string& path, std::any userData,
                            std::shared_ptr<FileListener> listener) {
  return BpFileImpl::makeDir(userId, path, std::move(userData), std::move(listener));
}

uint32_t BpFeedBox::getFileProperty(const std::string& userId, const std::string& path,
                                    std::any userData, std::shared_ptr<FileListener> listener) {
  return BpFileImpl::getFileProperty(userId, path, std::move(userData), std::move(listener));
}

uint32_t BpFeedBox::getUserFileListWithPageNo(const std::string& userId, const std::string& path,
                                              int32_t pageNo, std::any userData,
                                              std::shared_ptr<FileListener> listener) {
  return BpFileImpl::getUserFileListWithPageNo(userId, path, pageNo, std::move(userData),
                                               std::move(listener));
}

// Differs from the page variant only in the meaning of the integer, and neither converts it: a
// page number passed here would be taken as an offset.
uint32_t BpFeedBox::getUserFileListWithOffset(const std::string& userId, const std::string& path,
                                              int32_t offset, std::any userData,
                                              std::shared_ptr<FileListener> listener) {
  return BpFileImpl::getUserFileListWithOffset(userId, path, offset, std::move(userData),
                                               std::move(listener));
}

}  // namespace tw
