// The photo library: its groups with their assets, and an asset found by its address.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/PhotoAsset.h"
#include "platform/PhotoGroup.h"

namespace tw::rt {
class RunLoop;
}

namespace tw::plat {

struct PhotoError {
  // The photo data cannot be read now.
  static constexpr int kDataUnavailable = -3310;
  // The library may not be read (the folder's permissions).
  static constexpr int kAccessUserDenied = -3311;
  static constexpr const char* kAccessDeniedDescription = "Global denied access";

  int code = 0;
  std::string description;
  std::string failureReason;
  std::string recoverySuggestion;
};

class PhotoLibrary {
 public:
  using GroupFn = std::function<void(const std::shared_ptr<PhotoGroup>& groupOrEnd)>;
  using AssetFn = std::function<void(const std::shared_ptr<PhotoAsset>& assetOrNone)>;
  using FailureFn = std::function<void(const PhotoError&)>;

  virtual ~PhotoLibrary() = default;

  // Whether the library can be a source of pictures at all.
  virtual bool available() const = 0;

  // Lists the groups off the calling thread and answers on the loop current on it (the main
  // loop), never from inside this call: each group, then once nullptr; or one failure.
  virtual void enumerateGroups(GroupFn group, FailureFn failure) = 0;

  // Finds the asset with that address and answers on `answerOn`, or, when that is null, on a
  // thread of the library's own: the asset, or nullptr when no asset has that address (any
  // more); or a failure when the library cannot be read.
  virtual void assetForUrl(const std::string& url, AssetFn result, FailureFn failure,
                           std::shared_ptr<rt::RunLoop> answerOn = nullptr) = 0;
};

}  // namespace tw::plat
