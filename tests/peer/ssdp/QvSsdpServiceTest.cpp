/*
 * Tests an SSDP discovery engine: what it announces, how datagrams change its peer table, and how
 * its receive loop recovers. Most tests use no socket: they pass text straight into
 * handleDatagram, read what the engine sent from a recording Wire, read what it reported from an
 * Events listener, and move a manual clock to cross expiry and refresh limits. The ReceiverLoop
 * tests run the server on a loopback socket instead, where results arrive asynchronously and must
 * be waited for. Since recordings accumulate within a test, a test clears the sent list before
 * checking a single step.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "peer/ssdp/FakeDevicePlatform.h"
#include "peer/ssdp/PacketTransfor.h"
#include "peer/ssdp/QvSsdpInterface.h"

namespace tw {
namespace {

using testing_support::FakeDevicePlatform;

// One datagram as it was handed to the sender, with its destination, not its source.
struct Sent {
  std::string text;
  std::string ip;
  uint16_t port;
};

// Records what the engine sends instead of sending it.
struct Wire {
  std::mutex mutex;
  std::vector<Sent> sent;
  // The returned function keeps a raw pointer to this Wire, so the Wire must outlive the engine
  // that holds the function. It returns 0 for each send and leaves the error string untouched.
  SsdpSocket::Sender sender() {
    return [this](std::string_view text, const std::string& ip, uint16_t port, const std::string&,
                  std::string*) {
      std::lock_guard lock(mutex);
      sent.push_back({std::string(text), ip, port});
      return 0;
    };
  }
  // Reduces each datagram to the first word of its text and its NTS value, which keeps bursts easy
  // to compare. A text that starts "NOTIFY * HTTP/1.1" and has the line "NTS: alive" becomes
  // "NOTIFY alive"; without an NTS header the second part is "-". The 5 is the length of "NTS: ",
  // skipped at the start and taken off the length.
  std::vector<std::string> kinds() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const Sent& s : sent)
      out.push_back(
          s.text.substr(0, s.text.find(' ')) + " " +
          (s.text.find("NTS: ") == std::string::npos
               ? "-"
               : s.text.substr(s.text.find("NTS: ") + 5, s.text.find("\r\n", s.text.find("NTS: ")) -
                                                             s.text.find("NTS: ") - 5)));
    return out;
  }
};

// Turns each callback into one line of text, so that a test can compare events as strings. The
// mutex and the condition variable let a test wait for events that the receive loop reports while
// the test thread goes on.
struct Events : QvSsdpListener {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  void add(std::string line) {
    {
      std::lock_guard lock(mutex);
      lines.push_back(std::move(line));
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    changed.notify_all();
  }
  void onPeerStored(const std::shared_ptr<TpPeer>& peer, bool isNew) override {
    // The id is dereferenced unchecked: a stored peer must have one. Peers that announce none are
    // stored under their address.
    add((isNew ? "found " : "updated ") + *peer->mPeerId);
  }
  void onPeerRemoved(const std::string& id) override { add("gone " + id); }
  void onSearchAnswered(const std::string& ip) override { add("answered " + ip); }
  void onDatagramDropped(const std::string&, const std::string& reason) override {
    add("dropped " + reason);
  }
  void onReceiverState(bool listening, const std::string&) override {
    add(listening ? "listening" : "not listening");
  }
  // Searches the whole history, so a line that arrived before the call counts too, and an old one
  // can satisfy a later wait. The match is on the full line: "not listening" does not pass for
  // "listening". Returns false after 10 seconds without a match.
  bool waitFor(const std::string& line) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    });
  }
  // Gives an empty string when nothing has been reported yet.
  std::string last() {
    std::lock_guard lock(mutex);
    return lines.empty() ? "" : lines.back();
  }
};

// Builds the text that a peer with these values would send, using the same PacketTransfor as the
// engine. The address ends up in both LOCATION and the descriptor. The name is given in its
// encoded form: "Qm9i" is read back as "Bob".
std::string datagram(int type, const std::string& ip, const std::string& peerId,
                     const std::string& port = "2146", const std::string& name = "QW5u") {
  // Zeroed first, so a field that is not set below reads as empty.
  _COOKIE c{};
  setCookieField(c.server_type, "tarn_wick");
  setCookieField(c.tw_ip, ip);
  setCookieField(c.tw_port, port);
  setCookieField(c.tw_auth, "1");
  setCookieField(c.peer_id, peerId);
  setCookieField(c.device_name, name);
  setCookieField(c.os_version, "6.1");
  setCookieField(c.sw_version, "0.1.0");
  PacketTransfor p;
  p.setCook(&c);
  return *p.packet(type);
}

class DiscoveryTest : public testing::Test {
 protected:
  void SetUp() override {
    QvSsdpInterface::Options options;
    options.platform = platform_;
    options.send = wire_.sender();
    // No receive loop here: the tests deliver datagrams themselves through hear, on their own
    // thread.
    options.startReceiver = false;
    options.clock = clock_;
    ssdp_ = QvSsdpInterface::create(options);
    // Set only after create, so events_ holds nothing from the set-up itself.
    ssdp_->svr().setListener(events_);
  }
  // From `from`, or else from the address the datagram's LOCATION names (as a peer sends it).
  void hear(const std::string& text, std::string from = "") {
    if (from.empty()) from = locationHost(text);
    ssdp_->svr().handleDatagram(text.data(), text.size(), from);
  }
  static std::string locationHost(const std::string& text) {
    const size_t at = text.find("LOCATION: http://");
    if (at == std::string::npos) return "10.0.0.9";
    const size_t begin = at + 17;
    const std::string host = text.substr(begin, text.find(':', begin) - begin);
    return TpPeer::isDottedIPv4(host) ? host : "10.0.0.9";
  }
  // Counts what the device list shows. An expired peer is left out of it even before pruneExpired
  // is called.
  size_t peers() { return ssdp_->getDeviceList().size(); }

  std::shared_ptr<FakeDevicePlatform> platform_ = std::make_shared<FakeDevicePlatform>();
  // Starts at 1000 rather than 0; tests that set an absolute time add their offset to this.
  std::shared_ptr<rt::ManualClock> clock_ = std::make_shared<rt::ManualClock>(1000);
  // Declared before ssdp_, and so destroyed after it, because the engine's sender points into this
  // object.
  Wire wire_;
  std::shared_ptr<Events> events_ = std::make_shared<Events>();
  std::shared_ptr<QvSsdpInterface> ssdp_;
};

TEST_F(DiscoveryTest, OwnCardIsBuiltOnceFromTheRecordAtSetUp) {
  auto card = ssdp_->getCurDevice();
  EXPECT_EQ(card->mPeerId, "02000000000a");
  EXPECT_EQ(card->mDeviceName, "Ann");
  EXPECT_EQ(card->mIp, "10.0.0.2");
  EXPECT_EQ(card->mPort, "2146");
  EXPECT_EQ(card->mUiVersion, "0.1.0");
  EXPECT_EQ(card->mAuth, "0");
  EXPECT_EQ(card->mProductId, 0);
  // The nickname changes after set-up. startDiscover takes it into the cookie that the datagrams
  // are built from, while the card keeps the name it was built with.
  platform_->nick = "Bob";
  ssdp_->startDiscover();
  EXPECT_EQ(ssdp_->getCurDevice()->mDeviceName, "Ann");
  EXPECT_EQ(cookieField(ssdp_->cle().cookie().device_name), "Qm9i");  // the datagrams say Bob
  EXPECT_TRUE(wire_.sent.empty() == false);
}

TEST_F(DiscoveryTest, StartAndStopBursts) {
  EXPECT_TRUE(wire_.sent.empty());  // nothing at set-up
  hear(datagram(PacketTransfor::kAlive, "10.0.0.3", "020000000003"));
  ASSERT_EQ(peers(), 1u);
  ssdp_->startDiscover();
  EXPECT_EQ(peers(), 0u);  // a start empties the table
  EXPECT_EQ(wire_.kinds(),
            (std::vector<std::string>{"NOTIFY alive", "M-SEARCH discover", "NOTIFY alive",
                                      "M-SEARCH discover", "NOTIFY alive", "M-SEARCH discover"}));
  for (const Sent& s : wire_.sent) {
    // The multicast group is the standard SSDP one, but the port is 2012, not the usual 1900.
    EXPECT_EQ(s.ip, "239.255.255.250");
    EXPECT_EQ(s.port, 2012);
  }
  // The start emptied the table, so a peer has to be heard again before the stop can be shown to
  // keep it.
  hear(datagram(PacketTransfor::kAnswer, "10.0.0.3", "020000000003"));
  wire_.sent.clear();
  ssdp_->stopDiscover();
  EXPECT_EQ(wire_.kinds(),
            (std::vector<std::string>{"NOTIFY byebye", "NOTIFY byebye", "NOTIFY byebye"}));
  EXPECT_EQ(peers(), 1u);  // a stop keeps the table
  wire_.sent.clear();
  // A single request is one announcement and one search, where a start repeats that pair three
  // times.
  ssdp_->sendRequsetPacket();
  EXPECT_EQ(wire_.kinds(), (std::vector<std::string>{"NOTIFY alive", "M-SEARCH discover"}));
}

TEST_F(DiscoveryTest, SearchIsAnsweredToItsSourceOnPort2012EvenWhileStopped) {
  ssdp_->startDiscover();
  ssdp_->stopDiscover();
  wire_.sent.clear();
  PacketTransfor searcher;
  _COOKIE c{};
  setCookieField(c.tw_ip, "10.0.0.7");
  // A port other than 2012, to show that the answer does not go to the port the searcher names.
  // The searcher sets no peer id either, and is still answered.
  setCookieField(c.tw_port, "9999");
  searcher.setCook(&c);
  hear(*searcher.packet(PacketTransfor::kSearch));
  ASSERT_EQ(wire_.sent.size(), 1u);
  EXPECT_EQ(wire_.sent[0].ip, "10.0.0.7");
  EXPECT_EQ(wire_.sent[0].port, 2012);
  // The expected answer is rebuilt from the engine's current cookie, so the whole text is compared
  // and not just its kind.
  PacketTransfor own;
  const _COOKIE mine = ssdp_->cle().cookie();
  own.setCook(&mine);
  EXPECT_EQ(wire_.sent[0].text, *own.packet(PacketTransfor::kAnswer));
  EXPECT_EQ(events_->last(), "answered 10.0.0.7");

  // A search that names another host is answered to the one that sent it.
  wire_.sent.clear();
  hear(*searcher.packet(PacketTransfor::kSearch), "10.0.0.9");
  ASSERT_EQ(wire_.sent.size(), 1u);
  EXPECT_EQ(wire_.sent[0].ip, "10.0.0.9");
  EXPECT_EQ(events_->last(), "answered 10.0.0.9");
}

TEST_F(DiscoveryTest, TableChanges) {
  hear(datagram(PacketTransfor::kAlive, "10.0.0.3", "020000000003"));
  EXPECT_EQ(events_->last(), "found 020000000003");
  // Same id and same address with a new name: the entry is updated in place, and the count stays
  // at 1.
  hear(datagram(PacketTransfor::kAlive, "10.0.0.3", "020000000003", "2146", "Qm9i"));
  EXPECT_EQ(events_->last(), "updated 020000000003");
  ASSERT_EQ(peers(), 1u);
  auto peer = ssdp_->getDeviceList().at("020000000003");
  EXPECT_EQ(peer->mIp, "10.0.0.3");
  EXPECT_EQ(peer->mDeviceName, "Bob");
  EXPECT_EQ(peer->mProductId, 25);
  // The cookie behind this datagram was filled with tw_auth "1", yet the stored peer is expected
  // to have "0".
  EXPECT_EQ(peer->mAuth, "0");
  EXPECT_EQ(peer->getDeviceType(), 0);

  hear(datagram(PacketTransfor::kByebye, "10.0.0.5", "020000000005"));  // unknown: no change
  EXPECT_EQ(peers(), 1u);
  hear(datagram(PacketTransfor::kAlive, "10.0.0.6", ""));  // stored under its ip
  EXPECT_EQ(ssdp_->getDeviceList().count("10.0.0.6"), 1u);
  // An empty name is replaced by the peer's address, so the list has something to show.
  hear(datagram(PacketTransfor::kAlive, "10.0.0.8", "02000000000c", "2146", ""));
  EXPECT_EQ(ssdp_->getDeviceList().at("02000000000c")->mDeviceName, "10.0.0.8");
  hear(datagram(PacketTransfor::kByebye, "10.0.0.3", "020000000003"));
  EXPECT_EQ(events_->last(), "gone 020000000003");
  EXPECT_EQ(peers(), 2u);
}

TEST_F(DiscoveryTest, EveryListenerHearsOfAPeerThatLeaves) {
  auto engine = std::make_shared<Events>();
  // addListener adds to the listeners, while setListener has one slot of its own; events_ sits in
  // that slot from SetUp.
  ssdp_->svr().addListener(engine);
  hear(datagram(PacketTransfor::kAlive, "10.0.0.3", "020000000003"));
  hear(datagram(PacketTransfor::kByebye, "10.0.0.3", "020000000003"));
  for (const auto& events : {events_, engine}) {
    EXPECT_EQ(events->lines, (std::vector<std::string>{"found 020000000003", "gone 020000000003"}));
  }
  // The one set replaces the one set before; the added one stays.
  auto later = std::make_shared<Events>();
  ssdp_->svr().setListener(later);
  hear(datagram(PacketTransfor::kAlive, "10.0.0.4", "020000000004"));
  // Still the two lines from before: the replaced listener heard nothing of the new peer.
  EXPECT_EQ(events_->lines.size(), 2u);
  EXPECT_EQ(later->last(), "found 020000000004");
  EXPECT_EQ(engine->last(), "found 020000000004");
}

TEST_F(DiscoveryTest, DroppedDatagrams) {
  // The start gives the first case a running engine, whose own cookie it copies. The burst is
  // cleared so that the last check sees only replies to the cases.
  ssdp_->startDiscover();
  wire_.sent.clear();
  // Each case spoils one thing in an otherwise plausible datagram. The reason is compared exactly,
  // so a case also fails if another check rejects the datagram first.
  struct Case {
    std::string text;
    const char* reason;
  } cases[] = {
      {*[&] {
         PacketTransfor p;
         const _COOKIE own = ssdp_->cle().cookie();
         p.setCook(&own);
         return p.packet(PacketTransfor::kAlive);
       }(),
       "dropped own datagram"},
      {"NOTIFY * HTTP/1.1\r\nNTS: alive\r\nSERVER-DESC: peer_id=020000000001; ip=10.0.0.1; "
       "tw_port=2146;\r\n\r\n",
       "dropped no LOCATION"},
      {datagram(PacketTransfor::kAnswer, "10.0.0.3", ""), "dropped answer without peer id"},
      {[] {
         std::string s = datagram(PacketTransfor::kSearch, "10.0.0.3", "");
         s.replace(s.find("10.0.0.3"), 8, "evil.example");
         return s;
       }(),
       "dropped LOCATION is not an IPv4 address and port"},
      {[] {
         std::string s = datagram(PacketTransfor::kAlive, "10.0.0.3", "020000000003");
         // Only the descriptor's ip is changed and LOCATION stays valid, so the descriptor must be
         // checked on its own.
         s.replace(s.find("ip=10.0.0.3"), 11, "ip=1.2.3.4/x#");
         return s;
       }(),
       "dropped descriptor ip or port is not an IPv4 address and port"},
      {datagram(PacketTransfor::kAlive, "10.0.0.3", "020000000003", "80a"),
       "dropped LOCATION is not an IPv4 address and port"},
      {[] {
         std::string s = datagram(PacketTransfor::kAlive, "10.0.0.3", "020000000003");
         // The 20 characters replaced are "peer_id=" and the 12-digit id. The 40 put in their
         // place are too many for the field, and the datagram is dropped rather than stored with a
         // shortened id.
         s.replace(s.find("peer_id=020000000003"), 20, "peer_id=" + std::string(40, 'a'));
         return s;
       }(),
       "dropped a value does not fit its field"},
  };
  for (const Case& c : cases) {
    hear(c.text);
    EXPECT_EQ(events_->last(), c.reason) << c.text;
  }
  EXPECT_EQ(peers(), 0u);
  EXPECT_TRUE(wire_.sent.empty());  // nothing was answered
}

TEST_F(DiscoveryTest, OwnSearchIsToldByItsLocation) {
  ssdp_->startDiscover();
  // A start sends an announcement first and a search second, so index 1 is the first search.
  const std::string ownSearch = wire_.sent.at(1).text;
  // Finding the word at position 0 with rfind is a starts-with test.
  ASSERT_EQ(ownSearch.rfind("M-SEARCH", 0), 0u);
  wire_.sent.clear();
  // Comes back from the engine's own address, as multicast can return a host's datagrams to it.
  // Answering it would mean answering itself.
  hear(ownSearch, "10.0.0.2");
  EXPECT_EQ(events_->last(), "dropped own datagram");
  EXPECT_TRUE(wire_.sent.empty());
}

TEST_F(DiscoveryTest, TextAfterANulIsNotRead) {
  std::string s = datagram(PacketTransfor::kAlive, "10.0.0.3", "020000000003");
  // The NUL stands after LOCATION and before the descriptor. LOCATION therefore still passes, and
  // the datagram fails for lack of a descriptor, although the size passed on covers the text
  // behind the NUL.
  s.insert(s.find("SERVER-DESC"), 1, '\0');
  hear(s);
  EXPECT_EQ(events_->last(), "dropped descriptor ip or port is not an IPv4 address and port");
}

// The address of flood peer `i`: one of its own for each, none of them 10.0.0.x.
std::string floodAddress(size_t i) {
  return "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
}

TEST_F(DiscoveryTest, TableIsBounded) {
  // Each peer needs an address of its own, since one address holds only one entry and the table
  // would otherwise never fill.
  for (size_t i = 0; i < QvSsdpServer::kMaxPeers; ++i) {
    hear(datagram(PacketTransfor::kAlive, floodAddress(i), "p" + std::to_string(i)));
  }
  hear(datagram(PacketTransfor::kAlive, "10.0.0.3", "one-more"));
  EXPECT_EQ(events_->last(), "dropped peer table full");
  hear(datagram(PacketTransfor::kAlive, floodAddress(0), "p0"));  // known ids still update
  EXPECT_EQ(events_->last(), "updated p0");
  EXPECT_EQ(peers(), QvSsdpServer::kMaxPeers);
}

// A datagram may name any address: the peer is the host it came from.
TEST_F(DiscoveryTest, APeerIsReachedAtTheAddressItsDatagramCameFrom) {
  for (int type : {PacketTransfor::kAlive, PacketTransfor::kAnswer}) {
    SCOPED_TRACE(type);
    hear(datagram(type, "10.0.0.50", "020000000003"), "10.0.0.9");
    auto peer = ssdp_->getDeviceList().at("020000000003");
    EXPECT_EQ(peer->mIp, "10.0.0.9");
    EXPECT_EQ(peer->mPort, "2146");
  }
  hear(datagram(PacketTransfor::kAlive, "10.0.0.50", ""), "10.0.0.8");  // no id: keyed by source
  EXPECT_EQ(ssdp_->getDeviceList().count("10.0.0.8"), 1u);
  EXPECT_EQ(ssdp_->getDeviceList().count("10.0.0.50"), 0u);
  // A byebye without an id is looked up by its source as well, so it finds the entry stored under
  // 10.0.0.8.
  hear(datagram(PacketTransfor::kByebye, "10.0.0.50", ""), "10.0.0.8");
  EXPECT_EQ(events_->last(), "gone 10.0.0.8");
}

// A peer's entry is not another host's to take or to end while the peer is still heard; once
// its address has been quiet for a while, a new address is a move.
TEST_F(DiscoveryTest, AnIdHeardFromOneAddressIsNotTakenByAnother) {
  const std::string id = "020000000003";
  // The hold counts from the last datagram accepted from the peer's address; refused ones do not
  // extend it. The refresh comes 61 seconds in. A claim kAddressHoldSeconds - 1 after it is
  // refused, and one 2 seconds later, at kAddressHoldSeconds + 1, is taken as a move. The old
  // address is then the stranger, and only the new one can say byebye.
  struct Step {
    double after;  // seconds after the previous step
    int type;
    std::string from;
    std::string event;  // the last event then
    std::string ip;     // where the peer is reached then; empty: not listed
  } steps[] = {
      {0, PacketTransfor::kAlive, "10.0.0.3", "found " + id, "10.0.0.3"},
      {1, PacketTransfor::kAlive, "10.0.0.9", "dropped peer id heard from another address",
       "10.0.0.3"},
      {0, PacketTransfor::kAnswer, "10.0.0.9", "dropped peer id heard from another address",
       "10.0.0.3"},
      {0, PacketTransfor::kByebye, "10.0.0.9", "dropped byebye for a peer at another address",
       "10.0.0.3"},
      {60, PacketTransfor::kAlive, "10.0.0.3", "updated " + id, "10.0.0.3"},  // its refresh
      {QvSsdpServer::kAddressHoldSeconds - 1, PacketTransfor::kAlive, "10.0.0.9",
       "dropped peer id heard from another address", "10.0.0.3"},
      {2, PacketTransfor::kAlive, "10.0.0.4", "updated " + id, "10.0.0.4"},  // it moved
      {1, PacketTransfor::kAlive, "10.0.0.3", "dropped peer id heard from another address",
       "10.0.0.4"},
      {0, PacketTransfor::kByebye, "10.0.0.4", "gone " + id, ""},
  };
  for (const Step& step : steps) {
    // Time moves before the datagram is heard, so each offset is the gap since the previous step.
    clock_->advance(step.after);
    hear(datagram(step.type, step.from, id), step.from);
    SCOPED_TRACE(step.from + " " + std::to_string(step.type));
    EXPECT_EQ(events_->last(), step.event);
    // One snapshot serves both the lookup and the address, so the two cannot disagree.
    const auto list = ssdp_->getDeviceList();
    EXPECT_EQ(list.count(id) ? list.at(id)->mIp.value_or("") : "", step.ip);
  }

  // An address whose card for the id failed holds it no longer: the real peer takes it.
  hear(datagram(PacketTransfor::kAlive, "10.0.0.9", id), "10.0.0.9");
  hear(datagram(PacketTransfor::kAlive, "10.0.0.3", id), "10.0.0.3");
  EXPECT_EQ(events_->last(), "dropped peer id heard from another address");
  ssdp_->svr().setCardFailed(id, true);
  hear(datagram(PacketTransfor::kAlive, "10.0.0.3", id), "10.0.0.3");
  EXPECT_EQ(events_->last(), "updated " + id);
  EXPECT_EQ(ssdp_->getDeviceList().at(id)->mIp, "10.0.0.3");
  hear(datagram(PacketTransfor::kAlive, "10.0.0.9", id), "10.0.0.9");  // its card is asked anew
  EXPECT_EQ(events_->last(), "dropped peer id heard from another address");
}

// Thousands of forged ids from one host take one entry, and leave the others alone.
TEST_F(DiscoveryTest, OneAddressHoldsOneEntry) {
  hear(datagram(PacketTransfor::kAlive, "10.0.0.3", "020000000003"));
  for (int i = 0; i < 5000; ++i) {
    hear(datagram(PacketTransfor::kAlive, "10.0.0.9", "f" + std::to_string(i)));
  }
  const auto list = ssdp_->getDeviceList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.count("020000000003"), 1u);
  EXPECT_EQ(list.count("f4999"), 1u) << "the latest id of the address stands for it";
  // Searches the history rather than the last event, so it does not matter whether the removal is
  // told before or after the new find.
  EXPECT_TRUE(events_->waitFor("gone f4998"));
}

TEST_F(DiscoveryTest, EntriesExpireAfterTheirMaxAge) {
  // Swaps the digits between "max-age=" (8 characters) and the end of that line, and leaves the
  // rest of the datagram as it was.
  auto withMaxAge = [](std::string text, const std::string& age) {
    const size_t at = text.find("max-age=") + 8;
    return text.replace(at, text.find("\r\n", at) - at, age);
  };
  hear(datagram(PacketTransfor::kAlive, "10.0.0.3", "alive"));    // 900 s
  hear(datagram(PacketTransfor::kAnswer, "10.0.0.4", "answer"));  // 180 s
  hear(withMaxAge(datagram(PacketTransfor::kAlive, "10.0.0.5", "short"), "30"));
  hear(withMaxAge(datagram(PacketTransfor::kAlive, "10.0.0.6", "forever"), "99999999999999"));
  std::string bare = datagram(PacketTransfor::kAlive, "10.0.0.7", "bare");
  // Cuts from CACHE-CONTROL up to LOCATION, which relies on LOCATION coming later in the text.
  bare.erase(bare.find("CACHE-CONTROL"), bare.find("LOCATION") - bare.find("CACHE-CONTROL"));
  hear(bare);  // no max-age: as long as an alive
  ASSERT_EQ(peers(), 5u);

  struct Step {
    double at;  // seconds after the announcements
    std::vector<std::string> left;
  } steps[] = {
      {29.5, {"alive", "answer", "bare", "forever", "short"}},
      {30.5, {"alive", "answer", "bare", "forever"}},
      {180.5, {"alive", "bare", "forever"}},
      {900.5, {"forever"}},
      {3600.5, {}},  // a forged max-age is held to an hour
  };
  for (const Step& step : steps) {
    // Set from the fixture's start time of 1000, when all five were heard. The steps fall half a
    // second to either side of a limit: "short", with 30 seconds, is there at 29.5 and gone at
    // 30.5. The expected ids are in the list's own order, by id.
    clock_->set(1000 + step.at);
    std::vector<std::string> left;
    for (const auto& [id, peer] : ssdp_->getDeviceList()) left.push_back(id);
    EXPECT_EQ(left, step.left) << step.at;
  }

  // A new announcement gives the peer its full max-age again, and it is new once more.
  hear(datagram(PacketTransfor::kAlive, "10.0.0.3", "alive"));
  EXPECT_EQ(events_->last(), "found alive");
  // An answer one second before the end replaces the remaining time with its own 180 seconds. The
  // peer is thus still listed 179 seconds later, and has expired after the 2 more seconds below.
  clock_->advance(899);
  hear(datagram(PacketTransfor::kAnswer, "10.0.0.3", "alive"));
  EXPECT_EQ(events_->last(), "updated alive");
  clock_->advance(179);
  EXPECT_EQ(peers(), 1u);

  // The table is rid of expired entries, and each is told as gone.
  clock_->advance(2);
  ssdp_->svr().pruneExpired();
  EXPECT_TRUE(events_->waitFor("gone alive"));
  EXPECT_TRUE(events_->waitFor("gone short"));
  EXPECT_EQ(peers(), 0u);
}

TEST_F(DiscoveryTest, FullTableMakesRoomFromPeersWhoseCardFailed) {
  for (size_t i = 0; i < QvSsdpServer::kMaxPeers; ++i) {
    hear(datagram(PacketTransfor::kAlive, floodAddress(i), "p" + std::to_string(i)));
    // One second between peers gives each its own last-heard time, p0 the oldest, which the choice
    // of whom to push out depends on.
    clock_->advance(1);
  }
  hear(datagram(PacketTransfor::kAlive, "10.0.0.4", "real"));
  EXPECT_EQ(events_->last(), "dropped peer table full");

  // Of the peers whose card failed, the one heard from longest ago goes first.
  ssdp_->svr().setCardFailed("p7", true);
  // Marked after p7 but heard before it, so p3 goes first: the order follows when the peers were
  // heard, not when their cards failed.
  ssdp_->svr().setCardFailed("p3", true);
  ssdp_->svr().setCardFailed("p9", true);
  ssdp_->svr().setCardFailed("p9", false);  // its card came after all
  hear(datagram(PacketTransfor::kAlive, "10.0.0.4", "real"));
  EXPECT_EQ(events_->last(), "found real");
  EXPECT_EQ(ssdp_->getDeviceList().count("p3"), 0u);
  hear(datagram(PacketTransfor::kAlive, "10.0.0.5", "second"));
  EXPECT_EQ(ssdp_->getDeviceList().count("p7"), 0u);
  // Both marked peers are gone and the mark on p9 was taken back, so nobody can be pushed out and
  // the newcomer is refused.
  hear(datagram(PacketTransfor::kAlive, "10.0.0.6", "third"));
  EXPECT_EQ(events_->last(), "dropped peer table full");
  EXPECT_EQ(peers(), QvSsdpServer::kMaxPeers);

  // A failed peer that announces itself again keeps its mark; one that comes back after it
  // went does not.
  ssdp_->svr().setCardFailed("p0", true);
  // Hearing p0 again refreshes its time, but it is the only marked peer, so it still makes way for
  // the next one.
  hear(datagram(PacketTransfor::kAlive, floodAddress(0), "p0"));
  hear(datagram(PacketTransfor::kAlive, "10.0.0.6", "third"));
  EXPECT_EQ(events_->last(), "found third");
  EXPECT_EQ(ssdp_->getDeviceList().count("p0"), 0u);

  // Expired entries make room before anyone is pushed out.
  clock_->advance(PacketTransfor::kAliveMaxAge - QvSsdpServer::kMaxPeers + 5);
  hear(datagram(PacketTransfor::kAlive, "10.0.0.7", "fourth"));
  EXPECT_EQ(events_->last(), "found fourth");
  // More than one entry had expired, so the table is below its limit even with the new peer in it.
  EXPECT_LT(peers(), QvSsdpServer::kMaxPeers);
}

// Started before its network: the card and the datagrams catch up with the address as soon
// as the network is there, while discovery runs, without a stop and a start.
TEST(DiscoveryNetworkChange, NetworkComingUpRefreshesTheCardAndAnnounces) {
  auto platform = std::make_shared<FakeDevicePlatform>();
  platform->addresses = {{"lo", "127.0.0.1", true, true, false}};
  Wire wire;
  QvSsdpInterface::Options options;
  options.platform = platform;
  options.send = wire.sender();
  options.startReceiver = false;
  auto ssdp = QvSsdpInterface::create(options);
  EXPECT_EQ(ssdp->getCurDevice()->mPeerId, "02000000000a");
  EXPECT_EQ(ssdp->getCurDevice()->mIp, "");
  ssdp->startDiscover();

  // Nothing changed: nothing is sent, the card stays.
  const auto card = ssdp->getCurDevice();
  wire.sent.clear();
  ssdp->networkStatusChanged();
  EXPECT_TRUE(wire.sent.empty());
  // Compares the card object itself, not its contents: an unchanged network does not build a new
  // card.
  EXPECT_EQ(ssdp->getCurDevice(), card);

  platform->addresses.push_back({"eth0", "10.0.0.2", true, false, false});
  ssdp->networkStatusChanged();
  EXPECT_EQ(ssdp->getCurDevice()->mIp, "10.0.0.2");
  EXPECT_EQ(ssdp->getCurDevice()->mPeerId, "02000000000a");
  EXPECT_EQ(card->mIp, "");  // a card handed out before is not changed under its holder
  // The new address is announced with the same full burst as a start.
  EXPECT_EQ(wire.kinds(),
            (std::vector<std::string>{"NOTIFY alive", "M-SEARCH discover", "NOTIFY alive",
                                      "M-SEARCH discover", "NOTIFY alive", "M-SEARCH discover"}));
  for (const Sent& s : wire.sent) {
    EXPECT_NE(s.text.find("LOCATION: http://10.0.0.2:2146/"), std::string::npos) << s.text;
  }
  EXPECT_EQ(cookieField(ssdp->cle().cookie().tw_ip), "10.0.0.2");
  EXPECT_EQ(ssdp->cle().controlMark, 1);  // still running

  // Stopped: the card follows the address, nothing is announced.
  ssdp->stopDiscover();
  wire.sent.clear();
  // Changes the address of the existing interface, so this is a move to another network address
  // rather than a network coming up.
  platform->addresses.back().ipv4 = "10.0.0.3";
  ssdp->networkStatusChanged();
  EXPECT_EQ(ssdp->getCurDevice()->mIp, "10.0.0.3");
  EXPECT_TRUE(wire.sent.empty());
}

TEST_F(DiscoveryTest, UpkeepRefreshesTheAnnouncementAndForgetsExpiredPeers) {
  ssdp_->maintain();  // stopped: nothing
  EXPECT_TRUE(wire_.sent.empty());
  ssdp_->startDiscover();
  hear(datagram(PacketTransfor::kAnswer, "10.0.0.3", "020000000003"));
  wire_.sent.clear();
  // One second short of the period, then 2 seconds more to pass it, which pins the refresh to
  // kRefreshSeconds within a second either way.
  clock_->advance(QvSsdpInterface::kRefreshSeconds - 1);
  ssdp_->maintain();
  EXPECT_TRUE(wire_.sent.empty());
  clock_->advance(2);
  ssdp_->maintain();
  EXPECT_EQ(wire_.kinds(), (std::vector<std::string>{"NOTIFY alive", "M-SEARCH discover"}));
  ssdp_->maintain();
  EXPECT_EQ(wire_.sent.size(), 2u);  // not again until the next period

  // Longer than the peer's whole lifetime since it was last heard, so the next upkeep must drop it
  // and report that.
  clock_->advance(PacketTransfor::kAnswerMaxAge);
  ssdp_->maintain();
  EXPECT_EQ(events_->last(), "gone 020000000003");
  ssdp_->stopDiscover();
  wire_.sent.clear();
  // Ten periods pass after the stop, and the upkeep must not bring the announcements back.
  clock_->advance(10 * QvSsdpInterface::kRefreshSeconds);
  ssdp_->maintain();
  EXPECT_TRUE(wire_.sent.empty());
}

TEST(PacketMaxAge, ReadFromTheCacheControlLine) {
  // An empty result means no usable max-age: no such header, no digits, or anything after them, as
  // in "12x". Zero is a valid value and differs from that. A number too large is held to 1 << 30
  // rather than overflowing; the peer table applies its own limit of an hour on top.
  struct Case {
    const char* text;
    std::optional<int> seconds;
  } cases[] = {
      {"NOTIFY * HTTP/1.1\r\nCACHE-CONTROL: max-age=900\r\n", 900},
      {"HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=180\r\n\r\n", 180},
      {"X\r\nCACHE-CONTROL: max-age=0\r\n", 0},
      {"X\r\nCACHE-CONTROL: max-age=99999999999999999999\r\n", 1 << 30},
      {"X\r\nCACHE-CONTROL: max-age=12x\r\n", std::nullopt},
      {"X\r\nCACHE-CONTROL: max-age=\r\n", std::nullopt},
      {"X\r\nCACHE-CONTROL: no-cache\r\n", std::nullopt},
      {"X\r\nNTS: byebye\r\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(PacketTransfor::maxAge(c.text), c.seconds) << c.text;
}

// The receive loop on a loopback socket that the test hands it: no multicast here.
class ReceiverLoop : public testing::Test {
 protected:
  // Stops the loop while the fixture is still whole, since the loop calls back into openLoopback
  // and the recorders. The server is null if a test never called make.
  void TearDown() override {
    if (server_) server_->shutdown();
  }
  // Stands in for the server's socket opener. Failed attempts are counted too, and the first
  // failuresLeft_ calls return -1 with an error text. The open descriptor is left to the server;
  // the fixture keeps only its port.
  int openLoopback(std::string* error) {
    std::lock_guard lock(mutex_);
    ++opens_;
    if (failuresLeft_ > 0) {
      --failuresLeft_;
      *error = "setsockopt: No such device";
      return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    // The port stays 0, so the system picks a free one and getsockname reads it back. Each open
    // can get another port, and port_ names the newest socket.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    return fd;
  }
  // The first `failures` opens fail. The retry interval runs in real time, as no clock is passed
  // in: 3600 puts it out of a test's reach, 0.01 makes it almost immediate.
  void make(int failures, double retrySeconds) {
    failuresLeft_ = failures;
    QvSsdpServer::Options options;
    options.open = [this](const std::string&, std::string* error) { return openLoopback(error); };
    options.send = wire_.sender();
    options.retrySeconds = retrySeconds;
    server_ = std::make_unique<QvSsdpServer>(options);
    // Set before start, so the first listening or not listening report cannot be missed.
    server_->setListener(events_);
  }
  void sendToLoop(const std::string& text) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    {
      std::lock_guard lock(mutex_);
      a.sin_port = htons(port_);
    }
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::close(fd);
  }
  int opens() {
    std::lock_guard lock(mutex_);
    return opens_;
  }

  std::mutex mutex_;
  int opens_ = 0;
  int failuresLeft_ = 0;
  uint16_t port_ = 0;
  Wire wire_;
  std::shared_ptr<Events> events_ = std::make_shared<Events>();
  // Declared last and so destroyed first, before the members its callbacks use.
  std::unique_ptr<QvSsdpServer> server_;
};

TEST_F(ReceiverLoop, FailedOpenIsRetriedOnANetworkChange) {
  make(1, 3600);  // the periodic retry is far away: only the network change can bring it back
  server_->start();
  // Waiting here makes sure the one planned failure is used up, so the network change meets a loop
  // that is waiting to retry.
  ASSERT_TRUE(events_->waitFor("not listening"));
  EXPECT_FALSE(server_->isListening());
  server_->networkChanged();
  ASSERT_TRUE(events_->waitFor("listening"));
  sendToLoop(datagram(PacketTransfor::kAlive, "10.0.0.3", "020000000003"));
  ASSERT_TRUE(events_->waitFor("found 020000000003"));
}

TEST_F(ReceiverLoop, FailedOpenIsRetriedPeriodically) {
  make(2, 0.01);
  server_->start();
  ASSERT_TRUE(events_->waitFor("listening"));
  // Two failed opens and the one that worked.
  EXPECT_EQ(opens(), 3);
}

TEST_F(ReceiverLoop, RebindDoesNotWaitForADatagramOnTheOldSocket) {
  make(0, 3600);
  server_->start();
  ASSERT_TRUE(events_->waitFor("listening"));
  const int before = opens();
  _COOKIE own{};
  setCookieField(own.peer_id, "02000000000a");
  // If the loop sat in a blocking read on the old socket, this call would not return, as nothing
  // is ever sent there.
  server_->initwithCookie(own);  // returns once the new socket is open
  EXPECT_EQ(opens(), before + 1);
  // Goes to the new socket's port, since the second open overwrote port_, and so shows that the
  // loop now reads from that socket.
  sendToLoop(datagram(PacketTransfor::kAlive, "10.0.0.3", "020000000003"));
  ASSERT_TRUE(events_->waitFor("found 020000000003"));
}

// A datagram longer than the buffer is not read as its first 1024 bytes; one that fills the
// buffer exactly is read whole.
TEST_F(ReceiverLoop, DatagramsLongerThanTheBufferAreDropped) {
  make(0, 3600);
  server_->start();
  ASSERT_TRUE(events_->waitFor("listening"));
  // Pads a valid datagram to an exact length. The header goes in before the final blank line, and
  // the filler goes 4 characters before the end, between "X-PAD: " and its line break. The length
  // must be at least that of the text with the empty header, or the unsigned subtraction wraps
  // around.
  auto padded = [](const std::string& id, size_t length) {
    std::string text = datagram(PacketTransfor::kAlive, "127.0.0.1", id);
    const std::string head = "X-PAD: \r\n";
    text.insert(text.size() - 2, head);
    text.insert(text.size() - 4, length - text.size(), 'a');
    return text;
  };
  // Checks the padding itself: the text must be exactly one byte over the buffer for the next step
  // to test the limit.
  ASSERT_EQ(padded("020000000003", 1025).size(), 1025u);
  sendToLoop(padded("020000000003", 1025));
  ASSERT_TRUE(events_->waitFor("dropped longer than 1024 bytes"));
  sendToLoop(padded("020000000004", PacketTransfor::kBufferSize));
  ASSERT_TRUE(events_->waitFor("found 020000000004"));
  EXPECT_EQ(server_->getDeviceList().count("020000000003"), 0u);
}

TEST_F(ReceiverLoop, NetworkChangeWhileListeningDoesNotRebind) {
  make(0, 3600);
  server_->start();
  ASSERT_TRUE(events_->waitFor("listening"));
  const int before = opens();
  server_->networkChanged();
  // networkChanged gives no sign of when it has been handled. This call does, and opens one socket
  // itself, so a rebind caused by the network change would show as before + 2.
  server_->initwithCookie(_COOKIE{});  // handled after the network change, in order
  EXPECT_EQ(opens(), before + 1);
}

}  // namespace
}  // namespace tw
