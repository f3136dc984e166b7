/*
 * Turns the own record into datagram text and received text back into a record. For writing,
 * setCook stores the record, packet() lays out the lines for the type and muxPacket puts them into
 * the caller's buffer. For reading, demuxPacket finds lines with getValueByKey and descriptor
 * values with getNextOffsetByKey, and checks each length before it copies. The parser never
 * touches the stored cookie, so reading and writing do not disturb each other.
 */
#include "peer/ssdp/PacketTransfor.h"

#include <algorithm>
#include <cstring>

#include "common/tw_base64.h"

namespace tw {

namespace {

constexpr const char* kCrLf = "\r\n";
// Repeats kGroupAddress and kPort as text, so the three must change together.
constexpr const char* kHostLine = "HOST: 239.255.255.250:2012";
constexpr const char* kStLine = "ST: qvwx_share:1";

int writeText(char* buf, const std::string& text) {
  // Every field at its full width gives 431 bytes, so a record can never overflow the buffer;
  // the check only guards against a record that was not NUL-terminated.
  if (text.size() >= PacketTransfor::kBufferSize) return 1;
  std::memcpy(buf, text.data(), text.size());
  // This byte is why a text of exactly 1024 bytes is refused above: 1023 is the most that fits.
  buf[text.size()] = '\0';
  return 0;
}

// Copies text[from, to) into the field; false when it does not fit.
template <size_t N>
bool copyRange(char (&field)[N], const char* text, size_t from, size_t to) {
  // `to` must not lie before `from`, as the unsigned difference would wrap to a huge length.
  return setCookieField(field, std::string_view(text + from, to - from));
}

}  // namespace

int PacketTransfor::setCook(const _COOKIE* c) {
  if (c == nullptr) return 1;
  // The whole-record assignment below overwrites product_id too, so it is set aside first and put
  // back.
  char productId[sizeof(cookie.product_id)];
  std::memcpy(productId, cookie.product_id, sizeof(productId));
  cookie = *c;
  std::memcpy(cookie.product_id, productId, sizeof(productId));
  return 0;
}

// The keys must match the table in demuxPacket, and each value needs its closing ";", the last one
// included, or the parser refuses the datagram. The name goes out as stored, which in the own
// record is already Base64.
std::string PacketTransfor::serverDesc() const {
  std::string s = "SERVER-DESC: server_type=";
  s += cookieField(cookie.server_type);
  s += "; ip=";
  s += cookieField(cookie.tw_ip);
  s += "; tw_port=";
  s += cookieField(cookie.tw_port);
  s += "; tw_auth=";
  s += cookieField(cookie.tw_auth);
  s += "; peer_id=";
  s += cookieField(cookie.peer_id);
  s += "; device_name=";
  s += cookieField(cookie.device_name);
  s += "; os_version=";
  s += cookieField(cookie.os_version);
  s += "; sw_version=";
  s += cookieField(cookie.sw_version);
  s += ";product_id=";
  // Written whatever the cookie holds, so setCook can leave that field alone.
  s += kOwnProductId;
  s += ";";
  s += kCrLf;
  return s;
}

std::string PacketTransfor::location() const {
  std::string s = "LOCATION: http://";
  s += cookieField(cookie.tw_ip);
  s += ":";
  s += cookieField(cookie.tw_port);
  // The leading slash is also where demuxPacket ends the port.
  s += "/qv_server_info";
  s += kCrLf;
  return s;
}

std::optional<std::string> PacketTransfor::packet(int type) const {
  // location() and serverDesc() end their own lines; the bare kCrLf at the end of each text makes
  // the empty line that closes the header.
  auto line = [](std::string_view t) { return std::string(t) + kCrLf; };
  std::string s;
  switch (type) {
    case kAlive:
      s = line("NOTIFY * HTTP/1.1") + line(kHostLine) +
          line("CACHE-CONTROL: max-age=" + std::to_string(kAliveMaxAge)) + location() +
          line("NTS: alive") + line(kStLine) + serverDesc() + kCrLf;
      break;
    case kByebye:
      s = line("NOTIFY * HTTP/1.1") + line(kHostLine) + location() + line("NTS: byebye") +
          line(kStLine) + serverDesc() + kCrLf;
      break;
    case kSearch:
      // A search has no descriptor, so its receiver learns only the LOCATION address and port.
      s = line("M-SEARCH * HTTP/1.1") + line(kHostLine) + line("NTS: discover") + line("MX: 6") +
          line(kStLine) + location() + kCrLf;
      break;
    case kAnswer:
      // There is no NTS line, and its absence is how demuxPacket knows an answer. The text ends in
      // two empty lines, unlike the others.
      s = line("HTTP/1.1 200 OK") +
          line("CACHE-CONTROL: max-age=" + std::to_string(kAnswerMaxAge)) + location() +
          serverDesc() + line(kStLine) + kCrLf + kCrLf;
      break;
    default:
      return std::nullopt;
  }
  return s;
}

int PacketTransfor::muxPacket(char* buf, int type) const {
  if (buf == nullptr) return 1;
  auto text = packet(type);
  if (!text) return 1;
  return writeText(buf, *text);
}

int PacketTransfor::muxSSDPOnlinePacket(char* buf) const { return muxPacket(buf, kAlive); }
int PacketTransfor::muxSSDPOfflinePacket(char* buf) const { return muxPacket(buf, kByebye); }
int PacketTransfor::muxSSDPRequestPacket(char* buf) const { return muxPacket(buf, kSearch); }
int PacketTransfor::muxSSDPResponsePacket(char* buf) const { return muxPacket(buf, kAnswer); }

int PacketTransfor::getValueByKey(const char* text, const char* key) {
  if (text == nullptr || key == nullptr || *key == '\0') return -1;
  const size_t keyLen = std::strlen(key);
  const char* p = text;
  while (true) {
    // strncmp stops at the text's NUL, so a key longer than the rest cannot read past it. In "A:
    // 1\r\nNTS: alive" the key "NTS: " is found at 6 and 11 is returned.
    if (std::strncmp(p, key, keyLen) == 0) return static_cast<int>(p - text + keyLen);
    p = std::strchr(p, '\n');
    if (p == nullptr) return -1;
    ++p;
  }
}

std::optional<int> PacketTransfor::maxAge(const char* text) {
  const int at = getValueByKey(text, "CACHE-CONTROL: ");
  if (at < 0) return std::nullopt;
  static constexpr std::string_view kKey = "max-age=";
  const char* p = text + at;
  if (std::strncmp(p, kKey.data(), kKey.size()) != 0) return std::nullopt;
  p += kKey.size();
  // Wants at least one digit, which also turns away a sign.
  if (*p < '0' || *p > '9') return std::nullopt;
  long seconds = 0;
  // Saturates instead of overflowing: any long value means "as long as allowed".
  for (; *p >= '0' && *p <= '9'; ++p) seconds = std::min(seconds * 10 + (*p - '0'), 1L << 30);
  // The number must end at a separator or the end of the text: "900" and "900, x" pass, "90x" and
  // "9.5" do not.
  if (*p != '\r' && *p != '\n' && *p != '\0' && *p != ',' && *p != ' ') return std::nullopt;
  return static_cast<int>(seconds);
}

int PacketTransfor::getNextOffsetByKey(const char* text, const char* key, int offset) {
  if (text == nullptr || key == nullptr || *key == '\0' || offset < 0) return -1;
  // Keeps the search inside the text; an offset equal to the length is allowed and finds nothing.
  if (static_cast<size_t>(offset) > std::strlen(text)) return -1;
  const char* hit = std::strstr(text + offset, key);
  return hit ? static_cast<int>(hit - text) : -1;
}

int PacketTransfor::demuxPacket(const char* text, _PACKET_INFO* info) const {
  if (info == nullptr) return kNoRecord;
  // Leaves `info` as the caller zeroed it, which reads as packet type 0.
  if (text == nullptr) return kOk;
  // The cleared record also reads as packet type 0, the value of an alive, so a caller must check
  // the result before it looks at the type.
  auto refuse = [info]() {
    std::memset(info, 0, sizeof(*info));
    return kValueTooLong;
  };

  // NTS: only the first letters of the value count, so "aliveX" is an alive.
  const int nts = getValueByKey(text, "NTS: ");
  if (nts < 0) {
    info->packet_type = kPacketAnswer;
    info->nts_kind = 0;
  } else if (std::strncmp(text + nts, "alive", 5) == 0) {
    info->packet_type = kPacketAlive;
    info->nts_kind = 1;
  } else if (std::strncmp(text + nts, "byebye", 6) == 0) {
    info->packet_type = kPacketByebye;
    info->nts_kind = 2;
  } else if (std::strncmp(text + nts, "discover", 8) == 0) {
    info->packet_type = kPacketDiscover;
    info->nts_kind = 3;
  }

  // LOCATION: host up to the next ":", port up to the next "/". A line without both leaves
  // the fields empty, which the receiver treats as no LOCATION.
  const int loc = getValueByKey(text, "LOCATION: http://");
  if (loc >= 0) {
    const char* colon = std::strchr(text + loc, ':');
    const char* slash = colon ? std::strchr(colon + 1, '/') : nullptr;
    if (colon != nullptr && slash != nullptr) {
      const size_t colonAt = static_cast<size_t>(colon - text);
      const size_t slashAt = static_cast<size_t>(slash - text);
      if (!copyRange(info->location_ip, text, static_cast<size_t>(loc), colonAt) ||
          !copyRange(info->location_port, text, colonAt + 1, slashAt)) {
        return refuse();
      }
    }
  }

  const int desc = getValueByKey(text, "SERVER-DESC: ");
  // Leaving here is no error: a search ends this way with its peer_cookie untouched.
  if (desc < 0) return kOk;

  _COOKIE& c = info->peer_cookie;
  struct Key {
    const char* name;
    char* field;
    size_t width;
  };
  const Key keys[] = {
      {"server_type", c.server_type, sizeof(c.server_type)},
      {"ip", c.tw_ip, sizeof(c.tw_ip)},
      {"tw_port", c.tw_port, sizeof(c.tw_port)},
      {"tw_auth", c.tw_auth, sizeof(c.tw_auth)},
      {"peer_id", c.peer_id, sizeof(c.peer_id)},
      {"product_id", c.product_id, sizeof(c.product_id)},
      {"device_name", c.device_name, sizeof(c.device_name)},
      {"os_version", c.os_version, sizeof(c.os_version)},
      {"sw_version", c.sw_version, sizeof(c.sw_version)},
  };
  for (const Key& key : keys) {
    // Each lookup starts again at the descriptor, so the table need not follow the order of the
    // text.
    const int at = getNextOffsetByKey(text, key.name, desc);
    // A missing key is no error; its field stays as the caller zeroed it.
    if (at < 0) continue;
    const char* eq = std::strchr(text + at, '=');
    if (eq == nullptr) continue;
    const char* end = std::strchr(eq + 1, ';');
    if (end == nullptr) return refuse();
    // Counts the characters between "=" and ";": "=2146;" gives 4.
    const size_t len = static_cast<size_t>(end - eq - 1);
    // One byte stays free for the NUL, so the 8-byte port field takes at most 7 characters.
    if (len > key.width - 1) return refuse();
    std::memset(key.field, 0, key.width);
    std::memcpy(key.field, eq + 1, len);
  }

  // The name travels as Base64; its decoded bytes replace the text. Base64 of at most 59
  // characters decodes to at most 44 bytes, which always fits.
  char encoded[sizeof(c.device_name)];
  // The field is both source and target of the decoding, so its text moves to a copy before the
  // field is cleared.
  std::memcpy(encoded, c.device_name, sizeof(encoded));
  std::memset(c.device_name, 0, sizeof(c.device_name));
  if (encoded[0] != '\0') {
    // The size less one leaves the last zero byte in place as the terminator.
    tw_base64_decode(encoded, reinterpret_cast<uint8_t*>(c.device_name), sizeof(c.device_name) - 1,
                     nullptr);
  }
  return kOk;
}

}  // namespace tw
