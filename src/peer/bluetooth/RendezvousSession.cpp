#include "peer/bluetooth/RendezvousSession.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "peer/bluetooth/PresenceRecord.h"
#include "peer/bluetooth/RendezvousFrameReader.h"
#include "rt/Log.h"
#include "rt/RunLoop.h"
#include "rt/Settings.h"

namespace tw {
namespace {

using Clock = std::chrono::steady_clock;
using Frames = RendezvousFrameReader;

constexpr const char* kSocketSuffix = ".sock";
constexpr const char* kPresenceSuffix = ".peer";
// A hello holds a session peer id and an accept nothing: nothing larger comes before them.
constexpr size_t kGreetingBytes = 32;
// A failed accept for want of descriptors leaves the listener readable: retrying at once spins.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(200);
// Rescans asked for by folder events come at most this often.
constexpr auto kMinScanGap = std::chrono::milliseconds(500);
// A hello from a peer not seen yet looks at the folder at once, but not more often than this.
constexpr auto kMinForcedScanGap = std::chrono::milliseconds(50);
constexpr size_t kMaxProbesPerScan = 64;
constexpr size_t kMaxUnlinksPerScan = 256;
constexpr double kMaxRedialSeconds = 30.0;
constexpr size_t kReadBytes = 64 * 1024;
// Reads of one stream per wake-up, while it has more: a file chunk's blocks in one go, without
// holding the other streams back.
constexpr int kReadsPerWake = 4;
// How long the I/O thread keeps looking without sleeping after traffic.
constexpr auto kBusyLook = std::chrono::microseconds(500);

// Ids have nine digits, so comparing two of them as text orders them as numbers, which connect
// uses to pick the dialling side.
std::string randomPeerId() {
  std::random_device rd;
  std::uniform_int_distribution<uint32_t> digits(100000000u, 999999999u);
  return std::to_string(digits(rd));
}

// An id becomes part of a file name, and digits alone keep path separators and dots out of it.
bool isPeerIdText(std::string_view s) {
  if (s.empty() || s.size() > 20) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool outOfResources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// A folder of ours, closed to others, that is not a link.
bool isPrivateFolder(const std::filesystem::path& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 0077) == 0;
}

// Dials the socket `name` of the folder open as `dirFd`, only when it is itself a socket of
// ours in that folder (a link is not followed): it is reached through its own descriptor.
// Answers the non-blocking stream, connected or connecting, or -1 with errno set.
int dialInFolder(int dirFd, const std::string& name, bool& connecting) {
  const int node = ::openat(dirFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (node < 0) return -1;
  struct stat st {};
  if (::fstat(node, &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) {
    ::close(node);
    errno = ENOENT;
    return -1;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "/proc/self/fd/%d", node);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    const int error = errno;
    ::close(node);
    errno = error;
    return -1;
  }
  const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int error = errno;
  ::close(node);
  connecting = rc != 0 && error == EINPROGRESS;
  if (rc == 0 || connecting) return fd;
  ::close(fd);
  errno = error;
  return -1;
}

}  // namespace

class RendezvousSession::Impl : public std::enable_shared_from_this<Impl> {
 public:
  using ConnId = uint64_t;

  explicit Impl(Options o) : options(std::move(o)), myId(randomPeerId()) {}

  ~Impl() { shutdownAll(); }

  // --- main thread state ---
  Options options;
  std::filesystem::path dir;
  const std::string myId;
  PeerSession* owner = nullptr;
  Delegate* delegate = nullptr;
  DataReceiveHandler handler;
  double disconnectTimeout = 4.0;
  bool available = false;
  bool redialsOff = false;
  std::map<std::string, std::string> known;  // available peers and their names
  struct Conn {
    std::string peer;
    bool incoming = false;
    bool established = false;
  };
  std::map<ConnId, Conn> conns;          // every stream
  std::map<std::string, ConnId> byPeer;  // the established stream of each peer
  std::map<std::string, std::shared_ptr<rt::Timer>> connectTimers;
  struct Redial {
    double delay = 0.0;
    std::shared_ptr<rt::Timer> timer;
  };
  std::map<std::string, Redial> redials;
  std::set<std::string> dropped;  // streams that dropped, their peers not reported gone yet
  // Frames written during this turn of the loop, handed to the I/O thread together at its end
  // (or before the next command), so that a message's blocks cost one hand-over and one wake-up.
  std::map<ConnId, std::string> unsent;
  // `queued` as last seen; only the I/O thread lowers it, so this is never below the truth.
  std::map<ConnId, size_t> queuedSeen;
  bool handOverPosted = false;

  // --- shared with the I/O thread, under `mutex` ---
  std::mutex mutex;
  std::vector<std::pair<ConnId, std::string>> dials;  // stream, peer
  std::vector<ConnId> closes;
  std::map<ConnId, std::string> outbox;  // bytes to send, not yet taken by the I/O thread
  std::map<ConnId, size_t> queued;       // bytes not yet sent, taken or not
  bool commandsWaiting = false;
  std::atomic<size_t> posted{0};  // bytes of frames posted to the loop and not yet handled
  // Frames read, delivered on the loop in order: one post per batch, not one per frame. A
  // batch stays open for more frames until the loop takes it or anything else is posted.
  struct Inbound {
    ConnId id;
    uint8_t type;
    size_t offset;  // of the payload in the batch's bytes
    size_t size;
  };
  struct Batch {
    std::string bytes;
    std::vector<Inbound> frames;
    size_t payload = 0;  // counted in `posted`
  };
  std::mutex inboxMutex;
  std::shared_ptr<Batch> openBatch;
  std::atomic<bool> stopping{false};
  std::atomic<ConnId> ids{1};
  int wake[2] = {-1, -1};
  int dirFd = -1;
  std::thread io;

  // --- the I/O thread's own ---
  int listenFd = -1;
  int inotifyFd = -1;
  struct IoConn {
    int fd = -1;
    bool incoming = false;
    bool connecting = false;
    bool greeted = false;  // its first frame (hello or accept) has come
    Clock::time_point opened;
    Frames reader;
    std::string out;
    size_t outOffset = 0;
  };
  std::map<ConnId, IoConn> ioConns;
  std::set<std::string, std::less<>> lastSeen;
  Batch incoming;  // frames read in this wake-up, not yet shipped
  Clock::time_point lastForcedScan;

  void post(std::function<void(Impl&)> fn) {
    options.loop->post([weak = weak_from_this(), fn = std::move(fn)] {
      if (auto self = weak.lock()) fn(*self);
    });
  }

  // Makes the reader's poll return, so that it sees a changed watch list or the stop flag. The
  // pipe does not block, and if it is full the bytes already in it wake the reader anyway.
  void poke() {
    const char c = 1;
    if (wake[1] >= 0) (void)!::write(wake[1], &c, 1);
  }

  // Hands the I/O thread its next work, after the frames written before it, waking it only
  // when it has none waiting yet.
  template <typename Fn>
  void command(Fn&& fn) {
    bool wasIdle;
    {
      std::lock_guard lock(mutex);
      handOverLocked();
      fn();
      wasIdle = !commandsWaiting;
      commandsWaiting = true;
    }
    if (wasIdle) poke();
  }

  void handOverLocked() {
    for (auto& [id, bytes] : unsent) {
      size_t& q = queued[id];
      q += bytes.size();
      queuedSeen[id] = q;
      std::string& out = outbox[id];
      if (out.empty()) {
        out = std::move(bytes);
      } else {
        out.append(bytes);
      }
    }
    unsent.clear();
  }

  // ===== the I/O thread =====

  // Everything the I/O thread posts comes after the frames read before it.
  void postInOrder(std::function<void(Impl&)> fn) {
    seal();
    post(std::move(fn));
  }

  // Hands the frames read so far to the loop: into the batch it has not taken yet, else into a
  // new one posted now.
  void ship() {
    if (incoming.frames.empty()) return;
    std::shared_ptr<Batch> fresh;
    {
      std::lock_guard lock(inboxMutex);
      if (openBatch) {
        Batch& b = *openBatch;
        const size_t base = b.bytes.size();
        b.bytes.append(incoming.bytes);
        for (auto& f : incoming.frames) {
          f.offset += base;
          b.frames.push_back(f);
        }
        b.payload += incoming.payload;
      } else {
        openBatch = fresh = std::make_shared<Batch>(std::move(incoming));
      }
    }
    incoming.bytes.clear();
    incoming.frames.clear();
    incoming.payload = 0;
    if (fresh) post([fresh](Impl& s) { s.deliver(*fresh); });
  }

  // Ships what was read and closes the batch: what is posted next comes after it.
  void seal() {
    ship();
    std::lock_guard lock(inboxMutex);
    openBatch.reset();
  }

  void ioLoop() {
    std::vector<char> buffer(kReadBytes);
    auto lastScan = Clock::now() - std::chrono::hours(1);
    auto nextScan = Clock::now();
    bool scanWanted = true;
    auto acceptPausedUntil = Clock::time_point{};
    const auto rescan = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(options.rescanSeconds));
    const auto hello = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(options.helloSeconds));
    std::vector<pollfd> fds;
    std::vector<ConnId> polled;
    auto busyUntil = Clock::time_point{};
    while (!stopping) {
      takeCommands();
      auto now = Clock::now();
      for (auto it = ioConns.begin(); it != ioConns.end();) {
        const auto id = it->first;
        const bool late =
            it->second.incoming && !it->second.greeted && now - it->second.opened >= hello;
        ++it;
        if (late) closeIo(id);
      }
      if ((scanWanted && now - lastScan >= kMinScanGap) || now >= nextScan) {
        scan();
        lastScan = Clock::now();
        nextScan = lastScan + rescan;
        scanWanted = false;
        now = lastScan;
      }
      for (auto& [id, c] : ioConns) {
        if (!c.connecting) flush(id, c);
      }
      reapBroken();

      fds.clear();
      polled.clear();
      fds.push_back({wake[0], POLLIN, 0});
      const bool listening = listenFd >= 0 && now >= acceptPausedUntil;
      if (listening) fds.push_back({listenFd, POLLIN, 0});
      if (inotifyFd >= 0) fds.push_back({inotifyFd, POLLIN, 0});
      const size_t first = fds.size();
      const bool reading = posted.load() < kMaxPostedBytes;
      for (auto& [id, c] : ioConns) {
        short events = 0;
        if (reading || !c.greeted) events |= POLLIN;
        if (c.connecting || c.outOffset < c.out.size()) events |= POLLOUT;
        fds.push_back({c.fd, events, 0});
        polled.push_back(id);
      }
      auto wakeAt = std::min(nextScan, scanWanted ? lastScan + kMinScanGap : nextScan);
      if (!listening && listenFd >= 0) wakeAt = std::min(wakeAt, acceptPausedUntil);
      for (auto& [id, c] : ioConns) {
        if (c.incoming && !c.greeted) wakeAt = std::min(wakeAt, c.opened + hello);
      }
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - now);
      int timeout = static_cast<int>(std::clamp<int64_t>(wait.count() + 1, 0, 1000));
      // Shortly after traffic the next unit (an answer, the next message) is likely to come
      // soon: looking again at once saves the wake-up that costs more than the unit itself.
      if (now < busyUntil) timeout = 0;
      const int n = ::poll(fds.data(), fds.size(), timeout);
      if (stopping) break;
      if (n <= 0) continue;
      busyUntil = Clock::now() + kBusyLook;
      for (size_t i = 0; i < first; ++i) {
        if (!fds[i].revents) continue;
        if (fds[i].fd == wake[0]) {
          char drain[256];
          while (::read(wake[0], drain, sizeof drain) > 0) {
          }
        } else if (fds[i].fd == inotifyFd) {
          char drain[4096];
          while (::read(inotifyFd, drain, sizeof drain) > 0) {
          }
          scanWanted = true;
        } else if (fds[i].fd == listenFd) {
          if (!acceptAll()) acceptPausedUntil = Clock::now() + kAcceptBackoff;
        }
      }
      for (size_t i = first; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        auto it = ioConns.find(polled[i - first]);
        if (it == ioConns.end()) continue;
        IoConn& c = it->second;
        if (c.connecting && (fds[i].revents & (POLLOUT | POLLERR | POLLHUP))) {
          int error = 0;
          socklen_t size = sizeof error;
          if (::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            closeIo(it->first);
            continue;
          }
          c.connecting = false;
        }
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
          if (!readFrom(it->first, c, buffer)) {
            closeIo(it->first);
            continue;
          }
        }
        if ((fds[i].revents & POLLOUT) && !c.connecting) flush(it->first, c);
      }
      ship();
      reapBroken();
      boundHeldBytes();
    }
    for (auto& [id, c] : ioConns) ::close(c.fd);
    ioConns.clear();
  }

  void takeCommands() {
    std::vector<std::pair<ConnId, std::string>> toDial;
    std::vector<ConnId> toClose;
    std::map<ConnId, std::string> toSend;
    {
      std::lock_guard lock(mutex);
      toDial.swap(dials);
      toClose.swap(closes);
      toSend.swap(outbox);
      commandsWaiting = false;
    }
    for (auto& [id, peer] : toDial) {
      bool connecting = false;
      const int fd = ioConns.size() >= kMaxStreams
                         ? -1
                         : dialInFolder(dirFd, peer + kSocketSuffix, connecting);
      if (fd < 0) {
        forget(id);
        postInOrder([id](Impl& s) { s.onClosed(id); });
        continue;
      }
      addIo(id, fd, false, connecting);
    }
    for (auto& [id, bytes] : toSend) {
      auto it = ioConns.find(id);
      if (it == ioConns.end()) continue;
      IoConn& c = it->second;
      if (c.outOffset == c.out.size()) {
        c.out = std::move(bytes);
        c.outOffset = 0;
      } else {
        c.out.append(bytes);
      }
    }
    for (ConnId id : toClose) {
      if (ioConns.count(id)) closeIo(id);
    }
  }

  // A stream of this thread, opened now, that waits for its first frame.
  void addIo(ConnId id, int fd, bool incoming, bool connecting) {
    IoConn c;
    c.fd = fd;
    c.incoming = incoming;
    c.connecting = connecting;
    c.opened = Clock::now();
    c.reader.setMaxPayload(kGreetingBytes, kMaxUnitBytes);
    ioConns.emplace(id, std::move(c));
  }

  // Closes a stream of this thread and tells the loop, once.
  void closeIo(ConnId id) {
    auto it = ioConns.find(id);
    if (it == ioConns.end()) return;
    ::close(it->second.fd);
    ioConns.erase(it);
    forget(id);
    postInOrder([id](Impl& s) { s.onClosed(id); });
  }

  void forget(ConnId id) {
    std::lock_guard lock(mutex);
    outbox.erase(id);
    queued.erase(id);
  }

  std::set<ConnId> broken;
  void reapBroken() {
    auto ids = std::move(broken);
    broken.clear();
    for (ConnId id : ids) closeIo(id);
  }

  void flush(ConnId id, IoConn& c) {
    size_t sent = 0;
    while (c.outOffset < c.out.size()) {
      const ssize_t n = ::send(c.fd, c.out.data() + c.outOffset, c.out.size() - c.outOffset,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) {
        broken.insert(id);
        break;
      }
      c.outOffset += static_cast<size_t>(n);
      sent += static_cast<size_t>(n);
    }
    if (c.outOffset == c.out.size()) {
      c.out.clear();
      if (c.out.capacity() > kReadBytes) c.out.shrink_to_fit();
      c.outOffset = 0;
    }
    if (sent == 0) return;
    std::lock_guard lock(mutex);
    auto q = queued.find(id);
    if (q != queued.end()) q->second -= std::min(q->second, sent);
  }

  // False when the stream ended or broke its framing. Reads while the stream has more, up to a
  // few buffers, and while the loop is not holding too much already.
  bool readFrom(ConnId id, IoConn& c, std::vector<char>& buffer) {
    for (int reads = 0; reads < kReadsPerWake; ++reads) {
      if (reads > 0 && posted.load() >= kMaxPostedBytes) return true;
      const ssize_t got = ::recv(c.fd, buffer.data(), buffer.size(), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (got <= 0) return false;
      const auto take = [&](uint8_t type, std::string_view payload) {
        if (!c.greeted) {
          // An incoming stream starts with its hello, a dialled one with the answer to ours.
          if (type != (c.incoming ? Frames::kHello : Frames::kAccept)) return false;
          c.greeted = true;
          // A peer that dials before it has been seen in the folder is looked for first, so
          // that it is reported present before it is reported connected.
          if (c.incoming && !lastSeen.count(payload) &&
              Clock::now() - lastForcedScan >= kMinForcedScanGap) {
            lastForcedScan = Clock::now();
            scan();
          }
        }
        // One size for every batch, so that the buffers freed by the loop are taken again.
        if (incoming.bytes.capacity() == 0) incoming.bytes.reserve(kReadsPerWake * kReadBytes);
        incoming.frames.push_back({id, type, incoming.bytes.size(), payload.size()});
        incoming.bytes.append(payload);
        incoming.payload += payload.size();
        posted += payload.size();
        return true;
      };
      if (!c.reader.feedEach(std::string_view(buffer.data(), static_cast<size_t>(got)), take)) {
        return false;
      }
      if (static_cast<size_t>(got) < buffer.size()) return true;
    }
    return true;
  }

  // False when accepting must pause for want of descriptors.
  bool acceptAll() {
    for (int i = 0; i < 64; ++i) {
      const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return !outOfResources(errno);
      }
      if (ioConns.size() >= kMaxStreams) {
        ::close(fd);
        continue;
      }
      size_t waiting = 0;
      ConnId oldest = 0;
      for (auto& [id, c] : ioConns) {
        if (!c.incoming || c.greeted) continue;
        if (waiting++ == 0) oldest = id;  // ids grow with time: the first is the oldest
      }
      if (waiting >= kMaxHelloWaiting) closeIo(oldest);
      const ConnId id = ids++;
      addIo(id, fd, true, false);
      postInOrder([id](Impl& s) { s.conns[id] = Conn{{}, true, false}; });
    }
    return true;
  }

  // The frames not yet whole of all streams together stay bounded: the one holding most goes.
  void boundHeldBytes() {
    size_t total = 0;
    for (auto& [id, c] : ioConns) total += c.reader.buffered();
    while (total > kMaxHeldBytes && !ioConns.empty()) {
      auto largest = std::max_element(ioConns.begin(), ioConns.end(), [](auto& a, auto& b) {
        return a.second.reader.buffered() < b.second.reader.buffered();
      });
      total -= largest->second.reader.buffered();
      rt::logLine("bluetooth: a rendezvous stream holding too much is closed");
      closeIo(largest->first);
    }
  }

  // Lists the peers present: records beside a socket of ours that is listening. Bounded:
  // entries looked at, probes, removals of records left behind and peers listed.
  void scan() {
    const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* d = ::fdopendir(fd);
    if (!d) {
      ::close(fd);
      return;
    }
    std::map<std::string, std::string> seen;
    size_t entries = 0, probes = 0, unlinks = 0;
    const std::string suffix = kPresenceSuffix;
    while (const dirent* e = ::readdir(d)) {
      if (++entries > kMaxScanEntries || seen.size() >= kMaxPeers) break;
      const std::string file = e->d_name;
      if (file.size() <= suffix.size() ||
          file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) {
        continue;
      }
      const std::string id = file.substr(0, file.size() - suffix.size());
      if (id == myId || !isPeerIdText(id)) continue;
      const std::string sock = id + kSocketSuffix;
      struct stat st {};
      const bool missing = ::fstatat(dirFd, sock.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
      if (missing || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) {
        // Left behind by an instance that is gone, or no socket of ours: never dialled.
        if ((!missing || errno == ENOENT) && unlinks++ < kMaxUnlinksPerScan) {
          ::unlinkat(dirFd, file.c_str(), 0);
          if (!missing) ::unlinkat(dirFd, sock.c_str(), 0);
        }
        continue;
      }
      if (!lastSeen.count(id)) {
        if (probes++ >= kMaxProbesPerScan) continue;
        bool connecting = false;
        const int probe = dialInFolder(dirFd, sock, connecting);
        if (probe >= 0) {
          // Closed at once: the peer drops a stream that never says hello.
          ::close(probe);
        } else if (errno == ECONNREFUSED) {
          if (unlinks++ < kMaxUnlinksPerScan) {
            ::unlinkat(dirFd, file.c_str(), 0);
            ::unlinkat(dirFd, sock.c_str(), 0);
          }
          continue;
        }
      }
      auto name = PresenceRecord::read(dirFd, file);
      if (!name) continue;
      seen[id] = std::move(*name);
    }
    ::closedir(d);
    lastSeen.clear();
    for (const auto& [id, name] : seen) lastSeen.insert(id);
    postInOrder([seen = std::move(seen)](Impl& s) { s.onScan(seen); });
  }

  // ===== the main thread =====

  std::filesystem::path socketPath(const std::string& id) const {
    return dir / (id + kSocketSuffix);
  }

  void deliver(Batch& shared) {
    Batch b;
    {
      std::lock_guard lock(inboxMutex);
      b = std::move(shared);
      if (openBatch.get() == &shared) openBatch.reset();
    }
    const std::string_view bytes = b.bytes;
    for (const auto& f : b.frames) onFrame(f.id, f.type, bytes.substr(f.offset, f.size));
    handled(b.payload);
  }

  void handled(size_t size) {
    const size_t before = posted.fetch_sub(size);
    if (before >= kMaxPostedBytes && before - size < kMaxPostedBytes) poke();
  }

  // Posted rather than called, so the delegate hears of the failure after setAvailable has
  // returned.
  void fail(int code, const std::string& error) {
    post([code, error](Impl& s) {
      if (s.delegate) s.delegate->sessionDidFail(*s.owner, code, error);
    });
  }

  bool open() {
    if (!options.enabled) {
      fail(kErrorSwitchedOff, "the transport is switched off");
      return false;
    }
    const auto base = RendezvousSession::privateBase(options.root);
    dir = base / options.sessionId;
    if (base.empty() || (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) ||
        !isPrivateFolder(dir)) {
      fail(1, "the rendezvous folder " + options.root.string() + " cannot be used");
      return false;
    }
    dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const auto sock = socketPath(myId);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (dirFd < 0 || sock.native().size() >= sizeof addr.sun_path) {
      if (dirFd >= 0) ::close(dirFd);
      dirFd = -1;
      fail(1, "the rendezvous folder's path is too long");
      return false;
    }
    std::strcpy(addr.sun_path, sock.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::unlink(sock.c_str());
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 64) != 0) {
      const std::string error = std::strerror(errno);
      if (fd >= 0) ::close(fd);
      ::close(dirFd);
      dirFd = -1;
      fail(1, "cannot listen: " + error);
      return false;
    }
    ::chmod(sock.c_str(), 0600);
    const int notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (notify >= 0) {
      ::inotify_add_watch(notify, dir.c_str(),
                          IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE);
    }
    // The presence record comes last, once the socket is ready to be dialled.
    PresenceRecord::write(dirFd, myId + kPresenceSuffix, options.displayName);
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) wake[0] = wake[1] = -1;
    listenFd = fd;
    inotifyFd = notify;
    stopping = false;
    io = std::thread([this] { ioLoop(); });
    return true;
  }

  void shutdownAll() {
    if (io.joinable()) {
      stopping = true;
      poke();
      io.join();
    }
    conns.clear();
    byPeer.clear();
    dropped.clear();
    for (auto& [p, t] : connectTimers) t->cancel();
    connectTimers.clear();
    for (auto& [p, r] : redials) {
      if (r.timer) r.timer->cancel();
    }
    redials.clear();
    {
      std::lock_guard lock(mutex);
      dials.clear();
      closes.clear();
      outbox.clear();
      queued.clear();
      commandsWaiting = false;
    }
    unsent.clear();
    queuedSeen.clear();
    {
      std::lock_guard lock(inboxMutex);
      openBatch.reset();
    }
    lastSeen.clear();
    if (listenFd >= 0) ::close(listenFd);
    if (inotifyFd >= 0) ::close(inotifyFd);
    listenFd = inotifyFd = -1;
    for (int& w : wake) {
      if (w >= 0) ::close(w);
      w = -1;
    }
    if (dirFd >= 0) {
      if (available) {
        ::unlinkat(dirFd, (myId + kPresenceSuffix).c_str(), 0);
        ::unlinkat(dirFd, (myId + kSocketSuffix).c_str(), 0);
      }
      ::close(dirFd);
      dirFd = -1;
    }
  }

  void report(const std::string& peer, PeerState state) {
    if (delegate) delegate->sessionPeerDidChangeState(*owner, peer, state);
  }

  void onScan(const std::map<std::string, std::string>& seen) {
    if (!available) return;
    for (auto it = known.begin(); it != known.end();) {
      if (seen.count(it->first)) {
        ++it;
        continue;
      }
      const std::string peer = it->first;
      it = known.erase(it);
      dropPeer(peer);
      report(peer, kPeerStateUnavailable);
    }
    for (const auto& [id, name] : seen) {
      auto [it, added] = known.emplace(id, name);
      if (added) {
        report(id, kPeerStateAvailable);
      } else {
        it->second = name;
      }
    }
  }

  void closeStream(ConnId id) {
    command([&] { closes.push_back(id); });
  }

  void dropPeer(const std::string& peer) {
    for (auto& [id, c] : conns) {
      if (c.peer == peer) closeStream(id);
    }
    byPeer.erase(peer);
    dropped.erase(peer);
    if (auto r = redials.find(peer); r != redials.end()) {
      if (r->second.timer) r->second.timer->cancel();
      redials.erase(r);
    }
  }

  bool dialling(const std::string& peer) const {
    for (auto& [id, c] : conns) {
      if (c.peer == peer && !c.incoming) return true;
    }
    return false;
  }

  void connect(const std::string& peer, double timeout) {
    if (!available || byPeer.count(peer)) return;
    redialsOff = false;
    // Of each pair the smaller id dials, so that two peers never hold two streams.
    if (myId < peer && !dialling(peer)) dial(peer);
    auto& timer = connectTimers[peer];
    if (timer) timer->cancel();
    timer = options.loop->after(timeout, [weak = weak_from_this(), peer] {
      auto self = weak.lock();
      if (!self || self->byPeer.count(peer)) return;
      for (auto& [id, c] : self->conns) {
        if (c.peer == peer) self->closeStream(id);
      }
      if (self->delegate) {
        self->delegate->sessionConnectionWithPeerFailed(*self->owner, peer, "connect timed out");
      }
    });
  }

  void dial(const std::string& peer) {
    const ConnId id = ids++;
    conns[id] = Conn{peer, false, false};
    command([&] {
      dials.emplace_back(id, peer);
      Frames::encodeInto(outbox[id], Frames::kHello, myId);
      queued[id] += outbox[id].size();
      queuedSeen[id] = queued[id];
    });
  }

  // A present peer whose stream dropped, or whose dial failed, is dialled again later, each
  // time twice as late up to a limit; the peer that does not dial waits for it.
  void scheduleRedial(const std::string& peer) {
    if (redialsOff || !available || !known.count(peer) || myId >= peer) return;
    Redial& r = redials[peer];
    if (r.timer && r.timer->isActive()) return;
    r.delay = r.delay == 0.0 ? options.redialSeconds : std::min(r.delay * 2, kMaxRedialSeconds);
    r.timer = options.loop->after(r.delay, [weak = weak_from_this(), peer] {
      auto self = weak.lock();
      if (!self || self->redialsOff || !self->available || !self->known.count(peer) ||
          self->byPeer.count(peer) || self->dialling(peer)) {
        return;
      }
      self->dial(peer);
    });
  }

  void accept(const std::string& peer) {
    if (byPeer.count(peer)) return;
    for (auto& [id, c] : conns) {
      if (c.incoming && c.peer == peer && !c.established) {
        if (!write(id, Frames::kAccept, {})) return;
        established(id, c);
        return;
      }
    }
  }

  void established(ConnId id, Conn& c) {
    // A live stream of the peer is never taken over by another.
    if (auto live = byPeer.find(c.peer); live != byPeer.end() && live->second != id) {
      closeStream(id);
      return;
    }
    c.established = true;
    byPeer[c.peer] = id;
    if (auto t = connectTimers.find(c.peer); t != connectTimers.end()) {
      t->second->cancel();
      connectTimers.erase(t);
    }
    if (auto r = redials.find(c.peer); r != redials.end()) {
      if (r->second.timer) r->second.timer->cancel();
      redials.erase(r);
    }
    const std::string peer = c.peer;
    // What was under way on the stream that dropped is gone with it: the layers above hear so
    // before they hear of the new one.
    if (dropped.erase(peer)) report(peer, kPeerStateDisconnected);
    report(peer, kPeerStateConnected);
  }

  bool write(ConnId id, uint8_t type, std::string_view payload) {
    std::string& out = unsent[id];
    const size_t adding = payload.size() + 5;
    auto seen = queuedSeen.find(id);
    size_t q = seen == queuedSeen.end() ? 0 : seen->second;
    if (q + out.size() + adding > kMaxQueuedBytes) {
      // Some of what was seen may have gone out since: the true figure decides.
      {
        std::lock_guard lock(mutex);
        auto it = queued.find(id);
        q = it == queued.end() ? 0 : it->second;
      }
      queuedSeen[id] = q;
      if (q + out.size() + adding > kMaxQueuedBytes) {
        rt::logLine("bluetooth: a rendezvous peer stopped reading; its stream is closed");
        closeStream(id);
        return false;
      }
    }
    Frames::encodeInto(out, type, payload);
    if (!handOverPosted) {
      handOverPosted = true;
      post([](Impl& s) {
        s.handOverPosted = false;
        if (s.io.joinable()) s.command([] {});
      });
    }
    return true;
  }

  void onFrame(ConnId id, uint8_t type, std::string_view payload) {
    auto it = conns.find(id);
    if (it == conns.end()) return;
    Conn& c = it->second;
    if (type == Frames::kHello && c.incoming && c.peer.empty()) {
      const std::string peer(payload);
      bool asking = false;
      for (auto& [other, oc] : conns) asking |= other != id && oc.incoming && oc.peer == peer;
      if (!isPeerIdText(peer) || peer == myId || byPeer.count(peer) || asking) {
        closeStream(id);
        return;
      }
      c.peer = peer;
      if (delegate) delegate->sessionDidReceiveConnectionRequest(*owner, c.peer);
    } else if (type == Frames::kAccept && !c.incoming && !c.established) {
      established(id, c);
    } else if (type == Frames::kData && c.established) {
      if (handler) handler(payload, c.peer);
    } else {
      closeStream(id);
    }
  }

  void onClosed(ConnId id) {
    {
      // Bytes handed over after the stream had closed.
      std::lock_guard lock(mutex);
      outbox.erase(id);
      queued.erase(id);
    }
    unsent.erase(id);
    queuedSeen.erase(id);
    auto it = conns.find(id);
    if (it == conns.end()) return;
    const Conn c = it->second;
    conns.erase(it);
    if (c.peer.empty()) return;
    auto mine = byPeer.find(c.peer);
    if (!c.established || mine == byPeer.end() || mine->second != id) {
      if (!c.incoming && !byPeer.count(c.peer)) scheduleRedial(c.peer);
      return;
    }
    byPeer.erase(mine);
    dropped.insert(c.peer);
    // The peer is reported gone once it has stayed away for the disconnect time-out.
    options.loop->after(disconnectTimeout, [weak = weak_from_this(), peer = c.peer] {
      auto self = weak.lock();
      if (self && !self->byPeer.count(peer) && self->dropped.erase(peer)) {
        self->report(peer, kPeerStateDisconnected);
      }
    });
    scheduleRedial(c.peer);
  }

  bool send(std::string_view unit, const std::vector<std::string>& peers) {
    if (unit.size() > kMaxUnitBytes) return false;
    bool any = false;
    for (const auto& p : peers) {
      auto it = byPeer.find(p);
      if (it == byPeer.end()) continue;
      any |= write(it->second, Frames::kData, unit);
    }
    return any;
  }
};

std::filesystem::path RendezvousSession::privateBase(const std::filesystem::path& root) {
  std::error_code ec;
  if (root.has_parent_path()) std::filesystem::create_directories(root.parent_path(), ec);
  // Made now: ours alone.
  if (::mkdir(root.c_str(), 0700) == 0) return root;
  if (isPrivateFolder(root)) return root;
  // A folder of others, or one open to others, is left as it is.
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  const auto mine = root / ("tarnwick-" + std::to_string(::getuid()));
  if (::mkdir(mine.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return isPrivateFolder(mine) ? mine : std::filesystem::path();
}

std::filesystem::path RendezvousSession::defaultRoot() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    return std::filesystem::path(runtime) / "tarnwick-rendezvous";
  }
  // The temporary folder is shared between users, so the name carries the user id.
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  return temp / ("tarnwick-rendezvous-" + std::to_string(::getuid()));
}

RendezvousSession::Options RendezvousSession::optionsFromSettings(
    std::string sessionId, std::string displayName, std::shared_ptr<rt::RunLoop> loop) {
  Options o;
  auto& settings = rt::Settings::instance();
  const std::string root = settings.string("bluetooth.rendezvous");
  o.root = root.empty() ? defaultRoot() : std::filesystem::path(root);
  const std::string enabled = settings.string("bluetooth.enabled", "true");
  // Only these exact spellings switch the transport off; other text leaves it on.
  o.enabled = !(enabled == "false" || enabled == "0" || enabled == "no" || enabled == "off");
  o.sessionId = std::move(sessionId);
  o.displayName = std::move(displayName);
  o.loop = std::move(loop);
  return o;
}

RendezvousSession::RendezvousSession(Options options)
    : mImpl(std::make_shared<Impl>(std::move(options))) {
  mImpl->owner = this;
}

RendezvousSession::~RendezvousSession() {
  // A task that is running now may keep the Impl alive a little longer, and without a delegate it
  // no longer uses owner.
  mImpl->delegate = nullptr;
  mImpl->shutdownAll();
}

const std::string& RendezvousSession::peerID() const { return mImpl->myId; }

std::string RendezvousSession::displayNameForPeer(const std::string& peer) const {
  auto it = mImpl->known.find(peer);
  return it == mImpl->known.end() ? std::string() : it->second;
}

void RendezvousSession::setDelegate(Delegate* delegate) { mImpl->delegate = delegate; }
void RendezvousSession::setDataReceiveHandler(DataReceiveHandler handler) {
  mImpl->handler = std::move(handler);
}
void RendezvousSession::setDisconnectTimeout(double seconds) { mImpl->disconnectTimeout = seconds; }

void RendezvousSession::setAvailable(bool available) {
  if (available == mImpl->available) return;
  if (available) {
    // When open fails the flag stays false, so a later call tries again.
    mImpl->available = mImpl->open();
  } else {
    mImpl->shutdownAll();
    mImpl->available = false;
    // Forgotten without a report, so that peers still there are announced again after the next
    // switch-on.
    mImpl->known.clear();
  }
}

void RendezvousSession::connectToPeer(const std::string& peer, double timeoutSeconds) {
  mImpl->connect(peer, timeoutSeconds);
}

void RendezvousSession::acceptConnectionFromPeer(const std::string& peer) { mImpl->accept(peer); }

void RendezvousSession::disconnectFromAllPeers() {
  mImpl->redialsOff = true;
  for (auto& [id, c] : mImpl->conns) mImpl->closeStream(id);
  mImpl->byPeer.clear();
}

bool RendezvousSession::sendData(std::string_view unit, const std::vector<std::string>& peers) {
  return mImpl->send(unit, peers);
}

}  // namespace tw
