/*
 * Builds a token by moving its strings, user data and listener into place, so the caller's
 * arguments are not copied a second time.
 */
#include "cloud/thumb/BpToken.h"

namespace tw {

BpToken::BpToken(uint32_t taskId, std::string realThumbUrl, std::string thumbUrl, std::string path,
                 int32_t thumbType, std::any userData, std::shared_ptr<IBpIconListenner> listener)
    : mTaskId_(taskId),
      mRealThumbUrl_(std::move(realThumbUrl)),
      mThumbUrl_(std::move(thumbUrl)),
      mThumbType_(thumbType),
      mPath_(std::move(path)),
      mUserData_(std::move(userData)),
      mListenner_(std::move(listener)) {}

}  // namespace tw
