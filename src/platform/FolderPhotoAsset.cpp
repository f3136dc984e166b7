/*
 * Reads one picture below the library root and hands it out at full size, as raw bytes or as a
 * square thumbnail. Pixels come through openOriginal(), which takes its descriptor from
 * openInsideRoot() and gives nothing for a movie, so the image methods return null for movies too.
 * Thumbnails go through a disk cache whose file names derive from the path and the file's state,
 * so a changed file misses the cache instead of needing it cleared. Nothing is kept in memory
 * between calls: the fields are set in the constructor and only read afterwards.
 */
#include "platform/FolderPhotoAsset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "media/ImageDecoder.h"
#include "media/ImageProbe.h"
#include "media/ImageScaler.h"
#include "media/JpegEncoder.h"
#include "platform/AssetAddress.h"
#include "rt/AtomicFile.h"
#include "rt/Log.h"

namespace tw::plat {

namespace fs = std::filesystem;

// The address is built from the members, not the parameters, which have been moved from by then.
// This relies on relativePath_ and type_ being declared before url_ in the class.
FolderPhotoAsset::FolderPhotoAsset(fs::path root, std::string relativePath, Type type,
                                   fs::path cacheDir)
    : root_(std::move(root)),
      relativePath_(std::move(relativePath)),
      type_(type),
      url_(AssetAddress::forFile(relativePath_, type_,
                                 fs::path(relativePath_).extension().string())),
      cacheDir_(std::move(cacheDir)) {}

bool FolderPhotoAsset::isInsideRoot() const {
  fs::path at = root_;
  const fs::path relative(relativePath_);
  for (auto it = relative.begin(); it != relative.end(); ++it) {
    const std::string part = it->string();
    if (part.empty() || part == "." || part == "..") return false;
    at /= *it;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return false;
    // For "a/b.jpg", "a" must be a directory and "b.jpg" a regular file. lstat reports a link as
    // itself, so a link fails in either place.
    const bool last = std::next(it) == relative.end();
    if (last ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) return false;  // links are neither
  }
  return true;
}

// Each name is opened relative to the descriptor of the folder before it, so renaming a folder
// already passed cannot redirect the walk. At most one folder descriptor is held at a time, and
// the caller owns the one returned.
int FolderPhotoAsset::openInsideRoot() const {
  int dir = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  const fs::path relative(relativePath_);
  int fd = -1;
  for (auto it = relative.begin(); it != relative.end(); ++it) {
    const std::string part = it->string();
    if (part.empty() || part == "." || part == "..") break;
    const bool last = std::next(it) == relative.end();
    // Non-blocking, so that a FIFO put in the file's place cannot stall the reader.
    const int next = ::openat(
        dir, part.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY));
    ::close(dir);
    // Marks the folder as closed, so that the cleanup after the loop does not close the same
    // number twice.
    dir = -1;
    if (next < 0) return -1;
    if (last) {
      fd = next;
      break;
    }
    dir = next;
  }
  // Still open only when a component was refused or the relative path was empty; both end in -1.
  if (dir >= 0) ::close(dir);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::optional<media::ByteSource> FolderPhotoAsset::openOriginal() const {
  if (type_ != Type::kPhoto) return std::nullopt;
  const int fd = openInsideRoot();
  if (fd < 0) return std::nullopt;
  return media::ByteSource::adoptFd(fd);
}

ui::ImagePtr FolderPhotoAsset::fullResolutionImage() const {
  auto bitmap = fullResolutionBitmap();
  if (!bitmap) return nullptr;
  return ui::Image::fromBitmap(std::move(*bitmap), 1);
}

std::optional<media::Bitmap> FolderPhotoAsset::fullResolutionBitmap() const {
  auto source = openOriginal();
  if (!source) return std::nullopt;
  media::DecodeResult decoded = media::ImageDecoder::decode(*source);
  if (!decoded.ok()) {
    rt::logf("photo %s not decoded (error %d)", relativePath_.c_str(),
             static_cast<int>(decoded.error));
    return std::nullopt;
  }
  // Orientations below 2 need no turning, so the bitmap is moved out without another pass over the
  // pixels.
  if (decoded.info.orientation < 2) return std::move(decoded.bitmap);
  return media::ImageScaler::orient(decoded.bitmap, decoded.info.orientation);
}

std::optional<std::string> FolderPhotoAsset::version() const {
  struct stat st {};
  if (::stat(path().c_str(), &st) != 0) return std::nullopt;
  return std::to_string(st.st_size) + ' ' + std::to_string(st.st_mtim.tv_sec) + '.' +
         std::to_string(st.st_mtim.tv_nsec);
}

std::optional<fs::path> FolderPhotoAsset::thumbnailFile() const {
  const int fd = openInsideRoot();
  if (fd < 0) return std::nullopt;
  auto file = thumbnailFile(fd);
  ::close(fd);
  return file;
}

// Only inspects `fd`, neither reading from it nor closing it, so thumbnail() can go on to decode
// from the same descriptor.
std::optional<fs::path> FolderPhotoAsset::thumbnailFile(int fd) const {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  // A file changed in place gets a new thumbnail; the old one is simply never read again.
  const std::string version =
      relativePath_ + '\0' + std::to_string(st.st_size) + '\0' + std::to_string(st.st_mtim.tv_sec) +
      '.' + std::to_string(st.st_mtim.tv_nsec) + '\0' + std::to_string(kThumbnailPixels);
  return cacheDir_ / (AssetAddress::sha1Hex(version) + ".jpg");
}

std::optional<media::Bitmap> FolderPhotoAsset::makeThumbnail(const fs::path& path, uint32_t side) {
  auto source = media::ByteSource::openFile(path);
  if (!source) return std::nullopt;
  return makeThumbnail(*source, side);
}

std::optional<media::Bitmap> FolderPhotoAsset::makeThumbnail(media::ByteSource& source,
                                                             uint32_t side) {
  const auto info = media::ImageProbe::probe(source);
  // Probing consumes bytes from the source, so it must be rewound before the decoder reads it. The
  // zero checks also keep the division below valid.
  if (!info || info->width == 0 || info->height == 0 || !source.rewind()) return std::nullopt;
  // Scale so that the shorter side is `side`, turn upright, then cut the square middle.
  const double factor = static_cast<double>(side) / std::min(info->width, info->height);
  const auto width = static_cast<uint32_t>(std::max(1.0, std::round(info->width * factor)));
  const auto height = static_cast<uint32_t>(std::max(1.0, std::round(info->height * factor)));
  media::DecodeResult decoded = media::ImageDecoder::decodeScaled(source, width, height);
  if (!decoded.ok()) return std::nullopt;
  auto upright = media::ImageScaler::orient(decoded.bitmap, decoded.info.orientation);
  if (!upright) return std::nullopt;
  // Offsets are taken after turning, since a quarter turn swaps the sides. With side 150, a
  // 600x400 picture has factor 0.375 and scales to 225x150; turned, it is 150x225, giving x = 0
  // and y = 37.
  const int64_t x = (static_cast<int64_t>(upright->width()) - side) / 2;
  const int64_t y = (static_cast<int64_t>(upright->height()) - side) / 2;
  return media::ImageScaler::crop(*upright, x, y, side, side);
}

ui::ImagePtr FolderPhotoAsset::thumbnail() const {
  if (type_ != Type::kPhoto) return nullptr;
  // One open file for the version and the pixels, so both are of the same file.
  auto source = openOriginal();
  if (!source) return nullptr;
  const auto cached = thumbnailFile(source->fd());
  if (!cached) return nullptr;
  media::DecodeResult ready = media::ImageDecoder::decodeFile(*cached);
  // A cached file that is missing, damaged or of another width counts as a miss, and the thumbnail
  // is made again.
  if (ready.ok() && ready.bitmap.width() == kThumbnailPixels) {
    return ui::Image::fromBitmap(std::move(ready.bitmap), kThumbnailScale);
  }
  auto made = makeThumbnail(*source, kThumbnailPixels);
  if (!made) {
    rt::logf("no thumbnail for photo %s", relativePath_.c_str());
    return nullptr;
  }
  media::JpegEncodeOptions options;
  options.quality = 90;
  // Failing to store the file is only logged: the caller still gets the picture, and the next call
  // tries again.
  if (!rt::ensureDirectory(cacheDir_) ||
      media::JpegEncoder::encodeToFile(*made, *cached, options) != media::ImageError::kNone) {
    rt::logf("cannot keep the thumbnail of photo %s", relativePath_.c_str());
  }
  return ui::Image::fromBitmap(std::move(*made), kThumbnailScale);
}

}  // namespace tw::plat
