// Shows a local picture within the device's decoded-memory budget: a picture that fits is
// decoded as it is; a larger one is area-averaged down to the budget while it is decoded, on a
// worker thread, so the full-size picture is never held. The result is upright and is handed
// over on the given loop (normally the main loop).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "media/Bitmap.h"
#include "media/ImageDecoder.h"
#include "rt/RunLoop.h"
#include "ui/Image.h"

namespace tw {

class LargeImageDownsizer : public std::enable_shared_from_this<LargeImageDownsizer> {
 public:
  // Decoded pixels per MB of budget (4 bytes a pixel).
  static constexpr uint64_t kPixelsPerMB = 262'144;
  // Files claiming a longer side are refused before anything is decoded.
  static constexpr uint32_t kMaxSide = 65'535;

  // The budget in MB of decoded picture for a hardware model string; 30 for an unknown model.
  static int budgetMBForModel(std::string_view model);
  // The budget of this machine, read once per process from plat::hardwareModel().
  static int destImageSizeMB();
  // The budget a single decoded source strip may use: a third of the budget, in whole MB.
  static int sourceTileSizeMB(int budgetMB);
  // What the decoder may hold beside the output (its coefficient buffers, an interlaced
  // file's passes): the strip budget.
  static uint64_t workingMemoryBytes(int budgetMB);

  struct Plan {
    float scale = 1;     // of each side
    uint32_t width = 0;  // as stored in the file, before orientation
    uint32_t height = 0;
    bool unchanged = false;  // the picture fits the budget and is decoded as it is
  };
  // The output size for a stored width x height under a budget. nullopt when a side is 0 or
  // above kMaxSide, or when the downsized picture would have no pixels.
  static std::optional<Plan> plan(uint32_t width, uint32_t height, int budgetMB);

  // The strips a downsizing's progress is told in: the source rows one holds within the strip
  // budget, from the top, and how many strips cover the picture.
  struct StripPlan {
    uint32_t rows = 0;
    uint32_t count = 0;
  };
  // The strips of a picture that needs downsizing; nullopt when plan() refuses it or it fits
  // the budget as it is.
  static std::optional<StripPlan> stripPlan(uint32_t width, uint32_t height, int budgetMB);

  // The picture, upright, or nullopt when the file is missing, undecodable or refused.
  using Completion = std::function<void(std::optional<media::Bitmap>)>;

  // Told on the worker as each strip begins (counted from 1) and how many there are.
  using StripObserver = std::function<void(uint32_t strip, uint32_t strips)>;

  // The picture so far, upright, at kPreviewDivisor of the result's size on each side, with
  // the rows not yet decoded transparent; on the loop, after every strip but the last.
  using Progress = std::function<void(media::Bitmap preview)>;
  // Small enough that a preview beside the result keeps within the budget's margin.
  static constexpr uint32_t kPreviewDivisor = 4;

  struct Observers {
    StripObserver onStrip;
    Progress onProgress;
  };

  // Starts the worker. `done` runs on `loop` once, unless cancel() came first.
  static std::shared_ptr<LargeImageDownsizer> start(std::filesystem::path path, int budgetMB,
                                                    std::shared_ptr<rt::RunLoop> loop,
                                                    Completion done,
                                                    Observers observers = Observers());

  // The same, handing over pictures ready to draw: the result (nullptr for a file that cannot
  // be shown) and each preview (drawn at the result's size in points) are made into pictures
  // on the worker, so the loop only shows them.
  using PictureCompletion = std::function<void(ui::ImagePtr picture)>;
  using PictureProgress = std::function<void(ui::ImagePtr preview)>;
  static std::shared_ptr<LargeImageDownsizer> startPictures(std::filesystem::path path,
                                                            int budgetMB,
                                                            std::shared_ptr<rt::RunLoop> loop,
                                                            PictureCompletion done,
                                                            PictureProgress progress = nullptr);

  // Any thread. The worker's result is dropped and `done` is never called afterwards.
  void cancel();
  bool isCancelled() const { return cancelled_.load(); }

  LargeImageDownsizer(std::filesystem::path path, int budgetMB, std::shared_ptr<rt::RunLoop> loop,
                      Completion done, Observers observers = Observers());

  // The work the thread does, exposed so it can also be run inline.
  std::optional<media::Bitmap> load() const;

 private:
  void deliver(std::optional<media::Bitmap> result);
  void showProgress(const media::RowProgress& progress, int orientation) const;

  const std::filesystem::path path_;
  const int budgetMB_;
  const std::shared_ptr<rt::RunLoop> loop_;
  Completion done_;  // touched only on loop_
  const Observers observers_;
  // Set before the worker starts, for startPictures().
  PictureCompletion pictureDone_;  // touched only on loop_ once the worker runs
  PictureProgress pictureProgress_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace tw
