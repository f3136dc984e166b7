// A peer's stored avatar as the transfer screens show it: the picture of the file the engine
// keeps for the peer id, else a resource picture. Decoded pictures are kept while their file
// stays the same, so screens that redraw every tick do not decode each time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/Image.h"
#include "ui/ImageView.h"

namespace tw {

class TpFileManager;

class PeerAvatar {
 public:
  // What identifies one version of an avatar file; nullopt when there is none.
  struct Stamp {
    int64_t modified = 0;  // nanoseconds
    uint64_t size = 0;
    bool operator==(const Stamp&) const = default;
  };
  static std::optional<Stamp> stamp(const TpFileManager& files, std::string_view peerId);

  // The stored avatar; `fallback` (a resource picture name) when there is none or it does not
  // decode, nullptr when `fallback` is empty too.
  static ui::ImagePtr image(const TpFileManager& files, std::string_view peerId,
                            std::string_view fallback);
  // Main thread (the cache is not locked).
  static void clearCache();

  // The frames drawn over avatars are squares with rounded corners, of this radius at their
  // outer edge.
  static constexpr double kFrameCornerRadius = 9;
  // An image view for an avatar under such a frame: the picture is clipped to the frame's
  // shape, so its corners do not stick out.
  static std::shared_ptr<ui::ImageView> imageView(ui::Rect frame, ui::ImagePtr image);
};

}  // namespace tw
