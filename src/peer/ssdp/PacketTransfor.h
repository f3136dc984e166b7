// Writer and parser of the four discovery datagrams (alive, byebye, search and the answer to a
// search). The texts are shared with every other installed copy and with the desktop peers, so
// they are produced byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "peer/ssdp/Cookie.h"

namespace tw {

// One parsed datagram; the parser starts from a record that is all zero.
struct _PACKET_INFO {
  int32_t packet_type;  // 0 alive (or an unknown NTS value), 1 byebye, 2 discover, 3 no NTS line
  char location_ip[16];
  char location_port[8];
  int32_t nts_kind;     // 1 alive, 2 byebye, 3 discover, 0 none of these
  _COOKIE peer_cookie;  // device_name already Base64-decoded
};

class PacketTransfor {
 public:
  static constexpr size_t kBufferSize = 1024;
  static constexpr const char* kGroupAddress = "239.255.255.250";
  static constexpr uint16_t kPort = 2012;
  // CACHE-CONTROL max-age of the alive and of the answer, in seconds.
  static constexpr int kAliveMaxAge = 900;
  static constexpr int kAnswerMaxAge = 180;

  enum Type : int { kAlive = 1, kByebye = 2, kSearch = 3, kAnswer = 4 };
  enum PacketType : int32_t {
    kPacketAlive = 0,
    kPacketByebye = 1,
    kPacketDiscover = 2,
    kPacketAnswer = 3
  };
  // demuxPacket results.
  enum Result : int { kOk = 0, kNoRecord = 1, kValueTooLong = 2 };

  // Copies every field of `cookie` except product_id. 1 when none is given.
  int setCook(const _COOKIE* cookie);

  // Write the datagram of `type` into `buf`, which holds kBufferSize bytes and is zero-filled
  // by the caller; the text is NUL-terminated. 1 for a null buffer or an unknown type.
  int muxPacket(char* buf, int type) const;
  int muxSSDPOnlinePacket(char* buf) const;
  int muxSSDPOfflinePacket(char* buf) const;
  int muxSSDPRequestPacket(char* buf) const;
  int muxSSDPResponsePacket(char* buf) const;
  // The same datagram as a string; nullopt for an unknown type.
  std::optional<std::string> packet(int type) const;

  // Parses the NUL-terminated `text` into `info`, which the caller has zeroed. A value that
  // does not fit its field (or a descriptor value without its closing ";") refuses the whole
  // datagram: kValueTooLong, with `info` zeroed again. kNoRecord when `info` is null.
  int demuxPacket(const char* text, _PACKET_INFO* info) const;

  // The seconds of the "CACHE-CONTROL: max-age=<n>" line; nullopt without one (a byebye, a
  // search) or when it is not a whole number.
  static std::optional<int> maxAge(const char* text);

  // The offset just behind the first `key` that starts the text or follows a line feed; -1
  // when there is none or an argument is missing or the key is empty.
  static int getValueByKey(const char* text, const char* key);
  // The offset of the first `key` at or after `offset`; -1 when there is none.
  static int getNextOffsetByKey(const char* text, const char* key, int offset);

  _COOKIE cookie{};

 private:
  std::string serverDesc() const;
  std::string location() const;
};

}  // namespace tw
