#include "peer/ssdp/QvSsdpClient.h"

#include "common/tw_base64.h"
#include "peer/ssdp/PacketTransfor.h"
#include "rt/Log.h"

namespace tw {

QvSsdpClient::QvSsdpClient(std::shared_ptr<DevicePlatform> platform, SsdpSocket::Sender sender)
    : platform_(std::move(platform)), sender_(std::move(sender)) {}

std::string QvSsdpClient::shortenedNick(std::string_view nick) {
  if (nick.size() <= kMaxNickBytes) return std::string(nick);
  size_t end = kMaxNickBytes;
  // Back up over continuation bytes so that no character is cut in two.
  while (end > 0 && (static_cast<unsigned char>(nick[end]) & 0xC0) == 0x80) --end;
  return std::string(nick.substr(0, end));
}

void QvSsdpClient::initCookieWithDeviceName(std::string_view) {
  std::string error;
  const auto all = platform_->interfaceAddresses(&error);
  if (!error.empty()) rt::logf("%s", error.c_str());
  const auto list = rt::NetInterfaces::addressList(all);
  // The interface that stands for the device gives the peer id whether or not it has an
  // address yet, so a device started before its network has its id from the start.
  const auto configured = platform_->configuredInterface();
  const auto standing =
      configured ? configured : rt::NetInterfaces::hardwareInterface(platform_->links());
  auto addressed = configured;
  if (!addressed) {
    addressed = standing && rt::NetInterfaces::hasAddress(list, *standing)
                    ? standing
                    : rt::NetInterfaces::defaultInterface(list);
  }
  const std::string ip = rt::NetInterfaces::addressFor(list, addressed);

  std::optional<std::string> mac;
  if (standing) {
    error.clear();
    mac = platform_->hardwareAddress(*standing, &error);
    if (!mac && !error.empty()) rt::logf("%s", error.c_str());
  }

  auto nick = platform_->nickName();
  if (!nick || nick->empty()) {
    nick = platform_->deviceName();
    platform_->setNickName(*nick);
  }
  const std::string shortNick = shortenedNick(*nick);

  _COOKIE c{};
  setCookieField(c.server_type, kServerType);
  setCookieField(c.tw_ip, ip);
  setCookieField(c.tw_port, kPeerHttpPort);
  setCookieField(c.tw_auth, "1");
  setCookieField(c.peer_id, mac ? *mac : ip);
  tw_base64_encode(reinterpret_cast<const uint8_t*>(shortNick.data()),
                   static_cast<int32_t>(shortNick.size()), c.device_name, sizeof(c.device_name));
  // Own texts that are too long are cut: they are ours, and a cut version still says enough.
  const std::string os = platform_->osVersion().substr(0, sizeof(c.os_version) - 1);
  const std::string sw = platform_->appVersion().substr(0, sizeof(c.sw_version) - 1);
  setCookieField(c.os_version, os);
  setCookieField(c.sw_version, sw);
  {
    std::lock_guard lock(mutex_);
    cookie_ = c;
  }
  controlMark = 0;
}

_COOKIE QvSsdpClient::cookie() const {
  std::lock_guard lock(mutex_);
  return cookie_;
}

int QvSsdpClient::sendPacket(int type) {
  PacketTransfor ptf;
  const _COOKIE own = cookie();
  ptf.setCook(&own);
  char buf[PacketTransfor::kBufferSize] = {};
  if (ptf.muxPacket(buf, type) != 0) return -1;
  std::string error;
  if (sender_(buf, PacketTransfor::kGroupAddress, PacketTransfor::kPort,
              std::string(cookieField(own.tw_ip)), &error) != 0) {
    rt::logf("discovery: %s", error.c_str());
    return -1;
  }
  return 0;
}

int QvSsdpClient::sendOnlinePacket() { return sendPacket(PacketTransfor::kAlive); }
int QvSsdpClient::sendOfflinePacket() { return sendPacket(PacketTransfor::kByebye); }
int QvSsdpClient::sendRequestPacket() { return sendPacket(PacketTransfor::kSearch); }

}  // namespace tw
