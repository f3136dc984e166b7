#include "app/transfer/OwnDeviceCard.h"

#include <filesystem>

#include "common/tw_common.h"
#include "media/JpegEncoder.h"
#include "peer/action/TpActionExecutor.h"
#include "peer/model/TpSpider.h"
#include "peer/store/TpFileManager.h"
#include "rt/AtomicFile.h"
#include "rt/Log.h"
#include "ui/Utf16.h"

namespace tw {

OwnDeviceCard::Engines OwnDeviceCard::processEngines() {
  Engines e;
  e.myPeerId = []() -> std::optional<std::string> {
    auto me = TpSpider::defaultSpider()->getMyDevice();
    return me ? me->getPeerId() : std::nullopt;
  };
  e.files = TpFileManager::manager();
  e.refreshMyIcon = [] {
    TpActionExecutor::defaultExecutor()->refreshMyIcon();
    // Peers that list this device already would keep the old avatar: it goes to them now.
    TpSpider::defaultSpider()->ownAvatarChanged();
  };
  e.storeNickName = [](std::string_view name) { return tw_common::setNickName(name); };
  e.announceCard = [] { TpSpider::defaultSpider()->ownCardChanged(); };
  e.writeFile = [](const std::string& path, std::string_view bytes) {
    return rt::writeFileAtomically(path, bytes, 0644);
  };
  return e;
}

OwnDeviceCard::OwnDeviceCard() : OwnDeviceCard(processEngines()) {}

OwnDeviceCard::OwnDeviceCard(Engines engines) : engines_(std::move(engines)) {}

std::optional<std::string> OwnDeviceCard::myPeerId() const { return engines_.myPeerId(); }

std::optional<std::string> OwnDeviceCard::avatarPath() const {
  auto id = myPeerId();
  if (!id) return std::nullopt;
  return engines_.files->getAvatarPath(*id);
}

bool OwnDeviceCard::hasAvatar() const {
  auto id = myPeerId();
  return id && engines_.files->isAvatarExist(*id);
}

ui::ImagePtr OwnDeviceCard::avatarImage() const {
  if (!hasAvatar()) return nullptr;
  return ui::Image::fromFile(*avatarPath());
}

bool OwnDeviceCard::storeAvatar(const media::Bitmap& picture) const {
  auto path = avatarPath();
  if (!path) {
    rt::logf("write to file failed: no own device yet");
    return false;
  }
  if (!engines_.files->ensureAvatarHome()) {
    rt::logf("write to file failed: no avatar folder");
    return false;
  }
  auto bytes = media::JpegEncoder::encode(picture);
  if (!bytes ||
      !engines_.writeFile(
          *path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()))) {
    rt::logf("write to file failed");
    return false;
  }
  return true;
}

void OwnDeviceCard::refreshMyIcon() const { engines_.refreshMyIcon(); }

bool OwnDeviceCard::storeNickName(std::string_view name) const {
  // setNickName reports success as 0. An empty name is refused before it is called, and a name
  // that was not saved is never announced.
  if (name.empty() || engines_.storeNickName(name) != 0) return false;
  engines_.announceCard();
  return true;
}

std::string OwnDeviceCard::cutNickName(std::string_view utf8, size_t maxUnits) {
  std::u16string text = ui::toUtf16(utf8);
  if (text.size() <= maxUnits) return std::string(utf8);
  // With a limit of 12, eleven letters and an emoji make 13 units. Unit 12 is the emoji's first
  // half, so end drops to 11 and only the letters remain.
  size_t end = maxUnits;
  // A high surrogate last would leave its pair's second half behind.
  if (end > 0 && ui::isHighSurrogate(text[end - 1])) --end;
  return ui::toUtf8(std::u16string_view(text).substr(0, end));
}

}  // namespace tw
