#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tw {

// The signed-in member, as the login server's cookies describe it. mSessionId and mJumpKey are
// secrets: never logged or shown.
class User {
 public:
  std::optional<std::string> mSex;
  std::optional<std::string> mNickName;
  std::optional<std::string> mJumpKey;
  std::optional<std::string> mUserId;
  // The member session id: the "sessionid" cookie and the key text of the XML framing.
  std::optional<std::string> mSessionId;
  std::optional<std::string> mUserName;
  int32_t mCurLoginStatus = 0;  // 0: signed in
};

}  // namespace tw
