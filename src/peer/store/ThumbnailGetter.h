// Thumbnails of local pictures, made one at a time in the order asked, on the thread the maker
// is bound to; the caller never waits. There is no completion call: callers look for the
// thumbnail file later.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "media/ImageDecoder.h"
#include "peer/store/GetterInfo.h"

namespace tw {

namespace rt {
class RunLoop;
class Thread;
}  // namespace rt

class ThumbnailGetter {
 public:
  // Pictures from peers whose header claims more pixels than this are refused unread.
  static constexpr uint64_t kMaxPixels = media::kDefaultMaxPixels;

  // The process's thumbnail maker, bound to `thread` by the first call; later arguments are
  // ignored. The thread is not owned.
  static std::shared_ptr<ThumbnailGetter> defaultGetterWithThread(rt::Thread& thread);
  // A maker of its own whose jobs run on `loop` (not owned).
  explicit ThumbnailGetter(const std::shared_ptr<rt::RunLoop>& loop);

  // Queues the job and returns at once.
  void thumbnailWithLocalPath(const std::string& localPath, const std::string& thumbPath,
                              GetterInfo::Size size);

  // The job itself, on the calling thread. True when the thumbnail was written.
  static bool makeThumbnail(const GetterInfo& job, uint64_t maxPixels = kMaxPixels);
  // The canvas for a w x h picture asked at W x H: nullopt when the picture is used as it is
  // (it is smaller than asked on a side), else the size that covers the box keeping the
  // aspect ratio, one side equal to the box's.
  static std::optional<std::pair<uint32_t, uint32_t>> canvasSize(uint32_t w, uint32_t h, float W,
                                                                 float H);

 private:
  std::weak_ptr<rt::RunLoop> mThread;
};

}  // namespace tw
