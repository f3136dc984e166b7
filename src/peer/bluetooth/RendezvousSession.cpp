/*
 * Lets instances on one machine find each other through a shared folder and exchange framed units
 * over UNIX stream sockets. The main thread owns the peers and streams and calls the delegate,
 * while one reader thread polls the descriptors, cuts the bytes into frames and posts each to the
 * run loop. A stream begins with a hello from the dialler and carries data once the other side has
 * answered with an accept. Streams are ended with shutdown, which the reader notices and posts
 * back, and the main thread then closes the descriptor. The mutex guards the descriptors that both
 * threads use.
 */
#include "peer/bluetooth/RendezvousSession.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "rt/Log.h"
#include "rt/RunLoop.h"
#include "rt/Settings.h"

namespace tw {
namespace {

enum FrameType : uint8_t { kHello = 1, kAccept = 2, kData = 3 };
constexpr const char* kSocketSuffix = ".sock";
constexpr const char* kPresenceSuffix = ".peer";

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

// The length is little-endian and counts the type byte plus the payload. A kData frame for "abc"
// has length 4 and is sent as 4 0 0 0, then 3, then the three letters: eight bytes in all.
std::string frame(FrameType type, std::string_view payload) {
  std::string out;
  const auto length = static_cast<uint32_t>(payload.size() + 1);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
  out.push_back(static_cast<char>(type));
  out.append(payload);
  return out;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, so the loop carries on with the rest. MSG_NOSIGNAL
    // turns a stream closed by the peer into an error instead of a signal that would end the
    // process. After a false return part of a frame may already be on its way.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A folder only this user may enter; an existing one must be ours and closed to others.
bool privateFolder(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // The check on the folder decides, not the result of creating it. lstat does not follow links,
  // so a symbolic link in the folder's place is refused.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return false;
  }
  // Mode 0755 leaves 0055 under the mask, so such a folder is narrowed to 0700, and it is refused
  // if that fails.
  if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return false;
  return true;
}

}  // namespace

// Held by a shared pointer so that posted tasks and timers can keep weak ones and do nothing once
// the session is gone.
class RendezvousSession::Impl : public std::enable_shared_from_this<Impl> {
 public:
  explicit Impl(Options o) : options(std::move(o)), myId(randomPeerId()) {
    dir = options.root / options.sessionId;
  }

  ~Impl() { shutdownAll(); }

  // Main thread state.
  Options options;
  std::filesystem::path dir;
  const std::string myId;
  Delegate* delegate = nullptr;
  DataReceiveHandler handler;
  double disconnectTimeout = 4.0;
  bool available = false;
  std::map<std::string, std::string> known;  // available peers and their names
  // An accepted stream has an empty peer until its hello arrives; a dialled one knows its peer
  // from the start.
  struct Conn {
    int fd = -1;
    std::string peer;
    bool incoming = false;
    bool established = false;
  };
  std::map<int, Conn> conns;          // every stream, by descriptor
  std::map<std::string, int> byPeer;  // the established stream of each peer
  // One connect time-out per peer, cancelled by a newer connect or when the stream is established.
  std::map<std::string, std::shared_ptr<rt::Timer>> connectTimers;
  std::shared_ptr<rt::Timer> rescanTimer;

  // Shared with the reader thread.
  std::mutex mutex;
  std::set<int> watched;  // descriptors the reader polls
  int listenFd = -1;
  int inotifyFd = -1;
  int wake[2] = {-1, -1};
  // Atomic because the reader checks it without taking the mutex.
  std::atomic<bool> stopping{false};
  std::thread reader;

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

  void watch(int fd) {
    {
      std::lock_guard lock(mutex);
      watched.insert(fd);
    }
    poke();
  }

  // --- the reader thread ---
  void readLoop() {
    std::map<int, std::string> pending;  // bytes read but not yet a whole frame
    std::vector<char> buffer(64 * 1024);
    // The poll list is built anew each round, so descriptors added or removed since the last one
    // take effect here.
    while (!stopping) {
      std::vector<pollfd> fds;
      fds.push_back({wake[0], POLLIN, 0});
      {
        std::lock_guard lock(mutex);
        if (listenFd >= 0) fds.push_back({listenFd, POLLIN, 0});
        if (inotifyFd >= 0) fds.push_back({inotifyFd, POLLIN, 0});
        for (int fd : watched) fds.push_back({fd, POLLIN, 0});
      }
      // With the default 2.0 the wait is 2000 ms. Only a wait that passes without events ends in
      // the periodic rescan.
      const int n = ::poll(fds.data(), fds.size(), static_cast<int>(options.rescanSeconds * 1000));
      if (stopping) break;
      if (n == 0) {
        post([](Impl& s) { s.rescan(); });
        continue;
      }
      for (const pollfd& p : fds) {
        if (!p.revents) continue;
        if (p.fd == wake[0]) {
          char drain[64];
          (void)!::read(wake[0], drain, sizeof drain);
        } else if (p.fd == inotifyFd) {
          char drain[4096];
          (void)!::read(inotifyFd, drain, sizeof drain);
          // The events themselves are thrown away, since rescan compares the whole folder with the
          // known peers.
          post([](Impl& s) { s.rescan(); });
        } else if (p.fd == listenFd) {
          const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
          if (fd >= 0) {
            {
              std::lock_guard lock(mutex);
              watched.insert(fd);
            }
            // The same thread later posts the frames of this stream, so the entry is in conns
            // before the first onFrame looks for it.
            post([fd](Impl& s) { s.conns[fd] = Conn{fd, {}, true, false}; });
          }
        } else {
          const ssize_t got = ::recv(p.fd, buffer.data(), buffer.size(), 0);
          if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
          std::string& bytes = pending[p.fd];
          bool broken = got <= 0;
          if (!broken) bytes.append(buffer.data(), static_cast<size_t>(got));
          // Five bytes are the smallest frame: four of length and one of type. One read may bring
          // several frames or only part of one, and the remainder waits in pending.
          while (!broken && bytes.size() >= 5) {
            const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
            // The reverse of frame. The top byte is widened to unsigned first, so that shifting it
            // by 24 cannot reach a sign bit.
            const uint32_t length = b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24;
            // Zero would leave no room for the type byte, and the extra 1 in the upper limit is
            // that byte. Checking before the payload is complete keeps a huge announced length
            // from filling pending.
            if (length == 0 || length > kMaxUnitBytes + 1) {
              broken = true;
              break;
            }
            if (bytes.size() < 4 + size_t{length}) break;
            const auto type = static_cast<uint8_t>(bytes[4]);
            std::string payload = bytes.substr(5, length - 1);
            bytes.erase(0, 4 + size_t{length});
            post([fd = p.fd, type, payload = std::move(payload)](Impl& s) mutable {
              s.onFrame(fd, type, std::move(payload));
            });
          }
          // The descriptor leaves the watch list at once, or poll would keep reporting the ended
          // stream. It is not closed here: while conns still lists it, its number must not be
          // given to a new stream.
          if (broken) {
            pending.erase(p.fd);
            {
              std::lock_guard lock(mutex);
              watched.erase(p.fd);
            }
            ::shutdown(p.fd, SHUT_RDWR);
            post([fd = p.fd](Impl& s) { s.onClosed(fd); });
          }
        }
      }
    }
  }

  // --- the main thread ---
  std::filesystem::path socketPath(const std::string& id) const {
    return dir / (id + kSocketSuffix);
  }
  std::filesystem::path presencePath(const std::string& id) const {
    return dir / (id + kPresenceSuffix);
  }

  // Posted rather than called, so the delegate hears of the failure after setAvailable has
  // returned.
  void fail(int code, const std::string& error) {
    post([code, error](Impl& s) {
      if (s.delegate) s.delegate->sessionDidFail(*s.owner, code, error);
    });
  }

  // The public session handed to the delegate. It is used only while a delegate is set, and the
  // session's destructor clears the delegate first.
  PeerSession* owner = nullptr;

  bool open() {
    if (!options.enabled) {
      fail(kErrorSwitchedOff, "the transport is switched off");
      return false;
    }
    if (!privateFolder(options.root) || !privateFolder(dir)) {
      fail(1, "the rendezvous folder " + dir.string() + " cannot be used");
      return false;
    }
    const auto sock = socketPath(myId);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must fit together with its closing zero, which the copy below relies on.
    if (sock.native().size() >= sizeof addr.sun_path) {
      fail(1, "the rendezvous folder's path is too long");
      return false;
    }
    std::strcpy(addr.sun_path, sock.c_str());
    // bind fails on a path that exists, so a socket file left under this name is removed first.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::unlink(sock.c_str());
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 16) != 0) {
      if (fd >= 0) ::close(fd);
      fail(1, std::string("cannot listen: ") + std::strerror(errno));
      return false;
    }
    ::chmod(sock.c_str(), 0600);
    // Without inotify the session still works: the descriptor stays negative, the reader leaves it
    // out, and peers are found by the timed rescan alone.
    const int notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (notify >= 0) {
      ::inotify_add_watch(notify, dir.c_str(),
                          IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE);
    }
    // The presence record comes last, once the socket is ready to be dialled.
    const auto record = presencePath(myId);
    // Written under another name and then renamed, so that a peer never reads a half-written
    // record. The temporary name does not end in the presence suffix, so rescan passes over it.
    const auto temp = dir / ("." + myId + ".tmp");
    {
      std::ofstream out(temp, std::ios::trunc);
      out << options.displayName;
    }
    std::filesystem::permissions(temp, std::filesystem::perms(0600));
    std::error_code ec;
    std::filesystem::rename(temp, record, ec);
    // If no pipe can be made, poll ignores the negative descriptor, and the reader notices a stop
    // only when its wait ends.
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) wake[0] = wake[1] = -1;
    {
      std::lock_guard lock(mutex);
      listenFd = fd;
      inotifyFd = notify;
    }
    stopping = false;
    reader = std::thread([this] { readLoop(); });
    // Peers already in the folder cause no event, so the first look is asked for here. rescan
    // needs the available flag, which setAvailable stores once this method has returned.
    post([](Impl& s) { s.rescan(); });
    return true;
  }

  // The reader is joined before a descriptor is closed, so it cannot poll or read a number that
  // has been reused. Peers are dropped without a report.
  void shutdownAll() {
    if (reader.joinable()) {
      stopping = true;
      poke();
      reader.join();
    }
    for (auto& [fd, c] : conns) ::close(fd);
    conns.clear();
    byPeer.clear();
    for (auto& [p, t] : connectTimers) t->cancel();
    connectTimers.clear();
    std::lock_guard lock(mutex);
    watched.clear();
    if (listenFd >= 0) ::close(listenFd);
    if (inotifyFd >= 0) ::close(inotifyFd);
    for (int& w : wake) {
      if (w >= 0) ::close(w);
      w = -1;
    }
    listenFd = inotifyFd = -1;
    // The flag must still be set here, which is why setAvailable clears it only after this call.
    if (available) {
      ::unlink(presencePath(myId).c_str());
      ::unlink(socketPath(myId).c_str());
    }
  }

  void report(const std::string& peer, PeerState state) {
    if (delegate) delegate->sessionPeerDidChangeState(*owner, peer, state);
  }

  // Collects the valid presence records, then reports the difference from known: first the peers
  // that left, then the new ones. A rescan still queued when the session is switched off does
  // nothing.
  void rescan() {
    if (!available) return;
    std::map<std::string, std::string> seen;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      const std::string file = entry.path().filename().string();
      const std::string suffix = kPresenceSuffix;
      if (file.size() <= suffix.size() ||
          file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
        continue;
      const std::string id = file.substr(0, file.size() - suffix.size());
      if (id == myId || !isPeerIdText(id)) continue;
      std::ifstream in(entry.path());
      std::string name;
      std::getline(in, name, '\0');
      // Only ids not yet known are probed, because each probe opens a stream on the other
      // instance's socket.
      if (!known.count(id) && !listening(id)) {
        // Left behind by an instance that is gone: nobody listens on its socket any more.
        ::unlink(entry.path().c_str());
        ::unlink(socketPath(id).c_str());
        continue;
      }
      seen[id] = name.substr(0, 256);
    }
    for (auto it = known.begin(); it != known.end();) {
      if (seen.count(it->first)) {
        ++it;
        continue;
      }
      // Copied because erasing the entry destroys its key, which the next calls still need.
      const std::string peer = it->first;
      it = known.erase(it);
      dropPeer(peer);
      report(peer, kPeerStateUnavailable);
    }
    for (const auto& [id, name] : seen) {
      // emplace succeeds only for a new id, so a peer that stays in the folder is reported once.
      if (known.emplace(id, name).second) report(id, kPeerStateAvailable);
    }
  }

  // Whether an instance still listens on the peer's socket (the probe is closed at once; the
  // peer drops a stream that never says hello).
  bool listening(const std::string& id) const {
    const auto path = socketPath(id);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof addr.sun_path) return false;
    std::strcpy(addr.sun_path, path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // With no socket to probe with, the peer counts as present; otherwise a shortage of
    // descriptors here would delete the files of a running instance.
    if (fd < 0) return true;
    // Only these two errors prove that nobody listens. Others, such as a full queue on a busy
    // peer, do not.
    const bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
                         (errno == ECONNREFUSED || errno == ENOENT);
    ::close(fd);
    return !refused;
  }

  // Removing the peer from byPeer keeps onClosed from reporting a disconnect later, so the
  // Unavailable report stands alone.
  void dropPeer(const std::string& peer) {
    for (auto& [fd, c] : conns) {
      if (c.peer == peer) ::shutdown(fd, SHUT_RDWR);
    }
    byPeer.erase(peer);
  }

  // Both sides may call this. Between 123456789 and 987654321 the first dials, while the second
  // only starts its timer and waits for the hello.
  void connect(const std::string& peer, double timeout) {
    if (!available || byPeer.count(peer)) return;
    // Of each pair the smaller id dials, so that two peers never hold two streams.
    if (myId < peer) {
      bool dialling = false;
      // A dial still waiting for its accept is not in byPeer, so the streams themselves are
      // searched.
      for (auto& [fd, c] : conns) dialling |= (c.peer == peer && !c.incoming);
      if (!dialling) dial(peer);
    }
    auto& timer = connectTimers[peer];
    if (timer) timer->cancel();
    // Runs even if dial failed at once, so each failure reaches the delegate the same way. Streams
    // to the peer that never got as far as the accept are shut down.
    timer = options.loop->after(timeout, [weak = weak_from_this(), peer] {
      auto self = weak.lock();
      if (!self || self->byPeer.count(peer)) return;
      for (auto& [fd, c] : self->conns) {
        if (c.peer == peer) ::shutdown(fd, SHUT_RDWR);
      }
      if (self->delegate) {
        self->delegate->sessionConnectionWithPeerFailed(*self->owner, peer, "connect timed out");
      }
    });
  }

  void dial(const std::string& peer) {
    const auto path = socketPath(peer);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof addr.sun_path) return;
    std::strcpy(addr.sun_path, path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // connect and send block the main thread, so a single wait is limited to ten seconds.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        !writeAll(fd, frame(kHello, myId))) {
      ::close(fd);
      return;  // the time-out reports the failure
    }
    // Not established yet; the peer's kAccept frame does that in onFrame.
    conns[fd] = Conn{fd, peer, false, false};
    watch(fd);
  }

  void accept(const std::string& peer) {
    if (byPeer.count(peer)) return;
    for (auto& [fd, c] : conns) {
      if (c.incoming && c.peer == peer && !c.established) {
        // The accept must go out before the delegate learns of the connection. The delegate may
        // send at once, and the other side cuts a stream that brings data before the accept.
        if (!writeAll(fd, frame(kAccept, {}))) return;
        established(c);
        return;
      }
    }
  }

  void established(Conn& c) {
    c.established = true;
    // Entered before the report, so that the delegate can already send from within its callback.
    byPeer[c.peer] = c.fd;
    if (auto t = connectTimers.find(c.peer); t != connectTimers.end()) {
      t->second->cancel();
      connectTimers.erase(t);
    }
    report(c.peer, kPeerStateConnected);
  }

  // Takes a hello on a new incoming stream, an accept on a dialled one and data on an established
  // one. A frame out of this order ends the stream, including a second hello, because the peer is
  // then set.
  void onFrame(int fd, uint8_t type, std::string payload) {
    auto it = conns.find(fd);
    // Frames may still be queued for a stream that has been closed meanwhile.
    if (it == conns.end()) return;
    Conn& c = it->second;
    if (type == kHello && c.incoming && c.peer.empty()) {
      if (!isPeerIdText(payload) || payload == myId || byPeer.count(payload)) {
        ::shutdown(fd, SHUT_RDWR);
        return;
      }
      c.peer = payload;
      timeval limit{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      if (delegate) delegate->sessionDidReceiveConnectionRequest(*owner, c.peer);
    } else if (type == kAccept && !c.incoming && !c.established) {
      established(c);
    } else if (type == kData && c.established) {
      // The handler gets a view of this local payload, so it must copy what it wants to keep after
      // returning.
      if (handler) handler(payload, c.peer);
    } else {
      ::shutdown(fd, SHUT_RDWR);
    }
  }

  void onClosed(int fd) {
    auto it = conns.find(fd);
    if (it == conns.end()) return;
    const Conn c = it->second;
    conns.erase(it);
    ::close(fd);
    // Probes and unfinished handshakes were never reported as connected, so they end silently.
    if (!c.established) return;
    auto mine = byPeer.find(c.peer);
    // dropPeer and disconnectFromAllPeers have already removed the entry, and then no disconnect
    // is reported.
    if (mine == byPeer.end() || mine->second != fd) return;
    // Sends to the peer fail from now on, but a new stream within the time-out, 4.0 seconds by
    // default, puts it back into byPeer and the report is skipped.
    byPeer.erase(mine);
    // The peer is reported gone once it has stayed away for the disconnect time-out.
    options.loop->after(disconnectTimeout, [weak = weak_from_this(), peer = c.peer] {
      auto self = weak.lock();
      if (self && !self->byPeer.count(peer)) self->report(peer, kPeerStateDisconnected);
    });
  }

  bool send(std::string_view unit, const std::vector<std::string>& peers) {
    // The receiving reader would cut the stream on a larger unit, so it is refused here.
    if (unit.size() > kMaxUnitBytes) return false;
    bool any = false;
    const std::string bytes = frame(kData, unit);
    for (const auto& p : peers) {
      auto it = byPeer.find(p);
      if (it == byPeer.end()) continue;
      // A failed write may have left half a frame in the stream, and the peer could not find the
      // next frame's start, so the stream is ended. One peer reached is enough for true.
      if (writeAll(it->second, bytes)) {
        any = true;
      } else {
        ::shutdown(it->second, SHUT_RDWR);
      }
    }
    return any;
  }
};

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

// Clearing byPeer stops sends at once and keeps the later onClosed calls from reporting
// disconnects. The presence record stays, so peers still see this instance.
void RendezvousSession::disconnectFromAllPeers() {
  for (auto& [fd, c] : mImpl->conns) ::shutdown(fd, SHUT_RDWR);
  mImpl->byPeer.clear();
}

bool RendezvousSession::sendData(std::string_view unit, const std::vector<std::string>& peers) {
  return mImpl->send(unit, peers);
}

}  // namespace tw
