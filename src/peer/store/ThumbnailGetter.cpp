/*
 * Makes JPEG thumbnails on a run loop's thread. A request is copied into a job and posted; the job
 * probes the picture's header, works out a canvas, decodes, scales if needed and writes the file.
 * The caller gets no result back: a failed job shows only in the log.
 */
#include "peer/store/ThumbnailGetter.h"

#include <cmath>
#include <filesystem>
#include <mutex>

#include "media/ImageProbe.h"
#include "media/ImageScaler.h"
#include "media/JpegEncoder.h"
#include "peer/store/TpFileManager.h"
#include "rt/Log.h"
#include "rt/RunLoop.h"
#include "rt/Thread.h"

namespace tw {

std::shared_ptr<ThumbnailGetter> ThumbnailGetter::defaultGetterWithThread(rt::Thread& thread) {
  // The first call decides the loop for the life of the process; a different `thread` passed later
  // is ignored.
  static std::once_flag once;
  static std::shared_ptr<ThumbnailGetter> shared;
  std::call_once(once, [&] { shared = std::make_shared<ThumbnailGetter>(thread.loop()); });
  return shared;
}

ThumbnailGetter::ThumbnailGetter(const std::shared_ptr<rt::RunLoop>& loop) : mThread(loop) {}

void ThumbnailGetter::thumbnailWithLocalPath(const std::string& localPath,
                                             const std::string& thumbPath, GetterInfo::Size size) {
  // The loop is held weakly, so a request made after it is gone is dropped silently. The job
  // captures its own copies and not the getter, which may be destroyed before the job runs.
  auto loop = mThread.lock();
  if (!loop) return;
  GetterInfo job{localPath, thumbPath, size};
  loop->post([job = std::move(job)] { makeThumbnail(job); });
}

std::optional<std::pair<uint32_t, uint32_t>> ThumbnailGetter::canvasSize(uint32_t w, uint32_t h,
                                                                         float W, float H) {
  // No canvas means the picture keeps its own size, so a small one is never enlarged. Written as
  // !(W > 0), the test also turns away NaN.
  if (w == 0 || h == 0 || !(W > 0) || !(H > 0) || W > static_cast<float>(w) ||
      H > static_cast<float>(h)) {
    return std::nullopt;
  }
  // W/H > w/h without dividing.
  const double bw = W, bh = H;
  double cw, ch;
  // The canvas covers the requested box and keeps the picture's proportions, so one side may
  // exceed the request: 4000x3000 asked for at 200x200 gives 267x200.
  if (bw * h > bh * w) {
    cw = bw;
    ch = bw * h / w;
  } else {
    cw = bh * w / h;
    ch = bh;
  }
  // A side that would round to 0 becomes 1.
  auto side = [](double v) { return static_cast<uint32_t>(std::max(1.0, std::round(v))); };
  return std::make_pair(side(cw), side(ch));
}

bool ThumbnailGetter::makeThumbnail(const GetterInfo& job, uint64_t maxPixels) {
  // The header alone decides whether the picture is read at all.
  const auto info = media::ImageProbe::probeFile(job.mLocalPath);
  if (!info) {
    rt::logf("image is not exist");
    return false;
  }
  if (info->pixels() > maxPixels) {
    rt::logf("image is too large for a thumbnail (%ux%u)", info->width, info->height);
    return false;
  }
  const auto canvas = canvasSize(info->width, info->height, job.mSize.width, job.mSize.height);
  media::DecodeOptions options;
  options.maxPixels = maxPixels;
  if (canvas) {
    // JPEG is decoded with DCT scaling to the smallest size that still covers the canvas.
    options.targetWidth = canvas->first;
    options.targetHeight = canvas->second;
  }
  media::DecodeResult decoded = media::ImageDecoder::decodeFile(job.mLocalPath, options);
  if (!decoded.ok()) {
    rt::logf("image is not exist");
    return false;
  }
  media::Bitmap picture = std::move(decoded.bitmap);
  // The decoder may return more than the canvas size, so the exact size is made here.
  if (canvas && (picture.width() != canvas->first || picture.height() != canvas->second)) {
    auto scaled = media::ImageScaler::scale(picture, canvas->first, canvas->second);
    if (!scaled) {
      rt::logf("getthumbnailWithLocalPath ERROR");
      return false;
    }
    picture = std::move(*scaled);
  }
  const std::filesystem::path thumb(job.mThumbPath);
  // A bare file name has no parent and needs no directory.
  if (thumb.has_parent_path() && !TpFileManager::mkDir(thumb.parent_path().string())) {
    rt::logf("getthumbnailWithLocalPath ERROR");
    return false;
  }
  // Transparent areas come out white: JPEG has no alpha.
  if (media::JpegEncoder::encodeToFile(picture, thumb) != media::ImageError::kNone) {
    rt::logf("getthumbnailWithLocalPath ERROR");
    return false;
  }
  return true;
}

}  // namespace tw
