/*
 * Finds the avatar file of a peer through the file manager, decodes it and keeps the result in one
 * process-wide map keyed by path. image() takes the file's stamp first and reuses a cached picture
 * only while size and modification time both match, so a replaced file is decoded again without a
 * call to clearCache().
 */
#include "app/transfer/PeerAvatar.h"

#include <filesystem>
#include <map>
#include <system_error>

#include "peer/store/TpFileManager.h"

namespace tw {

namespace {
namespace fs = std::filesystem;

struct Cached {
  PeerAvatar::Stamp stamp;
  ui::ImagePtr image;
};
std::map<std::string, Cached>& cache() {
  static std::map<std::string, Cached> entries;
  return entries;
}
// Avatars are small; a peer that sends a huge one is shown with the fallback.
constexpr uint64_t kMaxAvatarPixels = 1024 * 1024;
}  // namespace

std::optional<PeerAvatar::Stamp> PeerAvatar::stamp(const TpFileManager& files,
                                                   std::string_view peerId) {
  auto path = files.getAvatarPath(peerId);
  if (!path) return std::nullopt;
  // The error_code overloads report a file that vanishes between these calls as "no avatar"
  // instead of throwing.
  std::error_code ec;
  auto status = fs::status(*path, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  auto size = fs::file_size(*path, ec);
  if (ec) return std::nullopt;
  auto time = fs::last_write_time(*path, ec);
  if (ec) return std::nullopt;
  Stamp s;
  s.size = size;
  s.modified =
      std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  return s;
}

ui::ImagePtr PeerAvatar::image(const TpFileManager& files, std::string_view peerId,
                               std::string_view fallback) {
  auto orFallback = [&]() -> ui::ImagePtr {
    return fallback.empty() ? nullptr : ui::Image::named(fallback);
  };
  auto s = stamp(files, peerId);
  auto path = files.getAvatarPath(peerId);
  if (!s || !path) return orFallback();
  auto& entries = cache();
  // A failed decode is cached as a null picture, so a broken file is not decoded at every redraw.
  // The fallback is looked up per call, since callers may pass different names.
  if (auto it = entries.find(*path); it != entries.end() && it->second.stamp == *s) {
    return it->second.image ? it->second.image : orFallback();
  }
  auto picture = ui::Image::fromFile(*path, kMaxAvatarPixels);
  entries[*path] = Cached{*s, picture};
  return picture ? picture : orFallback();
}

void PeerAvatar::clearCache() { cache().clear(); }

std::shared_ptr<ui::ImageView> PeerAvatar::imageView(ui::Rect frame, ui::ImagePtr image) {
  auto view = ui::ImageView::create(frame, std::move(image));
  view->setClipsToBounds(true);
  view->setCornerRadius(kFrameCornerRadius);
  return view;
}

}  // namespace tw
