// The discovery sender: holds the own descriptor record and sends each datagram on a socket of
// its own.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>

#include "peer/ssdp/Cookie.h"
#include "peer/ssdp/DevicePlatform.h"
#include "peer/ssdp/SsdpSocket.h"

namespace tw {

class QvSsdpClient {
 public:
  // Nick names are cut to this many UTF-8 bytes, on a character boundary, so that their
  // Base64 text fits the descriptor's name field.
  static constexpr size_t kMaxNickBytes = 42;

  QvSsdpClient(std::shared_ptr<DevicePlatform> platform, SsdpSocket::Sender sender);

  // Fills the own record from the platform (the argument is not used) and clears controlMark.
  void initCookieWithDeviceName(std::string_view ignored = {});
  _COOKIE cookie() const;

  // Sends the datagram of `type` (PacketTransfor::Type) to the group; 0, or -1 when it could
  // not be sent.
  int sendPacket(int type);
  int sendOnlinePacket();
  int sendOfflinePacket();
  int sendRequestPacket();

  // The nick name as it goes into the record: at most kMaxNickBytes, whole characters only.
  static std::string shortenedNick(std::string_view nick);

  std::atomic<int> controlMark{0};

 private:
  const std::shared_ptr<DevicePlatform> platform_;
  const SsdpSocket::Sender sender_;
  mutable std::mutex mutex_;
  _COOKIE cookie_{};
};

}  // namespace tw
