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
  // Opened through the root's folders one at a time, following no link, and checked on the
  // open descriptor: a file swapped for a link after any check is never read.
  std::optional<media::ByteSource> openOriginal() const override;
  // The file's size and modification time; nullopt when the file is gone.
  std::optional<std::string> version() const override;

  const std::string& relativePath() const { return relativePath_; }
  std::filesystem::path path() const { return root_ / relativePath_; }
  // Where this version of the file keeps its thumbnail; nullopt when the file is gone.
  std::optional<std::filesystem::path> thumbnailFile() const;
  // The same for the file open at `fd`.
  std::optional<std::filesystem::path> thumbnailFile(int fd) const;
  // True when the file is a regular file and no folder on the way from the root to it is a
  // link. Only a first sorting: the reads go through openOriginal(), which holds on the open
  // file what this checked by name.
  bool isInsideRoot() const;

  // The upright square middle of the picture at `path` (or in `source`), side `side`.
  static std::optional<media::Bitmap> makeThumbnail(const std::filesystem::path& path,
                                                    uint32_t side);
  static std::optional<media::Bitmap> makeThumbnail(media::ByteSource& source, uint32_t side);

 private:
  // The open descriptor of the file (see openOriginal), or -1.
  int openInsideRoot() const;

  std::filesystem::path root_;
  std::string relativePath_;
  Type type_;
  std::string url_;
  std::filesystem::path cacheDir_;
};

}  // namespace tw::plat
