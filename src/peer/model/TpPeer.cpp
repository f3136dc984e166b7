/*
 * Builds a peer record from a table of text fields. A value that fails its length or format check
 * is left out and the rest of the record is kept. The icon comes last because the accepted peer id
 * chooses its file, and the record gets the path only after the write has succeeded.
 */
#include "peer/model/TpPeer.h"

#include <cctype>

#include "peer/model/HTTPTools.h"
#include "peer/ssdp/Cookie.h"
#include "peer/store/TpFileManager.h"
#include "rt/AtomicFile.h"
#include "rt/Utf8.h"

namespace tw {

namespace {

// The widths of the descriptor fields bound what a card may carry.
constexpr size_t kPeerIdMax = sizeof(_COOKIE::peer_id) - 1;
constexpr size_t kIpMax = sizeof(_COOKIE::tw_ip) - 1;
constexpr size_t kPortMax = sizeof(_COOKIE::tw_port) - 1;
constexpr size_t kAuthMax = sizeof(_COOKIE::tw_auth) - 1;
constexpr size_t kNameMax = sizeof(_COOKIE::device_name) - 1;  // of the Base64 text
constexpr size_t kOsMax = sizeof(_COOKIE::os_version) - 1;
constexpr size_t kSwMax = sizeof(_COOKIE::sw_version) - 1;
constexpr size_t kProductMax = sizeof(_COOKIE::product_id) - 1;

// A missing key, a value longer than max and a value with an embedded NUL all give nullopt, so the
// caller keeps the field's default. A value of exactly max bytes passes.
std::optional<std::string> bounded(const TpFieldTable& fields, std::string_view key, size_t max) {
  auto it = fields.find(key);
  if (it == fields.end()) return std::nullopt;
  if (it->second.size() > max || it->second.find('\0') != std::string::npos) return std::nullopt;
  return it->second;
}

}  // namespace

std::shared_ptr<TpPeer> TpPeer::init() { return std::make_shared<TpPeer>(); }

std::optional<std::string> TpPeer::getIconPath() const {
  std::lock_guard lock(mIconMutex);
  return mIconPath;
}

void TpPeer::setIconPath(std::optional<std::string> path) {
  std::lock_guard lock(mIconMutex);
  mIconPath = std::move(path);
}

std::shared_ptr<TpPeer> TpPeer::initWithFields(const TpFieldTable& fields,
                                               const TpFileManager* files,
                                               const IconGate& mayStoreIcon) {
  auto peer = init();
  peer->mPeerId = bounded(fields, "peer_id", kPeerIdMax);
  if (auto name = bounded(fields, "device_name", kNameMax)) {
    std::string decoded = HTTPTools::base64DataFromString(*name);
    if (rt::isValidUtf8(decoded)) peer->mDeviceName = std::move(decoded);
  }
  const bool ipGiven = fields.count("ip") != 0;
  if (auto ip = bounded(fields, "ip", kIpMax); ip && isDottedIPv4(*ip)) peer->mIp = ip;
  peer->setDeviceType(ipGiven ? TpDeviceTypeWifi : TpDeviceTypeBluetooth);
  if (auto port = bounded(fields, "tw_port", kPortMax); port && isDecimalPort(*port)) {
    peer->mPort = port;
  }
  peer->mUiVersion = bounded(fields, "sw_version", kSwMax);
  peer->mOsVersion = bounded(fields, "os_version", kOsMax);
  if (auto auth = bounded(fields, "tw_auth", kAuthMax)) peer->mAuth = *auth;
  if (auto product = bounded(fields, "product_id", kProductMax)) {
    peer->mProductId = integerOf(*product);
  }

  auto icon = fields.find("icon");
  // The text length is checked before decoding, so an oversized icon costs no decoding. 2097152 /
  // 3 * 4 + 8 is 2796208 characters, while the largest permitted icon needs 2796204 with padding.
  // The gate is asked last, only for an icon that passed the other tests.
  if (icon != fields.end() && peer->mPeerId && isSystemPeerId(*peer->mPeerId) &&
      icon->second.size() <= kMaxIconBytes / 3 * 4 + 8 &&
      (!mayStoreIcon || mayStoreIcon(*peer->mPeerId))) {
    const std::string bytes = HTTPTools::base64DataFromString(icon->second);
    // The bytes are measured again because 2796208 characters can decode to 2097156 bytes, four
    // over the limit.
    if (bytes.size() > kMinIconBytes && bytes.size() <= kMaxIconBytes) {
      // Lives in this block so that the reference below stays valid until the file is written.
      TpFileManager fallback;
      const TpFileManager& store = files ? *files : fallback;
      if (auto path = store.getAvatarPath(*peer->mPeerId)) {
        if (store.ensureAvatarHome() && rt::writeFileAtomically(*path, bytes, 0644)) {
          peer->setIconPath(*path);
        }
      }
    }
  }
  return peer;
}

// The range test after each digit keeps the next multiplication within 64 bits. It runs before the
// sign is applied, so "-2147483648" gives 0 just as "2147483648" does, while " 24abc" gives 24.
int32_t TpPeer::integerOf(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT32_MAX) return 0;  // out of range reads as no number
  }
  return static_cast<int32_t>(negative ? -value : value);
}

bool TpPeer::isDottedIPv4(std::string_view s) {
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    const size_t start = i;
    int value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) {
      value = value * 10 + (s[i] - '0');
      ++i;
    }
    const size_t digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && s[start] == '0')) return false;
    ++parts;
    if (parts < 4) {
      if (i >= s.size() || s[i] != '.') return false;
      ++i;
    }
  }
  return i == s.size();
}

// Five digits at most keep value under 100000. Leading zeros are accepted, so "00080" passes as
// 80.
bool TpPeer::isDecimalPort(std::string_view s) {
  if (s.empty() || s.size() > 5) return false;
  int value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535;
}

bool TpPeer::isSystemPeerId(std::string_view s) {
  if (s.size() == 12) {
    bool hex = true;
    for (char c : s) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
    if (hex) return true;
  }
  return isDottedIPv4(s);
}

}  // namespace tw
