#include "app/album/LargeImageDownsizer.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

#include "media/ImageDecoder.h"
#include "media/ImageProbe.h"
#include "media/ImageScaler.h"
#include "platform/HardwareModel.h"
#include "rt/Log.h"

namespace tw {

int LargeImageDownsizer::budgetMBForModel(std::string_view model) {
  static constexpr struct {
    std::string_view model;
    int budgetMB;
  } kBudgets[] = {
      {"iPhone1,1", 30},  {"iPhone1,2", 30},  {"iPhone2,1", 60},  {"iPhone3,1", 120},
      {"iPhone3,3", 120}, {"iPhone4,1", 120}, {"iPhone5,1", 120}, {"iPod1,1", 30},
      {"iPod2,1", 30},    {"iPod3,1", 30},    {"iPod4,1", 60},    {"iPad1,1", 60},
      {"iPad2,1", 120},   {"iPad2,2", 120},   {"iPad2,3", 120},   {"iPad2,4", 120},
      {"iPad3,1", 120},   {"iPad3,2", 120},   {"iPad3,3", 120},   {"i386", 120},
      {"x86_64", 120},
  };
  for (const auto& entry : kBudgets) {
    if (entry.model == model) return entry.budgetMB;
  }
  return 30;
}

int LargeImageDownsizer::destImageSizeMB() {
  static const int budget = [] {
    std::string model = plat::hardwareModel();
    rt::logf("getHardwareType %s", model.c_str());
    return budgetMBForModel(model);
  }();
  return budget;
}

int LargeImageDownsizer::sourceTileSizeMB(int budgetMB) { return budgetMB / 3; }

uint64_t LargeImageDownsizer::workingMemoryBytes(int budgetMB) {
  return uint64_t(std::max(sourceTileSizeMB(budgetMB), 1)) << 20;
}

std::optional<LargeImageDownsizer::Plan> LargeImageDownsizer::plan(uint32_t width, uint32_t height,
                                                                   int budgetMB) {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || budgetMB <= 0) {
    return std::nullopt;
  }
  // 64-bit: the pixel count of a picture near the side limit overflows 32 bits.
  const uint64_t destPixels = uint64_t(budgetMB) * kPixelsPerMB;
  const uint64_t sourcePixels = uint64_t{width} * height;
  Plan plan;
  if (destPixels >= sourcePixels) {
    plan.width = width;
    plan.height = height;
    plan.unchanged = true;
    return plan;
  }
  // The budget is an area: each side shrinks by its square root, so the output fills it.
  const double side = std::sqrt(double(destPixels) / double(sourcePixels));
  plan.scale = float(side);
  plan.width = uint32_t(std::floor(double(width) * side));
  plan.height = uint32_t(std::floor(double(height) * side));
  // A very thin picture can round to no pixels on its short side.
  if (plan.width == 0 || plan.height == 0) return std::nullopt;
  return plan;
}

std::optional<LargeImageDownsizer::StripPlan> LargeImageDownsizer::stripPlan(uint32_t width,
                                                                             uint32_t height,
                                                                             int budgetMB) {
  auto plan = LargeImageDownsizer::plan(width, height, budgetMB);
  if (!plan || plan->unchanged) return std::nullopt;
  const uint64_t stripPixels = uint64_t(sourceTileSizeMB(budgetMB)) * kPixelsPerMB;
  StripPlan strips;
  // At least one row, however wide the picture.
  strips.rows = uint32_t(std::clamp<uint64_t>(stripPixels / width, 1, height));
  strips.count = (height + strips.rows - 1) / strips.rows;
  return strips;
}

LargeImageDownsizer::LargeImageDownsizer(std::filesystem::path path, int budgetMB,
                                         std::shared_ptr<rt::RunLoop> loop, Completion done,
                                         Observers observers)
    : path_(std::move(path)),
      budgetMB_(budgetMB),
      loop_(std::move(loop)),
      done_(std::move(done)),
      observers_(std::move(observers)) {}

std::shared_ptr<LargeImageDownsizer> LargeImageDownsizer::start(std::filesystem::path path,
                                                                int budgetMB,
                                                                std::shared_ptr<rt::RunLoop> loop,
                                                                Completion done,
                                                                Observers observers) {
  auto self = std::make_shared<LargeImageDownsizer>(std::move(path), budgetMB, std::move(loop),
                                                    std::move(done), std::move(observers));
  // Detached and owning itself: it hands its result to the loop, so joining it from the loop's
  // thread could wait forever.
  std::thread([self] { self->deliver(self->load()); }).detach();
  return self;
}

std::shared_ptr<LargeImageDownsizer> LargeImageDownsizer::startPictures(
    std::filesystem::path path, int budgetMB, std::shared_ptr<rt::RunLoop> loop,
    PictureCompletion done, PictureProgress progress) {
  auto self = std::make_shared<LargeImageDownsizer>(std::move(path), budgetMB, std::move(loop),
                                                    nullptr, Observers());
  self->pictureDone_ = std::move(done);
  self->pictureProgress_ = std::move(progress);
  std::thread([self] { self->deliver(self->load()); }).detach();
  return self;
}

void LargeImageDownsizer::cancel() {
  if (!cancelled_.exchange(true)) rt::logLine("cancelLoadLargeImage");
}

std::optional<media::Bitmap> LargeImageDownsizer::load() const {
  auto info = media::ImageProbe::probeFile(path_);
  if (!info) {
    rt::logLine("input image not found!");
    return std::nullopt;
  }
  auto plan = LargeImageDownsizer::plan(info->width, info->height, budgetMB_);
  if (!plan) {
    rt::logf("refusing a %ux%u picture", info->width, info->height);
    return std::nullopt;
  }
  if (isCancelled()) return std::nullopt;

  media::DecodeResult decoded;
  media::DecodeOptions options;
  // The decoder's own buffers count against the budget like a decoded strip: a file whose
  // scans need the whole picture's coefficients (or passes) beyond that is refused, whatever
  // size its header claims.
  options.maxWorkingMemory = workingMemoryBytes(budgetMB_);
  if (plan->unchanged) {
    rt::logLine("source file isn't a large image");
    options.maxPixels = uint64_t(budgetMB_) * kPixelsPerMB;
    decoded = media::ImageDecoder::decodeFile(path_, options);
  } else {
    // JPEG is averaged row by row as it is decoded, so only the output is held whatever the
    // source size. Other formats may be decoded whole before averaging, so they keep the
    // decoder's ordinary pixel limit.
    if (info->format == media::ImageFormat::kJpeg) {
      options.maxPixels = uint64_t{kMaxSide} * kMaxSide;
    }
    // The rows arrive top to bottom, so the strips are followed by the source rows done (the
    // decoder may have shrunk the rows by a power of two already). A cancel stops the decode
    // at the next row.
    const auto strips = stripPlan(info->width, info->height, budgetMB_);
    const uint32_t count = strips ? strips->count : 1;
    const uint64_t stripRows = strips ? strips->rows : info->height;
    uint32_t current = 0;
    auto enter = [&](uint32_t strip) {
      while (current < strip) {
        ++current;
        rt::logf("iteration %u of %u", current, count);
        if (observers_.onStrip) observers_.onStrip(current, count);
      }
    };
    enter(1);
    if (isCancelled()) return std::nullopt;
    options.onRow = [&](const media::RowProgress& progress) {
      if (isCancelled()) return false;
      if (progress.rowsDone < progress.rows) {
        const uint64_t sourceRows = uint64_t(progress.rowsDone) * info->height / progress.rows;
        const uint32_t strip = uint32_t(std::min<uint64_t>(sourceRows / stripRows + 1, count));
        if (strip > current) {
          // The strips before this one are done: show them.
          showProgress(progress, info->orientation);
          enter(strip);
        }
      }
      return !isCancelled();
    };
    decoded = media::ImageDecoder::decodeFileScaled(path_, plan->width, plan->height, options);
    if (decoded.ok()) rt::logLine("downsize complete.");
  }
  if (!decoded.ok()) {
    rt::logf("cannot decode the picture (error %d)", int(decoded.error));
    return std::nullopt;
  }
  if (decoded.info.orientation == 1) return std::move(decoded.bitmap);
  return media::ImageScaler::orient(decoded.bitmap, decoded.info.orientation);
}

void LargeImageDownsizer::showProgress(const media::RowProgress& progress, int orientation) const {
  if ((!observers_.onProgress && !pictureProgress_) || !progress.output || isCancelled()) return;
  const media::Bitmap& output = *progress.output;
  auto preview =
      media::ImageScaler::scale(output, std::max<uint32_t>(1, output.width() / kPreviewDivisor),
                                std::max<uint32_t>(1, output.height() / kPreviewDivisor));
  if (!preview) return;
  // The rows still being summed are not part of the picture yet.
  const uint64_t shownRows = uint64_t(progress.outputRows) / kPreviewDivisor;
  for (uint64_t y = shownRows; y < preview->height(); ++y) {
    std::fill_n(preview->row(uint32_t(y)), preview->width() * media::Bitmap::kBytesPerPixel, 0);
  }
  if (orientation != 1) {
    preview = media::ImageScaler::orient(*preview, orientation);
    if (!preview) return;
  }
  // A downsizer run inline, not owned by a shared_ptr, has nobody on the loop to show it to.
  auto self = std::const_pointer_cast<LargeImageDownsizer>(weak_from_this().lock());
  if (!self) return;
  if (pictureProgress_) {
    ui::ImagePtr picture = ui::Image::fromBitmap(std::move(*preview), 1.0 / kPreviewDivisor);
    if (!picture) return;
    loop_->post([self, picture] {
      if (self->isCancelled() || !self->pictureDone_) return;
      self->pictureProgress_(picture);
    });
    return;
  }
  auto shared = std::make_shared<media::Bitmap>(std::move(*preview));
  loop_->post([self, shared] {
    if (self->isCancelled() || !self->done_) return;
    self->observers_.onProgress(std::move(*shared));
  });
}

void LargeImageDownsizer::deliver(std::optional<media::Bitmap> result) {
  if (isCancelled()) {
    rt::logLine("downsizeThread isCancelled");
    return;
  }
  auto self = shared_from_this();
  if (pictureDone_) {
    // The conversion into a drawable picture costs as much as a frame: done here, not on the
    // loop.
    ui::ImagePtr picture = result ? ui::Image::fromBitmap(std::move(*result)) : nullptr;
    result.reset();
    loop_->post([self, picture] {
      if (self->isCancelled() || !self->pictureDone_) return;
      auto done = std::move(self->pictureDone_);
      self->pictureDone_ = nullptr;
      done(picture);
    });
    return;
  }
  auto shared = std::make_shared<std::optional<media::Bitmap>>(std::move(result));
  loop_->post([self, shared] {
    // Cancelled while the result was on its way: it reaches nobody.
    if (self->isCancelled() || !self->done_) return;
    auto done = std::move(self->done_);
    self->done_ = nullptr;
    done(std::move(*shared));
  });
}

}  // namespace tw
