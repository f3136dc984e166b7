// Discovery datagrams come from anyone on the LAN: parse them as the receiver does, and check
// that every field stays terminated inside its width.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "peer/ssdp/PacketTransfor.h"
#include "peer/ssdp/QvSsdpServer.h"

namespace {

// N is deduced from the array itself, so the search covers exactly the field's width; a field
// filled to its last byte without a zero aborts the run.
template <size_t N>
void mustBeTerminated(const char (&field)[N]) {
  if (std::memchr(field, '\0', N) == nullptr) std::abort();
}

// One server takes every input and is never deleted, so peers learned from earlier datagrams are
// still listed when later ones arrive.
tw::QvSsdpServer& server() {
  static tw::QvSsdpServer* s = [] {
    tw::QvSsdpServer::Options options;
    // Opening fails with -1 and sending does nothing, so an input exercises the parsing and the
    // peer list without network traffic.
    options.open = [](const std::string&, std::string* error) {
      *error = "no sockets while fuzzing";
      return -1;
    };
    options.send = [](std::string_view, const std::string&, uint16_t, const std::string&,
                      std::string*) { return 0; };
    auto* created = new tw::QvSsdpServer(options);
    tw::_COOKIE own{};
    tw::setCookieField(own.peer_id, "02000000000a");
    tw::setCookieField(own.tw_ip, "10.0.0.2");
    tw::setCookieField(own.tw_port, "2146");
    created->initwithCookie(own);
    return created;
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > tw::PacketTransfor::kBufferSize) size = tw::PacketTransfor::kBufferSize;
  // demuxPacket() gets no length, so the copy supplies the closing zero that raw input lacks.
  std::string text(reinterpret_cast<const char*>(data), size);
  tw::_PACKET_INFO info{};
  tw::PacketTransfor parser;
  parser.demuxPacket(text.c_str(), &info);
  mustBeTerminated(info.location_ip);
  mustBeTerminated(info.location_port);
  const tw::_COOKIE& c = info.peer_cookie;
  mustBeTerminated(c.server_type), mustBeTerminated(c.tw_ip), mustBeTerminated(c.tw_port);
  mustBeTerminated(c.tw_auth), mustBeTerminated(c.peer_id), mustBeTerminated(c.device_name);
  mustBeTerminated(c.os_version), mustBeTerminated(c.sw_version), mustBeTerminated(c.product_id);

  // Here the size is passed too, so bytes after an embedded zero are also handed over.
  server().handleDatagram(text.data(), text.size(), "10.0.0.9");
  if (server().getDeviceList().size() > tw::QvSsdpServer::kMaxPeers) std::abort();
  for (const auto& [id, peer] : server().getDeviceList()) {
    // The null test comes first because both fields are dereferenced for the format check.
    if (!peer->mIp || !tw::TpPeer::isDottedIPv4(*peer->mIp)) std::abort();
    if (!peer->mPort || !tw::TpPeer::isDecimalPort(*peer->mPort)) std::abort();
  }
  return 0;
}
