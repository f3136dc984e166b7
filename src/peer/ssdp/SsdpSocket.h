// The UDP sockets of discovery: the receiver's group socket on port 2012 and one-shot sends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tw {

class SsdpSocket {
 public:
  // Sends `text` (without a NUL) to ip:port; returns 0, or -1 with the reason in `error`.
  // `interfaceIp`, when a dotted address, is the interface multicast leaves from.
  using Sender = std::function<int(std::string_view text, const std::string& ip, uint16_t port,
                                   const std::string& interfaceIp, std::string* error)>;
  // Opens the receiving socket; a descriptor, or -1 with the reason in `error`.
  using Opener = std::function<int(const std::string& interfaceIp, std::string* error)>;

  static int send(std::string_view text, const std::string& ip, uint16_t port,
                  const std::string& interfaceIp, std::string* error);
  // An IPv4 UDP socket that has joined 239.255.255.250 (on `interfaceIp` when it is a dotted
  // address, else on the default interface) and is bound to any address, port 2012.
  static int openGroupReceiver(const std::string& interfaceIp, std::string* error);
};

}  // namespace tw
