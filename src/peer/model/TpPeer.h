// One device as the registry and the screens see it. Records are built whole and then shared:
// only the device type and the icon path change afterwards, and both are guarded.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "peer/model/TpDevice.h"
#include "peer/model/TpToken.h"

namespace tw {

class TpFileManager;

// Field name to value text: a cookie header's pairs or a hostinfo element's attributes. The
// text of an icon child element comes under "icon".
using TpFieldTable = std::map<std::string, std::string, std::less<>>;

class TpPeer : public TpDevice {
 public:
  enum ProductId : int32_t {
    TpProductIdUnknown = 0,
    TpProductIdPc = 24,
    TpProductIdPhone = 25,
    TpProductIdPhoneOther = 26,
  };
  // Icons of this many bytes or fewer carry no picture; larger than kMaxIconBytes are refused.
  static constexpr size_t kMinIconBytes = 64;
  static constexpr size_t kMaxIconBytes = size_t{2} << 20;

  // An empty record with auth "0".
  static std::shared_ptr<TpPeer> init();
  // A record from a field table. Values longer than their descriptor field, an ip that is not
  // a dotted IPv4 address and a port that is not a decimal port are dropped (left absent).
  // An icon of more than 64 bytes is written to the avatar of the peer id, but only for a peer
  // id of the form this system writes, and only when `mayStoreIcon` (when given) says yes for
  // that id; `files` is the store to use (the default store when null).
  using IconGate = std::function<bool(const std::string& peerId)>;
  static std::shared_ptr<TpPeer> initWithFields(const TpFieldTable& fields,
                                                const TpFileManager* files = nullptr,
                                                const IconGate& mayStoreIcon = {});

  std::optional<std::string> getPeerId() const override { return mPeerId; }
  std::optional<std::string> getDeviceName() const override { return mDeviceName; }
  std::optional<std::string> getIp() const override { return mIp; }
  std::optional<std::string> getPort() const override { return mPort; }
  int32_t getProductType() const override { return mProductId; }
  std::optional<std::string> getAuth() const override { return mAuth; }
  std::optional<std::string> getOsVersion() const override { return mOsVersion; }
  std::optional<std::string> getUiVersion() const override { return mUiVersion; }
  std::optional<std::string> getIconPath() const override;
  void setIconPath(std::optional<std::string> path);

  // The leading decimal integer of `text` (after blanks and a sign), 0 when there is none.
  static int32_t integerOf(std::string_view text);
  // Four decimal parts 0-255 without leading zeros, nothing else.
  static bool isDottedIPv4(std::string_view text);
  // 1 to 65535 in decimal digits, nothing else.
  static bool isDecimalPort(std::string_view text);
  // The forms this system writes as a peer id: 12 hexadecimal digits (a hardware address) or
  // a dotted IPv4 address. Other ids are kept as keys but never used in a file path.
  static bool isSystemPeerId(std::string_view text);

  std::optional<std::string> mPeerId;
  std::optional<std::string> mDeviceName;
  std::optional<std::string> mIp;
  std::optional<std::string> mPort;
  int32_t mProductId = TpProductIdUnknown;
  std::string mAuth = "0";
  std::optional<std::string> mOsVersion;
  std::optional<std::string> mUiVersion;
  std::optional<TpToken> mToken;

 private:
  mutable std::mutex mIconMutex;
  std::optional<std::string> mIconPath;
};

}  // namespace tw
