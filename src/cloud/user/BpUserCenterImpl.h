#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cloud/box/BpBox.h"
#include "cloud/model/HobCart.h"
#include "cloud/model/User.h"
#include "cloud/user/UserCenterListener.h"

namespace tw {

// The user center: sign-in (check, form login, drive login, account step, all under one task
// id), the verification picture, sign-out and the account information. Each operation makes a
// box, queues it in the request manager and returns its task id at once; the box holds the
// listener until it ends or is stopped. Main thread only.
class BpUserCenterImpl : public BpBox {
 public:
  static constexpr int32_t LoginRetOK = 0;
  static constexpr int32_t LoginRetNeedVerifyCode = 100;
  static constexpr int32_t LoginRetBadVerifyCode = 1;
  static constexpr int32_t LoginRetBadPassword = 2;
  static constexpr int32_t LoginRetNoAccount = 4;
  static constexpr int32_t LoginRetLocked = 9;
  // Largest verification picture taken (a small PNG of four characters).
  static constexpr size_t kMaxPictureAnswer = size_t{2} << 20;

  // The entry object's user-center operations. A non-empty code goes straight to the form
  // login under the last picture's key; otherwise the check comes first.
  static uint32_t login(const std::string& name, const std::string& password,
                        const std::optional<std::string>& verifycode, std::any userData,
                        std::shared_ptr<UserCenterListener> listener);
  static uint32_t getVerifyCode(std::any userData, std::shared_ptr<UserCenterListener> listener);
  // Signs out at the drive portal and the login server; the records are cleared whatever the
  // answers, and no callback follows.
  static uint32_t logout(std::any userData, std::shared_ptr<UserCenterListener> listener);
  static uint32_t getBasicInfo(const std::string& userId, std::any userData,
                               std::shared_ptr<UserCenterListener> listener);
  static uint32_t getAccountInfo(const std::any& unused, std::any userData,
                                 std::shared_ptr<UserCenterListener> listener);

  // 1, 2, 4 and 6 stay, 9 to 15 become 9, anything else -1.
  static int32_t changeErrCode(int32_t code);
  // md5hex(md5hex(md5hex(password)) + code).
  static std::string passwordHash(const std::string& password, const std::string& code);

  // The documents, as sent.
  static std::string loginRequestDocument(const std::string& userId, const std::string& peerId,
                                          const std::string& memberSessionId);
  static std::string accountRequestDocument(const std::string& userId,
                                            const std::string& sessionId);
  static std::string logoutRequestDocument(const std::string& userId,
                                           const std::string& driveSessionId);

  BpUserCenterImpl(std::any userData, std::shared_ptr<UserCenterListener> listener);

  // Drops the listener first; a chain stopped after it changed the entry object's records puts
  // the earlier ones back.
  bool stop() override;

 private:
  void startCheck(const std::string& name);
  void onCheck(const BpDataLoaderResult& r);
  void startFormLogin(const std::string& name, const std::string& password, const std::string& code,
                      const std::optional<std::string>& key);
  void loginToLoginResponse(const BpDataLoaderResult& r);
  void startDriveLogin();
  void onDriveLogin(const BpDataLoaderResult& r);
  void startAccount();
  void onAccount(const BpDataLoaderResult& r);
  void getVerifyCodeResponse(const BpDataLoaderResult& r);
  void onDriveLogout(const BpDataLoaderResult& r);
  void onMemberLogout(const BpDataLoaderResult& r);
  void onBasicInfo(const BpDataLoaderResult& r);
  void onAccountInfo(const BpDataLoaderResult& r);

  void runStep(std::shared_ptr<BpDataLoader> loader,
               void (BpUserCenterImpl::*handler)(const BpDataLoaderResult&));
  void endLogin(std::shared_ptr<User> user, int32_t code);
  void end(bool ok);
  std::shared_ptr<UserCenterListener> takeListener();

  std::shared_ptr<UserCenterListener> mListener;
  // The login's own data, never sent as arguments. The password is wiped after the form login.
  std::string mName;
  std::string mPassword;
  // The records before this login changed them, put back when it does not end in success.
  bool mRecordsChanged = false;
  std::shared_ptr<User> mPreviousUser;
  std::shared_ptr<HobCart> mPreviousHobCart;
};

}  // namespace tw
