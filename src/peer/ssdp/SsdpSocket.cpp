/*
 * Sends discovery datagrams and opens the socket that hears the group. Each send makes its own
 * socket, uses it for one datagram and closes it, so calls share no state. The receiving socket is
 * handed over open, and the caller must close it. Failures return -1 with no descriptor left open,
 * and the reason goes to `error` unless that is null.
 */
#include "peer/ssdp/SsdpSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "peer/model/TpPeer.h"
#include "peer/ssdp/PacketTransfor.h"

namespace tw {

namespace {

// Reads errno, so it must run before the close on an error path, which may overwrite it.
std::string reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

int SsdpSocket::send(std::string_view text, const std::string& ip, uint16_t port,
                     const std::string& interfaceIp, std::string* error) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  if (!TpPeer::isDottedIPv4(ip) || inet_pton(AF_INET, ip.c_str(), &to.sin_addr) != 1) {
    if (error) *error = "wrong group address!";
    return -1;
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = reason("socket creating error");
    return -1;
  }
  in_addr via{};
  if (TpPeer::isDottedIPv4(interfaceIp) && inet_pton(AF_INET, interfaceIp.c_str(), &via) == 1) {
    // Harmless when it fails: the system's choice of interface then applies.
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof(via));
  }
  const ssize_t sent = ::sendto(fd, text.data(), text.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  int rc = 0;
  // A 300-byte text counts as sent only when sendto returns 300; its -1 on failure fails the same
  // test.
  if (sent != static_cast<ssize_t>(text.size())) {
    if (error) *error = reason("sendto error!");
    rc = -1;
  }
  ::close(fd);
  return rc;
}

int SsdpSocket::openGroupReceiver(const std::string& interfaceIp, std::string* error) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = reason("socket creating err in udptalk");
    return -1;
  }
  ip_mreq group{};
  inet_pton(AF_INET, PacketTransfor::kGroupAddress, &group.imr_multiaddr);
  group.imr_interface.s_addr = htonl(INADDR_ANY);
  if (TpPeer::isDottedIPv4(interfaceIp)) {
    inet_pton(AF_INET, interfaceIp.c_str(), &group.imr_interface);
  }
  if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof(group)) != 0) {
    if (error) *error = reason("setsockopt");
    ::close(fd);
    return -1;
  }
  // On Linux, binding to interfaceIp instead would shut out group datagrams, whose destination is
  // the group address, not the interface's.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(PacketTransfor::kPort);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) != 0) {
    if (error) *error = reason("Bind error");
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace tw
