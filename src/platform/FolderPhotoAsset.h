// An asset of the folder photo library: a picture or movie file under the library's root.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "media/Bitmap.h"
#include "platform/PhotoAsset.h"

namespace tw::plat {

class FolderPhotoAsset : public PhotoAsset {
 public:
  // Thumbnails are kThumbnailPixels square, shown at kThumbnailScale pixels per point.
  static constexpr uint32_t kThumbnailPixels = 150;
  static constexpr double kThumbnailScale = 2.0;

  // `root` is the library's root as a real path; `relativePath` uses '/' and has no "." or ".."
  // component. Thumbnails are kept in `cacheDir`.
  FolderPhotoAsset(std::filesystem::path root, std::string relativePath, Type type,
                   std::filesystem::path cacheDir);

  Type type() const override { return type_; }
  const std::string& url() const override { return url_; }
  ui::ImagePtr fullResolutionImage() const override;
  std::optional<media::Bitmap> fullResolutionBitmap() const override;
  // Made once per version of the file and kept in the cache folder (written atomically).
  ui::ImagePtr thumbnail() const override;

  const std::string& relativePath() const { return relativePath_; }
  std::filesystem::path path() const { return root_ / relativePath_; }
  // Where this version of the file keeps its thumbnail; nullopt when the file is gone.
  std::optional<std::filesystem::path> thumbnailFile() const;
  // True when the file is a regular file and no folder on the way from the root to it is a
  // link, so that nothing outside the root is ever read through the library.
  bool isInsideRoot() const;

  // The upright square middle of the picture at `path`, side `side`.
  static std::optional<media::Bitmap> makeThumbnail(const std::filesystem::path& path,
                                                    uint32_t side);

 private:
  std::filesystem::path root_;
  std::string relativePath_;
  Type type_;
  std::string url_;
  std::filesystem::path cacheDir_;
};

}  // namespace tw::plat
