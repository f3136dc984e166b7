#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cloud/model/User.h"
#include "cloud/user/BasicInfo.h"
#include "cloud/user/BpAccountInfo.h"

namespace tw {

// The user center's callbacks, each with the result (or none), the return code, the caller's
// user data and the task id. Every operation is optional.
class UserCenterListener {
 public:
  virtual ~UserCenterListener() = default;
  virtual void loginRet(std::shared_ptr<User> user, int32_t retCode, const std::any& userData,
                        uint32_t taskId) {
    (void)user, (void)retCode, (void)userData, (void)taskId;
  }
  // Never called: the logout reports nothing.
  virtual void logoutRet(const std::any& userData, uint32_t taskId) {
    (void)userData, (void)taskId;
  }
  virtual void getVerifyCodeRet(std::optional<std::vector<uint8_t>> picture, int32_t retCode,
                                const std::any& userData, uint32_t taskId) {
    (void)picture, (void)retCode, (void)userData, (void)taskId;
  }
  virtual void getBasicInfoRet(std::optional<BasicInfo> info, int32_t retCode,
                               const std::any& userData, uint32_t taskId) {
    (void)info, (void)retCode, (void)userData, (void)taskId;
  }
  virtual void getAccountInfoRet(std::optional<BpAccountInfo> info, int32_t retCode,
                                 const std::any& userData, uint32_t taskId) {
    (void)info, (void)retCode, (void)userData, (void)taskId;
  }
};

}  // namespace tw
