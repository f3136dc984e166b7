/*
 * Tests the BlueTooth stack below the interface: how peers are found, connected, identified and
 * dropped, and how commands and file messages are reported to its delegate. Two stacks usually
 * meet on an in-memory network while the test moves the clock; where the order of events matters,
 * states, packets or messages are fed in directly instead. The delegate records the numeric codes
 * it is given, and the tests compare these with the device list. The last tests use Device and
 * DevicesManager on their own, without a loop or network.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "peer/bluetooth/BlueTooth.h"
#include "peer/bluetooth/Device.h"
#include "peer/bluetooth/TCPacket.h"
#include "peer/testing/MemoryPeerSession.h"
#include "rt/RunLoop.h"

namespace tw {
namespace {

// Keeps command and file reports apart, so a test can tell which callback a message came through
// as well as its code.
struct Events : BlueToothDelegate {
  void BlueToothReceiveBuffer(int32_t state, std::string_view data,
                              const std::shared_ptr<Device>& device) override {
    // The view is copied into a string, because it need not stay valid once the callback returns.
    buffers.emplace_back(state, std::string(data));
    from.push_back(device->peerID);
  }
  void BlueToothReceiveFile(int32_t state, std::string_view data,
                            const std::shared_ptr<Device>& device) override {
    files.emplace_back(state, std::string(data));
    from.push_back(device->peerID);
  }
  // Despite its name this also hears ordinary changes of state, such as a peer becoming connected;
  // the text is ignored.
  void BlueToothStateRecievedError(int32_t state, const std::string&) override {
    states.push_back(state);
  }
  std::vector<std::pair<int32_t, std::string>> buffers, files;
  std::vector<int32_t> states;
  std::vector<std::string> from;
};

class BlueToothTest : public ::testing::Test {
 protected:
  // Makes a stack without starting it, so a test can set up the network or hold states before
  // discoverStart. The session id is its address on the network, and own is the id it announces.
  std::unique_ptr<BlueTooth> stack(const std::string& sessionId, const std::string& own,
                                   const std::string& name, Events* events) {
    auto bt = std::make_unique<BlueTooth>(
        own, name,
        [this, sessionId, name](const std::string& id) -> std::unique_ptr<PeerSession> {
          // Checks the id that the stack passes to its session factory. A mismatch fails the test
          // but still returns a session.
          EXPECT_EQ(id, "korvin_uid");
          return std::make_unique<MemoryPeerSession>(network, sessionId, name);
        },
        loop);
    bt->setDelegate(events);
    return bt;
  }
  // Steps of 0.05 seconds, with a last pass for work that falls due at the end; a wait therefore
  // ends very close to the time asked for, which the checks around a time limit rely on.
  void run(double seconds) {
    const double end = clock->now() + seconds;
    while (clock->now() < end) {
      loop->runPending();
      clock->advance(0.05);
    }
    loop->runPending();
  }
  // The cast holds because the factory in stack makes no other kind of session. The tests call
  // this after discoverStart.
  MemoryPeerSession* sessionOf(BlueTooth& bt) {
    return static_cast<MemoryPeerSession*>(bt.sessionManager().session());
  }

  std::shared_ptr<rt::ManualClock> clock = std::make_shared<rt::ManualClock>();
  std::shared_ptr<rt::RunLoop> loop = rt::RunLoop::create(clock);
  std::shared_ptr<MemoryPeerNetwork> network = std::make_shared<MemoryPeerNetwork>(loop);
  // They belong to the fixture and so outlive the stacks, which are locals of the tests and were
  // given plain pointers to them.
  Events ea, eb;
};

TEST_F(BlueToothTest, PeersConnectAndLearnEachOthersIdAfterThreeSeconds) {
  auto a = stack("s-a", "020000000001", "Alice", &ea);
  auto b = stack("s-b", "020000000002", "Bob", &eb);
  a->discoverStart();
  b->discoverStart();
  // The clock has not moved yet: finding a peer and asking it to connect take no simulated time.
  loop->runPending();
  EXPECT_EQ(sessionOf(*a)->disconnectTimeout(), 4.0);
  ASSERT_EQ(a->getDevicesInfo().size(), 1u);
  EXPECT_EQ(sessionOf(*a)->connectCount("s-b"), 1);
  run(0.5);
  ASSERT_EQ(a->getDevicesInfo().size(), 1u);
  // Keeps the device itself and not a copy of its fields, so the checks below see the id and name
  // appear in the same object.
  auto seenByA = a->getDevicesInfo()[0];
  EXPECT_EQ(seenByA->state, 1);
  EXPECT_FALSE(seenByA->PhysicalPeerID);
  // The checks at 0.5, 2.5 and 3.5 seconds close in on the moment of the announcement: connected
  // from the first, without an id at the second, identified at the third.
  run(2.0);
  EXPECT_FALSE(seenByA->PhysicalPeerID);
  run(1.0);
  EXPECT_EQ(seenByA->PhysicalPeerID, "020000000002");
  EXPECT_EQ(seenByA->deviceName, "Bob");
  EXPECT_EQ(b->getDevicesInfo()[0]->PhysicalPeerID, "020000000001");
  EXPECT_EQ(b->getDevicesInfo()[0]->deviceName, "Alice");
}

TEST_F(BlueToothTest, StatesThatArriveLateAndOutOfOrderStillConnectAndIdentify) {
  network->holdStates = true;
  auto a = stack("s-a", "020000000001", "Alice", &ea);
  auto b = stack("s-b", "020000000002", "Bob", &eb);
  a->discoverStart();
  b->discoverStart();
  // Each round releases what is held, newest first, a second later.
  for (int round = 0; round < 6; ++round) {
    // Taking the last held state first turns their order round. States caused by a release are
    // held too, and the inner loop goes on until none is left.
    run(1.0);
    while (!network->held().empty()) network->release(network->held().size() - 1);
  }
  network->holdStates = false;
  // The exchange of ids starts after connecting, so it needs its own three seconds once states
  // flow freely again.
  run(4.0);
  ASSERT_EQ(a->getDevicesInfo().size(), 1u);
  EXPECT_EQ(a->getDevicesInfo()[0]->state, 1);
  EXPECT_EQ(a->getDevicesInfo()[0]->PhysicalPeerID, "020000000002");
  EXPECT_EQ(b->getDevicesInfo()[0]->PhysicalPeerID, "020000000001");
  // Late and reversed states must not lead to a second connection attempt.
  EXPECT_EQ(sessionOf(*a)->connectCount("s-b"), 1);
}

TEST_F(BlueToothTest, PeerStatesDriveTheDeviceList) {
  // States from the network are held back, so the stack sees just those injected below.
  network->holdStates = true;
  auto a = stack("s-a", "020000000001", "Alice", &ea);
  a->discoverStart();
  auto* s = sessionOf(*a);
  // Reported twice, connected once; disconnected stays listed, unavailable goes.
  s->injectState("s-x", PeerSession::kPeerStateAvailable);
  s->injectState("s-x", PeerSession::kPeerStateConnecting);
  EXPECT_EQ(s->connectCount("s-x"), 1);
  ASSERT_EQ(a->getDevicesInfo().size(), 1u);
  // The device's state is 1 when connected and 0 otherwise, so a peer that is still connecting
  // counts as 0.
  EXPECT_EQ(a->getDevicesInfo()[0]->state, 0);
  s->injectState("s-x", PeerSession::kPeerStateConnected);
  EXPECT_EQ(a->getDevicesInfo()[0]->state, 1);
  s->injectState("s-x", PeerSession::kPeerStateDisconnected);
  ASSERT_EQ(a->getDevicesInfo().size(), 1u);
  EXPECT_EQ(a->getDevicesInfo()[0]->state, 0);
  s->injectState("s-x", PeerSession::kPeerStateConnected);
  EXPECT_EQ(a->getDevicesInfo()[0]->state, 1);
  s->injectState("s-x", PeerSession::kPeerStateUnavailable);
  EXPECT_TRUE(a->getDevicesInfo().empty());
  // A peer first seen connected (its available state lost or late) is listed all the same.
  s->injectState("s-y", PeerSession::kPeerStateConnected);
  s->injectState("s-y", PeerSession::kPeerStateAvailable);
  ASSERT_EQ(a->getDevicesInfo().size(), 1u);
  EXPECT_EQ(a->getDevicesInfo()[0]->state, 1);
  // The peer was already connected when its available state came, so no attempt to connect is
  // made.
  EXPECT_EQ(s->connectCount("s-y"), 0);
  // One code for each of the eight injected states, in order: available 1, connecting 1, connected
  // 0, disconnected 3, connected 0, unavailable 2, then connected 0 and available 1 for the second
  // peer. These are not the values of the device's own state, where 1 means connected.
  EXPECT_EQ(ea.states, (std::vector<int32_t>{1, 1, 0, 3, 0, 2, 0, 1}));
  a->discoverStop();
  EXPECT_TRUE(a->getDevicesInfo().empty());
}

TEST_F(BlueToothTest, StopEmptiesTheListAndStartFindsPeersAfresh) {
  auto a = stack("s-a", "020000000001", "Alice", &ea);
  auto b = stack("s-b", "020000000002", "Bob", &eb);
  a->discoverStart();
  b->discoverStart();
  run(4.0);
  ASSERT_EQ(a->getDevicesInfo().size(), 1u);
  a->discoverStop();
  EXPECT_TRUE(a->getDevicesInfo().empty());
  run(0.5);
  EXPECT_EQ(b->getDevicesInfo().size(), 0u);  // a went unavailable for b
  // The same stack is started again. The peer has to be found and identified anew, which takes the
  // full wait once more.
  a->discoverStart();
  run(4.0);
  ASSERT_EQ(a->getDevicesInfo().size(), 1u);
  EXPECT_EQ(a->getDevicesInfo()[0]->PhysicalPeerID, "020000000002");
}

TEST_F(BlueToothTest, AVanishedPeerIsDisconnectedAfterTheTimeOutAndItsMessagesDropped) {
  auto a = stack("s-a", "020000000001", "Alice", &ea);
  auto b = stack("s-b", "020000000002", "Bob", &eb);
  a->discoverStart();
  b->discoverStart();
  run(4.0);
  // Feeds in the announcement of a message whose data will not follow, so that one unfinished
  // message is waiting when the peer vanishes. The length of 4 is needed because the bytes begin
  // with a zero, at which a plain C string would end.
  sessionOf(*a)->injectUnit(
      TCPacket(9, 0, TCPacket::TCPacketFlagAnnounce, std::string("\x00\x10\x00\x00", 4))
          .encodeToData(),
      "s-b");
  EXPECT_EQ(a->dataHandler().session().incomingCount(), 1u);
  network->vanish("s-b");
  // 3.9 seconds and then 0.2 more put the two checks on either side of the four-second time-out.
  run(3.9);
  EXPECT_EQ(a->getDevicesInfo()[0]->state, 1);
  run(0.2);
  // The lost peer stays listed as not connected; what goes is the unfinished message counted
  // below.
  EXPECT_EQ(a->getDevicesInfo()[0]->state, 0);
  EXPECT_EQ(a->dataHandler().session().incomingCount(), 0u);
}

TEST_F(BlueToothTest, ASwitchedOffTransportListsNothing) {
  // Set before the stacks start, so neither of them finds the other at any point.
  network->switchedOff = true;
  auto a = stack("s-a", "020000000001", "Alice", &ea);
  auto b = stack("s-b", "020000000002", "Bob", &eb);
  a->discoverStart();
  b->discoverStart();
  run(4.0);
  EXPECT_TRUE(a->getDevicesInfo().empty());
}

TEST_F(BlueToothTest, CommandsAreAnsweredAndReported) {
  auto a = stack("s-a", "020000000001", "Alice", &ea);
  auto b = stack("s-b", "020000000002", "Bob", &eb);
  a->discoverStart();
  b->discoverStart();
  run(4.0);
  auto toB = a->getDevicesInfo()[0];
  a->sendBuffer("<xml/>", toB);
  run(0.2);
  ASSERT_EQ(eb.buffers.size(), 1u);
  // The delegate gets the text without the tag that was sent in front of it.
  EXPECT_EQ(eb.buffers[0], std::make_pair(int32_t{12}, std::string("<xml/>")));
  ASSERT_EQ(ea.buffers.size(), 1u);
  // The sender gets a report of its own without b's test code answering: the stack confirms a
  // command by itself.
  EXPECT_EQ(ea.buffers[0].first, 22);
  b->sendAcceptFileCommand(b->getDevicesInfo()[0]);
  b->sendRejectFileCommand(b->getDevicesInfo()[0]);
  run(0.2);
  ASSERT_EQ(ea.files.size(), 2u);
  // Both answers come through the file callback, 24 for accepting and 25 for refusing, in the
  // order they were sent.
  EXPECT_EQ(ea.files[0].first, 24);
  EXPECT_EQ(ea.files[1].first, 25);
}

TEST_F(BlueToothTest, MessagesFromUnlistedSendersOrTooShortAreDropped) {
  auto a = stack("s-a", "020000000001", "Alice", &ea);
  a->discoverStart();
  auto* s = sessionOf(*a);
  TCSession::IdSource none;
  auto deliver = [&](const std::string& message, const std::string& peer) {
    // Hands a message straight to the handler, as if its packets had already been put together, so
    // the sender can be one that no session knows.
    a->dataHandler().tcsessionRecievedData(a->dataHandler().session(), std::string(message), peer);
  };
  deliver("BUFF<x/>", "s-unknown");
  // Lists the sender, so that from here on messages are dropped for their content and not for
  // where they come from.
  s->injectState("s-x", PeerSession::kPeerStateConnected);
  // Shorter than the four characters of a tag; the next one is long enough but has an unknown tag.
  deliver("BUF", "s-x");
  deliver("WHAT is this", "s-x");
  EXPECT_TRUE(ea.buffers.empty());
  EXPECT_TRUE(ea.files.empty());
  // Identities that do not fit are ignored.
  deliver("PHPEnot-an-id", "s-x");
  deliver("NAME" + std::string(60, 'n'), "s-x");
  EXPECT_FALSE(a->getDevicesInfo()[0]->PhysicalPeerID);
  EXPECT_FALSE(a->getDevicesInfo()[0]->deviceName);
  // Just the last part of the path is kept, so the sender's folders have no say in where the file
  // goes. A bare name, as in the next message, stays as it is.
  deliver("FIPA/Users/x/Alumb/photo 1.jpg", "s-x");
  EXPECT_EQ(a->getDevicesInfo()[0]->receivePath, "photo 1.jpg");
  deliver("FIPAplain.txt", "s-x");
  EXPECT_EQ(a->getDevicesInfo()[0]->receivePath, "plain.txt");
}

TEST(DeviceTest, ReadsAFileIn128KiBChunks) {
  const auto path = std::filesystem::temp_directory_path() / "tw-device-chunks.bin";
  { std::ofstream(path, std::ios::binary) << std::string(300000, 'z'); }
  Device d(nullptr, "p");
  // Returns 0 when the file could be opened and 1 when it could not, as the missing file below
  // shows.
  EXPECT_EQ(d.devicePrepareSend(path.string()), 0);
  EXPECT_EQ(d.sendTotalLength, 300000);
  std::vector<size_t> sizes;
  while (auto chunk = d.getNextFileBuffer()) sizes.push_back(chunk->size());
  // 131072 + 131072 + 37856 = 300000: the last chunk holds just the rest and is not padded, and
  // the loop ends when no further chunk is returned.
  EXPECT_EQ(sizes, (std::vector<size_t>{131072, 131072, 37856}));
  EXPECT_EQ(d.sendOffset, 300000);
  EXPECT_EQ(d.devicePrepareSend((path.string() + ".missing")), 1);
  // After a failed prepare there is nothing to read, and the file opened before it is not
  // continued.
  EXPECT_FALSE(d.getNextFileBuffer());
  std::filesystem::remove(path);
}

TEST(DevicesManagerTest, ListsEachPeerOnceSortedByName) {
  DevicesManager m;
  auto make = [](const char* id, const char* name) {
    auto d = std::make_shared<Device>(nullptr, id);
    if (name) d->deviceName = name;
    return d;
  };
  m.addDevice(make("3", "Carol"));
  m.addDevice(make("1", "Alice"));
  // Same id as Alice: the device added first stays, and this one is ignored along with the null
  // pointer after it.
  m.addDevice(make("1", "Again"));
  m.addDevice(nullptr);
  m.addDevice(make("2", "Bob"));
  auto list = m.sortedDevices();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(*list[0]->deviceName, "Alice");
  EXPECT_EQ(*list[1]->deviceName, "Bob");
  EXPECT_EQ(m.deviceWithID("3")->deviceName, "Carol");
  // A different object with the same id, which shows that removal goes by id and not by pointer.
  m.removeDevice(make("1", nullptr));
  EXPECT_EQ(m.sortedDevices().size(), 2u);
  EXPECT_FALSE(m.deviceWithID("1"));
}

TEST(DevicesManagerTest, HoldsAtMostItsBound) {
  DevicesManager m;
  // Adds 40 devices more than fit, with different ids so that none is dropped as a duplicate.
  for (size_t i = 0; i < DevicesManager::kMaxDevices + 40; ++i) {
    m.addDevice(std::make_shared<Device>(nullptr, "s-" + std::to_string(i)));
  }
  EXPECT_EQ(m.sortedDevices().size(), DevicesManager::kMaxDevices);
  // Ids count from 0, so this is the first one past the bound. Its absence shows that a full list
  // turns newcomers away instead of dropping older devices.
  EXPECT_FALSE(m.deviceWithID("s-" + std::to_string(DevicesManager::kMaxDevices)));
}

}  // namespace
}  // namespace tw
