#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud/box/IBpSessionListener.h"
#include "cloud/model/HobCart.h"
#include "cloud/model/User.h"

namespace tw {

class FileListener;
class UserCenterListener;

// The one entry object of the cloud protocol: the signed-in member and the drive session, and
// the identifiers every request takes from them. Screens use it on the main thread; transfers
// read the identifiers on the worker thread too, hence the lock.
class BpFeedBox {
 public:
  static BpFeedBox& instance();

  BpFeedBox() = default;
  BpFeedBox(const BpFeedBox&) = delete;
  BpFeedBox& operator=(const BpFeedBox&) = delete;

  void setUser(std::shared_ptr<User> user);
  std::shared_ptr<User> getUser() const;
  void setHobCart(std::shared_ptr<HobCart> hobCart);
  std::shared_ptr<HobCart> getHobCart() const;

  // None when the member (or the drive session) is missing, or the field is unset.
  std::optional<std::string> getUserId() const;
  std::optional<std::string> getSessionId() const;
  std::optional<std::string> getJumpKey() const;
  std::optional<std::string> getVantorId() const;
  std::optional<std::string> getHobCartSessionId() const;

  // Stops the request with that task id; its listener hears nothing more. Unknown ids are
  // ignored.
  void cancel(uint32_t taskId);

  void setSessionListener(std::shared_ptr<IBpSessionListener> listener);
  std::shared_ptr<IBpSessionListener> getSessionListener() const;

  void setOsVersion(std::string osVersion);
  std::string getOsVersion() const;
  void setScreenWidth(int32_t width, int32_t height);  // ...andScreenHeight
  int32_t getScreenWidth() const;
  int32_t getScreenHeight() const;
  // The key of the last verification picture (a secret).
  void setVerifyCode(std::optional<std::string> key);
  std::optional<std::string> getVerifyCode() const;

  static std::string getUIVersion() { return "1.9.1.0"; }

  // The user-center requests and the file commands (BpUserCenterImpl, BpFileImpl); each
  // returns its task id at once.
  uint32_t login(const std::string& name, const std::string& password,
                 const std::optional<std::string>& verifycode, std::any userData,
                 std::shared_ptr<UserCenterListener> listener);
  uint32_t getVerifyCode(std::any userData, std::shared_ptr<UserCenterListener> listener);
  uint32_t logout(std::any userData, std::shared_ptr<UserCenterListener> listener);
  uint32_t getBasicInfo(const std::string& userId, std::any userData,
                        std::shared_ptr<UserCenterListener> listener);
  uint32_t getAccountInfo(const std::any& unused, std::any userData,
                          std::shared_ptr<UserCenterListener> listener);
  uint32_t deleteFile(const std::string& userId, const std::string& path, int32_t type,
                      std::any userData, std::shared_ptr<FileListener> listener);
  uint32_t deleteFilesWithPaths(const std::vector<std::string>& paths,
                                const std::vector<int32_t>& pathTypes, const std::string& forUser,
                                std::any userData, std::shared_ptr<FileListener> listener);
  uint32_t moveFile(const std::string& userId, const std::string& fromPath,
                    const std::string& toPath, bool overwrite, std::any userData,
                    std::shared_ptr<FileListener> listener);
  uint32_t copyFile(const std::string& userId, const std::string& fromPath,
                    const std::string& toPath, bool overwrite, std::any userData,
                    std::shared_ptr<FileListener> listener);
  uint32_t makeDir(const std::string& userId, const std::string& path, std::any userData,
                   std::shared_ptr<FileListener> listener);
  uint32_t getFileProperty(const std::string& userId, const std::string& path, std::any userData,
                           std::shared_ptr<FileListener> listener);
  uint32_t getUserFileListWithPageNo(const std::string& userId, const std::string& path,
                                     int32_t pageNo, std::any userData,
                                     std::shared_ptr<FileListener> listener);
  uint32_t getUserFileListWithOffset(const std::string& userId, const std::string& path,
                                     int32_t offset, std::any userData,
                                     std::shared_ptr<FileListener> listener);

 private:
  mutable std::mutex mLock;
  std::shared_ptr<User> mUser;
  std::shared_ptr<HobCart> mHobCart;
  std::string mOsVersion;
  int32_t mScreenWidth = 0;
  int32_t mScreenHeight = 0;
  std::optional<std::string> mVerifyCode;
  std::shared_ptr<IBpSessionListener> mSessionListener;
};

}  // namespace tw
