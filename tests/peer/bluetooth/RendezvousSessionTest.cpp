/*
 * Runs rendezvous sessions against each other and against hand-driven sockets, with record files
 * and UNIX stream sockets in a temporary folder. The fixture builds sessions with short timings on
 * one shared run loop, and tests turn that loop with runUntil or runFor to let the sessions work.
 * What a session reports lands in a Peer, which also connects to peers that appear and accepts
 * requests, so two available sessions join without further steps. Where a test needs broken or
 * badly timed bytes, it dials a session's socket itself and writes frames by hand. The last part
 * feeds the frame reader directly, with no socket or loop.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "peer/bluetooth/RendezvousFrameReader.h"
#include "peer/bluetooth/RendezvousSession.h"
#include "rt/RunLoop.h"

namespace tw {
namespace {

// A UNIX stream socket of the test: listening at a path, or dialled to one.
int listenAt(const std::filesystem::path& path) {
  // Zeroed first, and the copy stops one byte short of the array, so the path stays terminated.
  // The path has to fit sun_path with its terminator.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  // Non-blocking, so that accept4 on a listener nobody has dialled returns a negative value at
  // once instead of hanging the test.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ::unlink(path.c_str());
  // bind creates the socket file and fails if the name is taken, which is why the path is unlinked
  // just before. The folder has to exist already.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int dialTo(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  // Left blocking, unlike the listener: a send larger than the socket buffer then waits for the
  // reader and returns the full count.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the other end closes the stream within `seconds` (what it sends is read and dropped).
bool closedWithin(int fd, double seconds) {
  // The run loop is not turned in here. A caller whose session still has to act must run the loop
  // before or between calls.
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    // Waits in slices of at most 50 ms, so the deadline is looked at again after a quiet slice and
    // may be overrun by about that much.
    if (::poll(&p, 1, 50) <= 0) continue;
    char b[4096];
    const ssize_t n = ::recv(fd, b, sizeof b, MSG_DONTWAIT);
    // Zero is an orderly end of stream. Another error, such as a reset, counts as closed too,
    // while EAGAIN and EINTR say nothing about the stream and the loop goes on.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
  return false;
}

// Builds a frame as the tests put it on the wire: four length bytes, lowest first, then the type
// byte, then the payload. frame(1, "42") gives 03 00 00 00 01 and the two digits.
std::string frame(uint8_t type, std::string_view payload) {
  std::string out;
  // The length counts the type byte as well, so an empty payload gives 1 and a length of 0 cannot
  // belong to a well-formed frame.
  const auto length = static_cast<uint32_t>(payload.size() + 1);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
  out.push_back(static_cast<char>(type));
  out.append(payload);
  return out;
}

// Delegate that keeps a history of what it is told and reacts just enough for two sessions to
// join. It must outlive the session it is given to, so tests declare it first.
struct Peer : PeerSession::Delegate {
  void sessionPeerDidChangeState(PeerSession& s, const std::string& peer,
                                 PeerSession::PeerState state) override {
    states.emplace_back(peer, state);
    // Connecting as soon as a peer shows up spares the tests that step. The state is recorded
    // before the call, so the history stays in order even if connecting reports something at once.
    if (state == PeerSession::kPeerStateAvailable) s.connectToPeer(peer, 30.0);
  }
  void sessionDidReceiveConnectionRequest(PeerSession& s, const std::string& peer) override {
    s.acceptConnectionFromPeer(peer);
  }
  void sessionConnectionWithPeerFailed(PeerSession&, const std::string&,
                                       const std::string&) override {}
  void sessionDidFail(PeerSession&, int code, const std::string&) override {
    failures.push_back(code);
  }
  // Looks through the whole history, not the latest state: once a peer has been connected, this
  // stays true after it drops. A test waiting for a second connection has to count entries
  // instead.
  bool has(const std::string& peer, PeerSession::PeerState state) const {
    for (const auto& s : states) {
      if (s.first == peer && s.second == state) return true;
    }
    return false;
  }
  std::vector<std::pair<std::string, PeerSession::PeerState>> states;
  std::vector<int> failures;
  // Pairs of sender id and unit in order of arrival, filled by the data handler that the fixture's
  // make() installs.
  std::vector<std::pair<std::string, std::string>> units;
};

class RendezvousSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep runs side by side out of each other's folder. Leftovers under
    // the same name are removed next, so a test starts without a root.
    root = std::filesystem::temp_directory_path() /
           ("tw-rv-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root);
    loop->bindToCurrentThread();
  }
  // Sessions are locals of the test bodies, so they are already destroyed when the folder goes.
  void TearDown() override { std::filesystem::remove_all(root); }
  // Timings are fractions of a second so that time-outs, redials and rescans happen within a test.
  // A test that must rule out the hello time-out passes a long helloSeconds.
  std::unique_ptr<RendezvousSession> make(const std::string& name, Peer& peer, bool enabled = true,
                                          double helloSeconds = 0.3) {
    RendezvousSession::Options o;
    o.helloSeconds = helloSeconds;
    o.redialSeconds = 0.1;
    o.root = root;
    // The same id for both sessions of a test, which makes them meet in the one folder that
    // folder() names.
    o.sessionId = "korvin_uid";
    o.displayName = name;
    o.loop = loop;
    o.enabled = enabled;
    o.rescanSeconds = 0.5;
    auto s = std::make_unique<RendezvousSession>(o);
    s->setDelegate(&peer);
    // The handler holds `peer` by reference and copies the unit, since a string_view does not own
    // the bytes it shows.
    s->setDataReceiveHandler([&peer](std::string_view unit, const std::string& from) {
      peer.units.emplace_back(from, std::string(unit));
    });
    s->setDisconnectTimeout(0.5);
    return s;
  }
  std::filesystem::path folder() const { return root / "korvin_uid"; }
  // Makes `s` available and dials it as a peer with the id "42" that has said its hello.
  void dialAsPeer42(RendezvousSession& s, int* fd) {
    // ASSERT macros need a void function and leave just this helper, so the socket comes back
    // through `fd` and callers wrap the call in ASSERT_NO_FATAL_FAILURE.
    s.setAvailable(true);
    ASSERT_TRUE(loop->runUntil([&] { return std::filesystem::exists(socketOf(s)); }, 5.0));
    *fd = dialTo(socketOf(s));
    ASSERT_GE(*fd, 0);
    const std::string hello = frame(1, "42");
    ASSERT_EQ(::send(*fd, hello.data(), hello.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(hello.size()));
  }
  // A session listens at its peer id plus ".sock"; its presence record has the same stem with
  // ".peer".
  std::filesystem::path socketOf(const RendezvousSession& s) const {
    return folder() / (s.peerID() + ".sock");
  }
  // Both are connected to each other.
  bool joined(Peer& pa, RendezvousSession& a, Peer& pb, RendezvousSession& b) {
    // Each side must have reported the other, as one may learn of the connection earlier. This
    // reads the history, so it tells that both were connected at some time, not that they still
    // are.
    return loop->runUntil(
        [&] {
          return pa.has(b.peerID(), PeerSession::kPeerStateConnected) &&
                 pb.has(a.peerID(), PeerSession::kPeerStateConnected);
        },
        20.0);
  }
  std::filesystem::path root;
  std::shared_ptr<rt::RunLoop> loop = rt::RunLoop::create();
};

TEST_F(RendezvousSessionTest, TwoInstancesFindConnectAndCarryUnitsInOrder) {
  Peer pa, pb;
  auto a = make("Alice", pa);
  auto b = make("Bob", pb);
  a->setAvailable(true);
  b->setAvailable(true);
  ASSERT_TRUE(loop->runUntil(
      [&] {
        return pa.has(b->peerID(), PeerSession::kPeerStateConnected) &&
               pb.has(a->peerID(), PeerSession::kPeerStateConnected);
      },
      20.0));
  // The test gave Bob's name to Bob's session alone, so Alice's session must have learned it from
  // the other side.
  EXPECT_EQ(a->displayNameForPeer(b->peerID()), "Bob");
  struct stat st {};
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  // SetUp left no root behind, so the sessions created it, and nobody but the owner may enter it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // One unit of 300,000 bytes follows fifty tiny ones, so order has to hold across very different
  // sizes: 51 units in all, the big one at index 50.
  const std::string big(300000, 'q');
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(a->sendData(std::to_string(i), {b->peerID()}));
  EXPECT_TRUE(a->sendData(big, {b->peerID()}));
  EXPECT_TRUE(b->sendData("back", {a->peerID()}));
  EXPECT_FALSE(a->sendData("nobody", {"123"}));
  ASSERT_TRUE(loop->runUntil([&] { return pb.units.size() == 51 && pa.units.size() == 1; }, 20.0));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(pb.units[i].second, std::to_string(i));
  EXPECT_EQ(pb.units[50].second, big);
  EXPECT_EQ(pb.units[50].first, a->peerID());
  EXPECT_EQ(pa.units[0], std::make_pair(b->peerID(), std::string("back")));

  // Going away removes the presence record: the other side sees the peer unavailable.
  const std::string bId = b->peerID();
  b->setAvailable(false);
  ASSERT_TRUE(
      loop->runUntil([&] { return pa.has(bId, PeerSession::kPeerStateUnavailable); }, 20.0));
}

TEST_F(RendezvousSessionTest, AClosedStreamIsReportedDisconnectedAfterTheTimeOut) {
  Peer pa, pb;
  auto a = make("Alice", pa);
  auto b = make("Bob", pb);
  a->setAvailable(true);
  b->setAvailable(true);
  ASSERT_TRUE(
      loop->runUntil([&] { return pa.has(b->peerID(), PeerSession::kPeerStateConnected); }, 20.0));
  // Bob drops his streams but stays available, so Alice must report a lost connection, not a peer
  // that went away.
  b->disconnectFromAllPeers();
  ASSERT_TRUE(loop->runUntil(
      [&] { return pa.has(b->peerID(), PeerSession::kPeerStateDisconnected); }, 20.0));
}

TEST_F(RendezvousSessionTest, ARecordLeftByAGoneInstanceIsRemovedAndNeverListed) {
  const auto folder = root / "korvin_uid";
  std::filesystem::create_directories(folder);
  // Narrowed to the owner whatever the umask left, because a root open to others would send the
  // session to a private sub-folder and the planted record would not be looked at.
  std::filesystem::permissions(root, std::filesystem::perms::owner_all);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  std::ofstream(folder / "123456.peer") << "Ghost";
  // A plain file where a socket should be: nothing listens there, so the record has no live
  // instance behind it.
  std::ofstream(folder / "123456.sock") << "";
  Peer pa;
  auto a = make("Alice", pa);
  a->setAvailable(true);
  ASSERT_TRUE(
      loop->runUntil([&] { return !std::filesystem::exists(folder / "123456.peer"); }, 10.0));
  // Longer than the 0.5 s rescan interval, so a late listing of the ghost would still show up in
  // the history.
  loop->runFor(0.6);
  EXPECT_FALSE(pa.has("123456", PeerSession::kPeerStateAvailable));
  EXPECT_FALSE(std::filesystem::exists(folder / "123456.sock"));
}

// Records and sockets put in the folder by another process of the user: a record that is a
// FIFO or a link is not read, and a socket that is a link to one elsewhere is never dialled.
TEST_F(RendezvousSessionTest, RecordsAndSocketsThatAreNotPlainOnesAreNeverUsed) {
  Peer pa, pb;
  auto a = make("Alice", pa);
  a->setAvailable(true);
  // Beside the root rather than in it, so the links really lead out of the folder. TearDown does
  // not cover it; the test removes it at its end.
  const auto outside = root.parent_path() / (root.filename().string() + "-outside");
  std::filesystem::create_directories(outside);
  std::ofstream(outside / "name.txt") << "Linked";
  // 111111 and 222222 have real listeners, so their records alone must rule them out. Opening a
  // FIFO for reading normally blocks until a writer comes, which would stall a session that tried
  // it.
  const int fifoSock = listenAt(folder() / "111111.sock");
  ASSERT_EQ(::mkfifo((folder() / "111111.peer").c_str(), 0600), 0);
  const int linkSock = listenAt(folder() / "222222.sock");
  std::filesystem::create_symlink(outside / "name.txt", folder() / "222222.peer");
  const int far = listenAt(outside / "far.sock");
  // The reverse case: the record for 333333 is a plain file, and the socket name is a link to a
  // live listener outside.
  std::filesystem::create_symlink(outside / "far.sock", folder() / "333333.sock");
  std::ofstream(folder() / "333333.peer") << "Outside";
  ASSERT_GE(fifoSock, 0);
  ASSERT_GE(linkSock, 0);
  ASSERT_GE(far, 0);
  // A real peer is still found, and found after the folder has been looked at a few times.
  auto b = make("Bob", pb);
  b->setAvailable(true);
  ASSERT_TRUE(joined(pa, *a, pb, *b));
  // Time for at least two more rescans at 0.5 s, so an entry passed over at first gets further
  // chances to be picked up wrongly.
  loop->runFor(1.2);
  for (const char* id : {"111111", "222222", "333333"}) {
    EXPECT_FALSE(pa.has(id, PeerSession::kPeerStateAvailable)) << id;
  }
  // The listener does not block, so a negative result means no connection is waiting: the link was
  // not followed.
  EXPECT_LT(::accept4(far, nullptr, nullptr, SOCK_CLOEXEC), 0);
  for (int fd : {fifoSock, linkSock, far}) ::close(fd);
  std::filesystem::remove_all(outside);
}

// A stream must say hello first, small, and soon; more than a few waiting push out the oldest.
TEST_F(RendezvousSessionTest, StreamsThatDoNotSayHelloAreClosed) {
  Peer pa;
  auto a = make("Alice", pa);
  a->setAvailable(true);
  ASSERT_TRUE(loop->runUntil([&] { return std::filesystem::exists(socketOf(*a)); }, 5.0));
  std::string bigAnnounced = frame(3, std::string(100, 'x'));
  // The length field becomes 00 00 10 00, lowest byte first, which is 0x100000 or 1,048,576, while
  // just 105 bytes are really sent.
  bigAnnounced[0] = 0, bigAnnounced[1] = 0, bigAnnounced[2] = 0x10;  // 1 MiB announced
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"silent", ""},
      {"a large frame first", bigAnnounced},
      {"data before hello", frame(3, "data")},
      {"a hello that is no id", frame(1, "not an id")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = dialTo(socketOf(*a));
    ASSERT_GE(fd, 0);
    // The silent case sends nothing, so it is the 0.3 s hello limit that has to end it.
    if (!c.bytes.empty()) {
      ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(c.bytes.size()));
    }
    bool closed = false;
    // Turning the loop and looking at the socket take turns, because closedWithin holds this
    // thread without running the loop. Forty rounds of about 0.1 s give some 4 s, far above the
    // hello limit.
    for (int i = 0; i < 40 && !closed; ++i) {
      loop->runFor(0.05);
      closed = closedWithin(fd, 0.05);
    }
    EXPECT_TRUE(closed);
    ::close(fd);
  }
}

TEST_F(RendezvousSessionTest, TheOldestOfTooManyStreamsWaitingForHelloIsClosedFirst) {
  Peer pa;
  // With 60 s to say hello, no stream can run out of time here, so a close must come from the
  // number waiting.
  auto a = make("Alice", pa, true, 60.0);
  a->setAvailable(true);
  ASSERT_TRUE(loop->runUntil([&] { return std::filesystem::exists(socketOf(*a)); }, 5.0));
  std::vector<int> fds;
  for (size_t i = 0; i < RendezvousSession::kMaxHelloWaiting + 4; ++i) {
    fds.push_back(dialTo(socketOf(*a)));
    ASSERT_GE(fds.back(), 0);
    // A turn of the loop after each dial lets the session take the streams in one by one, so the
    // order of dialling decides which is oldest.
    loop->runFor(0.02);
  }
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(closedWithin(fds[i], 5.0)) << i;
  // Four more than the limit were dialled, so exactly the first four must go and the rest stay
  // open.
  for (size_t i = 4; i < fds.size(); ++i) EXPECT_FALSE(closedWithin(fds[i], 0.05)) << i;
  for (int fd : fds) ::close(fd);
}

TEST_F(RendezvousSessionTest, APeerThatStopsReadingNeverHoldsTheSenderAndIsCutOff) {
  Peer pa;
  auto a = make("Alice", pa);
  int fd = -1;
  ASSERT_NO_FATAL_FAILURE(dialAsPeer42(*a, &fd));
  // Until the hello has been handled, "42" is not a connected peer and sendData returns false, so
  // the call is repeated. The one that succeeds leaves an "x" on its way.
  ASSERT_TRUE(loop->runUntil([&] { return a->sendData("x", {"42"}); }, 5.0));
  // Queued, not written through: each call returns at once while the peer reads nothing.
  const std::string unit(RendezvousSession::kMaxUnitBytes, 'u');
  // One unit fewer than the queue could hold by plain division, which leaves room for the "x" and
  // for frame headers.
  const size_t fits = RendezvousSession::kMaxQueuedBytes / unit.size() - 1;
  for (size_t i = 0; i < fits; ++i) EXPECT_TRUE(a->sendData(unit, {"42"})) << i;
  // These push the queue past its limit. Their results are not checked, since the socket buffer
  // takes an unknown share and the exact call that overflows can vary.
  for (int i = 0; i < 4; ++i) a->sendData(unit, {"42"});
  ASSERT_TRUE(loop->runUntil([&] { return !a->sendData("x", {"42"}); }, 10.0));
  ::close(fd);
}

// Units a peer sends right before it closes its stream all arrive, whole and in order, before
// the stream is reported gone, however the reads and hand-overs cut them.
TEST_F(RendezvousSessionTest, UnitsSentRightBeforeAStreamClosesAllArriveBeforeItIsGone) {
  Peer pa;
  auto a = make("Alice", pa);
  int fd = -1;
  ASSERT_NO_FATAL_FAILURE(dialAsPeer42(*a, &fd));
  std::string answer;
  ASSERT_TRUE(loop->runUntil(
      [&] {
        // MSG_DONTWAIT lets the condition return when nothing has come yet; a blocking read would
        // keep the loop from turning and the answer from being made.
        char b[16];
        const ssize_t n = ::recv(fd, b, sizeof b, MSG_DONTWAIT);
        if (n > 0) answer.append(b, static_cast<size_t>(n));
        return answer.size() >= 5;
      },
      5.0));
  // The hello is answered with an empty frame of type 2: 01 00 00 00 02, the five bytes waited for
  // above.
  EXPECT_EQ(answer, frame(2, ""));
  // The number in front tells units apart and varies their length from 4001 to 4003 bytes, so
  // frame edges drift against any fixed read size.
  const auto unit = [](int i) { return std::to_string(i) + std::string(4000, 'b'); };
  std::string burst;
  for (int i = 0; i < 200; ++i) burst += frame(3, unit(i));
  // 801,490 bytes in one blocking send. It returns once the last byte is handed to the socket, so
  // the close after it comes behind complete frames.
  ASSERT_EQ(::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(burst.size()));
  ::close(fd);
  // Waits for the disconnect and not for the units: the count checked right after it then shows
  // that the units came first.
  ASSERT_TRUE(
      loop->runUntil([&] { return pa.has("42", PeerSession::kPeerStateDisconnected); }, 10.0));
  ASSERT_EQ(pa.units.size(), 200u);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(pa.units[i], std::make_pair(std::string("42"), unit(i))) << i;
  }
}

TEST_F(RendezvousSessionTest, AStreamThatDropsIsDialledAgainWhileThePeerIsPresent) {
  Peer pa, pb;
  auto a = make("Alice", pa);
  auto b = make("Bob", pb);
  a->setAvailable(true);
  b->setAvailable(true);
  ASSERT_TRUE(joined(pa, *a, pb, *b));
  // The one that does not dial drops the stream and stays: the other dials again.
  auto& dropper = a->peerID() < b->peerID() ? *b : *a;
  auto& waiter = &dropper == a.get() ? pb : pa;
  const std::string id = dropper.peerID();
  dropper.disconnectFromAllPeers();
  ASSERT_TRUE(loop->runUntil(
      [&] {
        // Counts entries, because the first connection is still in the history and has() would be
        // true at once.
        return std::count(waiter.states.begin(), waiter.states.end(),
                          std::make_pair(id, PeerSession::kPeerStateConnected)) >= 2;
      },
      20.0));
  EXPECT_TRUE(waiter.has(id, PeerSession::kPeerStateDisconnected));
  const std::string other = &dropper == a.get() ? b->peerID() : a->peerID();
  // Sending from the side that dropped shows that the new stream works in that direction too.
  EXPECT_TRUE(dropper.sendData("again", {other}));
}

// A rendezvous root that is not ours alone is left as it is: a private sub-folder is used.
TEST_F(RendezvousSessionTest, ARootOpenToOthersIsLeftAsItIs) {
  const struct {
    const char* name;
    int mode;  // -1: missing
    bool own;  // the root itself is used
  } cases[] = {{"missing", -1, true}, {"private", 0700, true}, {"shared", 01777, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root);
    if (c.mode >= 0) {
      // mkdir applies the umask to its mode, so chmod sets the exact bits afterwards, including
      // the sticky bit of 01777.
      ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
      ASSERT_EQ(::chmod(root.c_str(), c.mode), 0);
    }
    // Returns the root itself if it was missing or is private, and otherwise a folder inside it. A
    // missing root is created with 0700, as the next checks require.
    const auto base = RendezvousSession::privateBase(root);
    struct stat st {};
    ASSERT_EQ(::stat(root.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(c.mode >= 0 ? c.mode : 0700));
    if (c.own) {
      EXPECT_EQ(base, root);
    } else {
      EXPECT_EQ(base.parent_path(), root);
      ASSERT_EQ(::stat(base.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
  }
  // Two sessions in the shared root still meet in the sub-folder.
  Peer pa, pb;
  auto a = make("Alice", pa);
  auto b = make("Bob", pb);
  a->setAvailable(true);
  b->setAvailable(true);
  // The last case left the root at 01777, and the loop clears it just at the start of a case, so
  // both sessions start in a shared root and must pick the same sub-folder.
  ASSERT_TRUE(joined(pa, *a, pb, *b));
  struct stat st {};
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01777u);
}

TEST(RendezvousFrameReaderTest, ReadsFramesInAnyPiecesWithTheFirstOneHeldSmall) {
  const std::string unit(3000, 'u');
  const std::string good = frame(1, "123456789") + frame(3, unit) + frame(3, "");
  std::string big = frame(3, "x");
  // The length 02 00 00 00 becomes 02 00 10 00, which is 1,048,578 and far above the limit for a
  // first frame.
  big[2] = 0x10;  // announces 1 MiB as the first frame
  // The last two cases start with a good frame, so they break at the second one: once at a length
  // of 0, which cannot cover the type byte, and once at a length too big even for the later,
  // larger limit.
  const struct {
    const char* name;
    std::string bytes;
    size_t frames;  // read before the stream broke, or all
    bool ok;
  } cases[] = {
      {"a greeting and units", good, 3, true},
      {"a large first frame", big, 0, false},
      {"a zero length", frame(1, "42") + std::string(4, '\0') + "x", 1, false},
      {"a unit above the limit", frame(2, "") + std::string("\x02\x00\x10\x00\x03", 5), 1, false},
  };
  for (const auto& c : cases) {
    // One byte at a time splits the header at every place, seven bytes put cuts across headers and
    // payloads, and the full size hands over the stream in one call. The outcome must be the same.
    for (size_t piece : {size_t{1}, size_t{7}, c.bytes.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      RendezvousFrameReader reader;
      // 32 bytes bound the first frame's payload; the larger limit holds for those after it.
      reader.setMaxPayload(32, RendezvousSession::kMaxUnitBytes);
      std::vector<RendezvousFrameReader::Frame> frames;
      bool ok = true;
      // Feeding stops at the first refusal. Frames completed before it stay in the vector, which
      // is what the count of 1 in the broken cases checks.
      for (size_t at = 0; at < c.bytes.size() && ok; at += piece) {
        ok = reader.feed(std::string_view(c.bytes).substr(at, piece), frames);
      }
      EXPECT_EQ(ok, c.ok);
      ASSERT_EQ(frames.size(), c.frames);
      if (c.ok) {
        EXPECT_EQ(frames[0].payload, "123456789");
        EXPECT_EQ(frames[1].payload, unit);
        EXPECT_EQ(reader.buffered(), 0u);
      }
    }
  }
}

TEST_F(RendezvousSessionTest, ASwitchedOffSessionFailsWithItsCode) {
  Peer pa;
  auto a = make("Alice", pa, false);
  a->setAvailable(true);
  ASSERT_TRUE(loop->runUntil([&] { return !pa.failures.empty(); }, 5.0));
  EXPECT_EQ(pa.failures[0], PeerSession::kErrorSwitchedOff);
  // A session that is switched off must not announce itself, so no presence record may exist.
  EXPECT_FALSE(std::filesystem::exists(root / "korvin_uid" / (a->peerID() + ".peer")));
}

}  // namespace
}  // namespace tw
