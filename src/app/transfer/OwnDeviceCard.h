// The own device card other devices see: the nick name and the avatar picture, where they are
// stored and how a new one reaches the peer engine. The card editors keep no copy of their own.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "media/Bitmap.h"
#include "ui/Image.h"

namespace tw {

class TpFileManager;

class OwnDeviceCard {
 public:
  // The longest nick name, in UTF-16 code units.
  static constexpr size_t kNickNameMaxUnits = 12;
  // The stored avatar's side, in pixels.
  static constexpr uint32_t kAvatarSide = 100;

  // What the card needs of the engines; the defaults are the process's.
  struct Engines {
    std::function<std::optional<std::string>()> myPeerId;  // the registry's own device
    std::shared_ptr<const TpFileManager> files;            // the application's store
    std::function<void()> refreshMyIcon;                   // refreshMyIcon, then ownAvatarChanged
    std::function<int(std::string_view)> storeNickName;    // tw_common::setNickName
    std::function<void()> announceCard;                    // the registry's ownCardChanged
    // Replaces the file with the bytes so that a reader sees the old or the new one whole.
    std::function<bool(const std::string& path, std::string_view bytes)> writeFile;
  };
  static Engines processEngines();

  OwnDeviceCard();
  explicit OwnDeviceCard(Engines engines);

  std::optional<std::string> myPeerId() const;
  std::optional<std::string> avatarPath() const;
  bool hasAvatar() const;
  // The stored avatar, or nullptr when there is none (or it cannot be read).
  ui::ImagePtr avatarImage() const;
  // Encodes the picture as JPEG (quality 1.0) over the stored avatar. The old avatar stays
  // until the new one is wholly written, so a failed write keeps it. False on any failure.
  bool storeAvatar(const media::Bitmap& picture) const;
  // Lets the engine send the new avatar with its device card, and hand it to the listed peers.
  void refreshMyIcon() const;
  // Stores the name and has discovery announce it; false for an empty name or a failed save.
  bool storeNickName(std::string_view name) const;

  // The first `maxUnits` UTF-16 units of the text, shortened further so that no character is
  // cut in two (a surrogate pair at the limit is left out whole).
  static std::string cutNickName(std::string_view utf8, size_t maxUnits = kNickNameMaxUnits);

  const TpFileManager& files() const { return *engines_.files; }

 private:
  Engines engines_;
};

}  // namespace tw
