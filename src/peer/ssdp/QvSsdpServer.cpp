#include "peer/ssdp/QvSsdpServer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "rt/Log.h"
#include "rt/Utf8.h"

namespace tw {

QvSsdpServer::QvSsdpServer(Options options) : options_(std::move(options)) {
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

QvSsdpServer::~QvSsdpServer() {
  shutdown();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void QvSsdpServer::wake() {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof(one));
}

void QvSsdpServer::updateOwnCard(const _COOKIE& cookie) {
  std::lock_guard lock(tableMutex_);
  char productId[sizeof(cookie_.product_id)];
  std::memcpy(productId, cookie_.product_id, sizeof(productId));
  cookie_ = cookie;
  std::memcpy(cookie_.product_id, productId, sizeof(productId));
  ptf_.setCook(&cookie_);
}

void QvSsdpServer::initwithCookie(const _COOKIE& cookie) {
  {
    // Both copies change under the lock the loop reads them under, so it never sees half a
    // record.
    std::lock_guard lock(tableMutex_);
    char productId[sizeof(cookie_.product_id)];
    std::memcpy(productId, cookie_.product_id, sizeof(productId));
    cookie_ = cookie;
    std::memcpy(cookie_.product_id, productId, sizeof(productId));
    ptf_.setCook(&cookie_);
    dictionary_.clear();
  }
  uint64_t asked;
  {
    std::lock_guard lock(rebindMutex_);
    asked = ++rebindsAsked_;
  }
  controlMark = 1;
  // The loop waits in poll, not in a receive, so the new socket is opened now and not after
  // the next datagram on the old one.
  wake();
  if (!looping_ || std::this_thread::get_id() == loopThread_.load()) return;
  std::unique_lock lock(rebindMutex_);
  rebindDone_.wait_for(lock, std::chrono::seconds(1),
                       [&] { return rebindsMade_ >= asked || !looping_; });
}

void QvSsdpServer::networkChanged() {
  retryNow_ = true;
  wake();
}

void QvSsdpServer::setListener(std::weak_ptr<QvSsdpListener> listener) {
  std::lock_guard lock(listenerMutex_);
  listener_ = std::move(listener);
}

void QvSsdpServer::addListener(std::weak_ptr<QvSsdpListener> listener) {
  std::lock_guard lock(listenerMutex_);
  std::erase_if(moreListeners_, [](const auto& l) { return l.expired(); });
  moreListeners_.push_back(std::move(listener));
}

std::vector<std::shared_ptr<QvSsdpListener>> QvSsdpServer::listeners() const {
  std::vector<std::shared_ptr<QvSsdpListener>> out;
  std::lock_guard lock(listenerMutex_);
  if (auto l = listener_.lock()) out.push_back(std::move(l));
  for (const auto& weak : moreListeners_) {
    if (auto l = weak.lock()) out.push_back(std::move(l));
  }
  return out;
}

TpPeerTable QvSsdpServer::getDeviceList() const {
  const double now = options_.clock->now();
  TpPeerTable out;
  std::lock_guard lock(tableMutex_);
  for (const auto& [id, entry] : dictionary_) {
    if (entry.expiresAt > now) out.emplace_hint(out.end(), id, entry.peer);
  }
  return out;
}

void QvSsdpServer::told(const std::vector<std::string>& gone) {
  if (gone.empty()) return;
  for (const auto& l : listeners()) {
    for (const auto& id : gone) l->onPeerRemoved(id);
  }
}

void QvSsdpServer::eraseExpiredLocked(double now, std::vector<std::string>* gone) {
  for (auto it = dictionary_.begin(); it != dictionary_.end();) {
    if (it->second.expiresAt <= now) {
      gone->push_back(it->first);
      it = dictionary_.erase(it);
    } else {
      ++it;
    }
  }
}

bool QvSsdpServer::makeRoomLocked(double now, std::vector<std::string>* gone) {
  eraseExpiredLocked(now, gone);
  if (dictionary_.size() < kMaxPeers) return true;
  auto victim = dictionary_.end();
  for (auto it = dictionary_.begin(); it != dictionary_.end(); ++it) {
    if (it->second.cardFailed &&
        (victim == dictionary_.end() || it->second.seenAt < victim->second.seenAt)) {
      victim = it;
    }
  }
  if (victim == dictionary_.end()) return false;
  gone->push_back(victim->first);
  dictionary_.erase(victim);
  return true;
}

void QvSsdpServer::pruneExpired() {
  const double now = options_.clock->now();
  std::vector<std::string> gone;
  {
    std::lock_guard lock(tableMutex_);
    eraseExpiredLocked(now, &gone);
  }
  told(gone);
}

void QvSsdpServer::setCardFailed(const std::string& peerId, bool failed) {
  std::lock_guard lock(tableMutex_);
  auto it = dictionary_.find(peerId);
  if (it != dictionary_.end()) it->second.cardFailed = failed;
}

void QvSsdpServer::start() {
  std::lock_guard lock(threadMutex_);
  if (threadStarted_) return;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackSize);
  const int rc = pthread_create(
      &thread_, &attr,
      [](void* self) -> void* {
        pthread_setname_np(pthread_self(), "ssdp-receiver");
        static_cast<QvSsdpServer*>(self)->startSsdpServerReciver();
        return nullptr;
      },
      this);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    rt::logf("discovery receiver thread could not start: %s", std::strerror(rc));
    return;
  }
  threadStarted_ = true;
  // Datagrams sent right after set-up would be answered before a late socket exists.
  std::unique_lock wait(rebindMutex_);
  rebindDone_.wait_for(wait, std::chrono::seconds(1), [&] { return firstOpenDone_; });
}

void QvSsdpServer::shutdown() {
  std::lock_guard lock(threadMutex_);
  stop_ = true;
  wake();
  if (threadStarted_) {
    pthread_join(thread_, nullptr);
    threadStarted_ = false;
  }
}

bool QvSsdpServer::reopen(int* fd) {
  if (*fd >= 0) ::close(*fd);
  std::string interfaceIp;
  {
    std::lock_guard lock(tableMutex_);
    interfaceIp = std::string(cookieField(cookie_.tw_ip));
  }
  std::string error;
  *fd = options_.open(interfaceIp, &error);
  const bool ok = *fd >= 0;
  const bool was = listening_.exchange(ok);
  const bool first = !attempted_;
  attempted_ = true;
  // One line when the state changes, not one per attempt.
  if (ok && !was) {
    rt::logf("discovery receiver listening on 239.255.255.250:2012");
  } else if (!ok && (was || first)) {
    rt::logf(
        "discovery receiver cannot listen (%s); trying again on the next network change "
        "and every %.0f s",
        error.c_str(), options_.retrySeconds);
  }
  if (ok != was || first) {
    for (const auto& l : listeners()) l->onReceiverState(ok, error);
  }
  return ok;
}

void QvSsdpServer::startSsdpServerReciver() {
  int fd = -1;
  controlMark = 1;
  loopThread_ = std::this_thread::get_id();
  looping_ = true;
  char buf[PacketTransfor::kBufferSize + 1];
  while (!stop_) {
    if (controlMark.exchange(0) == 1) {
      uint64_t asked;
      {
        std::lock_guard lock(rebindMutex_);
        asked = rebindsAsked_;
      }
      reopen(&fd);
      {
        std::lock_guard lock(rebindMutex_);
        rebindsMade_ = asked;
        firstOpenDone_ = true;
      }
      rebindDone_.notify_all();
    } else if (fd < 0 && retryNow_.exchange(false)) {
      reopen(&fd);
    }
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd, POLLIN, 0}};
    const int timeoutMs = fd < 0 ? static_cast<int>(options_.retrySeconds * 1000) : -1;
    const int n = ::poll(fds, fd < 0 ? 1 : 2, timeoutMs);
    if (stop_) break;
    if (n < 0) {
      if (errno != EINTR) ::usleep(100000);  // never spin on an error
      continue;
    }
    if (n == 0) {  // the retry period passed without a socket
      retryNow_ = true;
      continue;
    }
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      [[maybe_unused]] ssize_t r = ::read(wakeFd_, &count, sizeof(count));
    }
    if (fd < 0 || !(fds[1].revents & (POLLIN | POLLERR))) continue;
    std::memset(buf, 0, sizeof(buf));
    sockaddr_in from{};
    socklen_t fromLen = sizeof(from);
    // MSG_TRUNC gives the datagram's whole length, so a longer one is told from one that fits.
    const ssize_t got = ::recvfrom(fd, buf, PacketTransfor::kBufferSize, MSG_DONTWAIT | MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      // A failing socket is given up and opened anew at once, then on the retry schedule,
      // rather than read again in a tight loop.
      const std::string error = std::string("recvfrom: ") + std::strerror(errno);
      ::close(fd);
      fd = -1;
      listening_ = false;
      retryNow_ = true;
      rt::logf("discovery receiver lost its socket (%s); trying again every %.0f s", error.c_str(),
               options_.retrySeconds);
      for (const auto& l : listeners()) l->onReceiverState(false, error);
      continue;
    }
    if (got == 0) continue;
    char source[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, source, sizeof(source));
    // Peers never send more than the buffer holds; the first part of a longer one is no
    // datagram of theirs.
    if (static_cast<size_t>(got) > PacketTransfor::kBufferSize) {
      drop(source, "longer than 1024 bytes");
      continue;
    }
    handleDatagram(buf, static_cast<size_t>(got), source);
  }
  if (fd >= 0) ::close(fd);
  listening_ = false;
  {
    std::lock_guard lock(rebindMutex_);
    looping_ = false;
  }
  rebindDone_.notify_all();
}

int QvSsdpServer::sendSsdpInfoRequest(const PacketTransfor& writer, const std::string& ip,
                                      uint16_t port, const std::string& interfaceIp) {
  char buf[PacketTransfor::kBufferSize] = {};
  if (writer.muxSSDPResponsePacket(buf) != 0) return -1;
  std::string error;  // a lost answer is not retried: the searcher asks again
  return options_.send(buf, ip, port, interfaceIp, &error);
}

void QvSsdpServer::drop(const std::string& source, const std::string& reason) {
  for (const auto& l : listeners()) l->onDatagramDropped(source, reason);
}

std::shared_ptr<TpPeer> QvSsdpServer::makeTpPeerByCookie(const _COOKIE& c) {
  auto peer = TpPeer::init();
  const std::string ip(cookieField(c.tw_ip));
  const std::string name(cookieField(c.device_name));
  const std::string id(cookieField(c.peer_id));
  peer->mDeviceName = (name.empty() || !rt::isValidUtf8(name)) ? ip : name;
  peer->mIp = ip;
  peer->mPort = std::string(cookieField(c.tw_port));
  peer->mOsVersion = std::string(cookieField(c.os_version));
  peer->mUiVersion = std::string(cookieField(c.sw_version));
  peer->mProductId = TpPeer::integerOf(cookieField(c.product_id));
  peer->mPeerId = (id.empty() || !rt::isValidUtf8(id)) ? ip : id;
  return peer;
}

void QvSsdpServer::handleDatagram(const char* data, size_t len, const std::string& source) {
  if (len == 0) return;
  // The parser reads a NUL-terminated text: anything after a NUL inside the datagram is not
  // part of it.
  std::string text(data, len);
  _PACKET_INFO info{};
  _COOKIE own;
  PacketTransfor writer;
  {
    std::lock_guard lock(tableMutex_);
    own = cookie_;
    writer = ptf_;
  }
  if (writer.demuxPacket(text.c_str(), &info) != PacketTransfor::kOk) {
    return drop(source, "a value does not fit its field");
  }
  const _COOKIE& peer = info.peer_cookie;
  if (cookieField(peer.peer_id) == cookieField(own.peer_id)) return drop(source, "own datagram");
  const std::string locationIp(cookieField(info.location_ip));
  if (locationIp.empty()) return drop(source, "no LOCATION");
  if (!TpPeer::isDottedIPv4(locationIp) ||
      !TpPeer::isDecimalPort(cookieField(info.location_port))) {
    return drop(source, "LOCATION is not an IPv4 address and port");
  }
  // What is sent back, and where a peer is reached, goes to the address the datagram came
  // from: the addresses written inside it are anyone's to forge.
  if (!TpPeer::isDottedIPv4(source)) return drop(source, "no IPv4 source address");

  switch (info.packet_type) {
    case PacketTransfor::kPacketDiscover: {
      // A search carries no peer id: the own one is told by its LOCATION.
      if (locationIp == cookieField(own.tw_ip) &&
          cookieField(info.location_port) == cookieField(own.tw_port)) {
        return drop(source, "own datagram");
      }
      if (sendSsdpInfoRequest(writer, source, PacketTransfor::kPort,
                              std::string(cookieField(own.tw_ip))) == 0) {
        for (const auto& l : listeners()) l->onSearchAnswered(source);
      }
      return;
    }
    case PacketTransfor::kPacketByebye: {
      _COOKIE reached = peer;  // an id-less peer is keyed by the address it is reached at
      setCookieField(reached.tw_ip, source);
      const std::string id = *makeTpPeerByCookie(reached)->mPeerId;
      bool removed = false;
      bool elsewhere = false;
      {
        std::lock_guard lock(tableMutex_);
        auto it = dictionary_.find(id);
        if (it != dictionary_.end()) {
          elsewhere = it->second.peer->mIp != source;
          if (!elsewhere) {
            dictionary_.erase(it);
            removed = true;
          }
        }
      }
      if (elsewhere) return drop(source, "byebye for a peer at another address");
      if (removed) {
        for (const auto& l : listeners()) l->onPeerRemoved(id);
      }
      return;
    }
    case PacketTransfor::kPacketAnswer:
      if (cookieField(peer.peer_id).empty()) return drop(source, "answer without peer id");
      [[fallthrough]];
    case PacketTransfor::kPacketAlive: {
      // The values must still be an address and a port: a descriptor that names a host name or
      // a path is no peer's.
      if (!TpPeer::isDottedIPv4(cookieField(peer.tw_ip)) ||
          !TpPeer::isDecimalPort(cookieField(peer.tw_port))) {
        return drop(source, "descriptor ip or port is not an IPv4 address and port");
      }
      _COOKIE reached = peer;
      setCookieField(reached.tw_ip, source);
      auto entry = makeTpPeerByCookie(reached);
      const std::string& id = *entry->mPeerId;
      const int maxAge =
          std::clamp(PacketTransfor::maxAge(text.c_str()).value_or(PacketTransfor::kAliveMaxAge),
                     kMinMaxAge, kMaxMaxAge);
      const double now = options_.clock->now();
      bool isNew = false;
      bool held = false;
      bool full = false;
      std::vector<std::string> gone;
      {
        std::lock_guard lock(tableMutex_);
        auto it = dictionary_.find(id);
        // Whoever announced an id first keeps it while heard, unless its card could not be
        // had there: then the address does not answer for the id, and another may take it.
        held = it != dictionary_.end() && it->second.expiresAt > now &&
               it->second.peer->mIp != source && now - it->second.seenAt < kAddressHoldSeconds &&
               !it->second.cardFailed;
        if (!held) {
          // One address is one device: what it announced before under another id is gone.
          for (auto other = dictionary_.begin(); other != dictionary_.end();) {
            if (other->first != id && other->second.peer->mIp == source) {
              gone.push_back(other->first);
              other = dictionary_.erase(other);
            } else {
              ++other;
            }
          }
          it = dictionary_.find(id);
          isNew = it == dictionary_.end() || it->second.expiresAt <= now;
          full = it == dictionary_.end() && !makeRoomLocked(now, &gone);
        }
        if (!held && !full) {
          Entry& e = dictionary_[id];
          // A peer seen anew, or at a new address, is asked anew.
          if (isNew || (e.peer && e.peer->mIp != source)) e.cardFailed = false;
          e.peer = entry;
          e.seenAt = now;
          e.expiresAt = now + maxAge;
        }
      }
      told(gone);
      if (held) return drop(source, "peer id heard from another address");
      if (full) return drop(source, "peer table full");
      for (const auto& l : listeners()) l->onPeerStored(entry, isNew);
      return;
    }
    default:
      return;
  }
}

}  // namespace tw
