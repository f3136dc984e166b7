/*
 * Checks how a message is cut into packets, announced, sent and put together again, with the tests
 * playing the far side. A sender first announces the length, waits for a ready answer with the
 * same id, and then sends blocks of up to 512 bytes addressed by their offset. The fixture joins a
 * session to a wire that records what it sends and a delegate that records what it reports, so a
 * test passes units in and compares what comes out. No loop or clock is involved: effects are
 * checked right after the call that causes them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "peer/bluetooth/RecordingPeerSession.h"
#include "peer/bluetooth/TCFile.h"
#include "peer/bluetooth/TCPacket.h"
#include "peer/bluetooth/TCSession.h"

namespace tw {
namespace {

// Four bytes, lowest first: 1000 is 0x3e8 and gives e8 03 00 00. An announce carries the message
// length in this form.
std::string le32(uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return s;
}

// Uses the packet class's own encoder, so the byte layout itself is checked separately against a
// literal in the first packet test.
std::string unit(uint32_t id, uint32_t address, uint8_t flag, std::string_view payload) {
  return TCPacket(id, address, flag, payload).encodeToData();
}

// Since 7 is odd, any 256 bytes in a row hold each byte value once, zero included, so code that
// stops at a zero byte or mistreats high ones is caught. The first bytes are 3, 10 and 17.
std::string message(size_t n) {
  std::string m(n, '\0');
  for (size_t i = 0; i < n; ++i) m[i] = static_cast<char>(i * 7 + 3);
  return m;
}

// Keeps received messages and refused senders in order, and merely counts starts and finishes.
struct Recorder : TCSessionDelegate {
  void tcsessionRecievedData(TCSession&, std::string&& data, const std::string& peer) override {
    received.emplace_back(peer, std::move(data));
  }
  void tcsessionCouldNotHandleDataFromPeer(TCSession&, const std::string& peer) override {
    notHandled.push_back(peer);
  }
  void tcsessionFinishedSendingData(TCSession&) override { ++finished; }
  void tcsessionStartGettingDataFromPeer(TCSession&, const std::string&) override { ++started; }
  std::vector<std::pair<std::string, std::string>> received;
  std::vector<std::string> notHandled;
  int finished = 0;
  int started = 0;
};

class TCSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session.setDelegate(&delegate);
    session.setSession(&wire);
  }
  // The next id to be handed out. A test reads it before sending to know the id in advance, or
  // uses nextId - 1 afterwards.
  uint32_t nextId = 0x11223344;
  test::RecordingPeerSession wire;
  Recorder delegate;
  // Declared last and so destroyed first, while the wire and the delegate it points to still
  // exist. The id source reads nextId through `this`.
  TCSession session{[this] { return nextId++; }};
};

TEST(TCPacketTest, EncodesTheHeaderLittleEndianAndDecodesItBack) {
  const std::string bytes = unit(0x04030201, 0x200, TCPacket::TCPacketFlagAnnounce, le32(1000));
  ASSERT_EQ(bytes.size(), 20u);
  // Four fields of four bytes: id, block address, payload length, then the flags with the used one
  // in the first byte. Address 0x200 shows as 00 02 00 00 and the length as 04 00 00 00.
  EXPECT_EQ(bytes.substr(0, 16),
            std::string("\x01\x02\x03\x04\x00\x02\x00\x00\x04\x00\x00\x00\x01\x00\x00\x00", 16));
  auto packet = TCPacket::initWithData(bytes);
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->uniqueID, 0x04030201u);
  EXPECT_EQ(packet->blockAddress, 0x200u);
  EXPECT_EQ(packet->packetFlags[0], TCPacket::TCPacketFlagAnnounce);
  EXPECT_EQ(packet->packetData, le32(1000));
}

TEST(TCPacketTest, RefusesShortUnitsAndWrongPayloadLengths) {
  // One byte less than the 16-byte header.
  EXPECT_FALSE(TCPacket::initWithData(std::string(15, '\0')));
  std::string claimsEight = unit(1, 0, 0, "1234");  // 20 bytes
  // Byte 8 is the low byte of the payload length: it now claims 8 where 4 bytes follow.
  claimsEight[8] = 8;
  EXPECT_FALSE(TCPacket::initWithData(claimsEight));
  std::string huge = unit(1, 0, 0, "");
  // Byte 11 is the top byte of the length, so the unit claims 0xff000000 payload bytes and carries
  // none.
  huge[11] = '\xff';
  EXPECT_FALSE(TCPacket::initWithData(huge));
  // A bare header with length 0 is valid, so 16 bytes is the smallest unit accepted.
  EXPECT_TRUE(TCPacket::initWithData(unit(1, 0, 0, "")));
}

// Blocks are listed by their start offsets. An exact multiple of 512 adds no empty block at the
// end, and 131076 is 256 * 512 + 4, hence 257.
TEST(TCFileTest, ListsOneBlockPerStarted512Bytes) {
  EXPECT_TRUE(TCFile::blocksWithDataLength(0).empty());
  EXPECT_EQ(TCFile::blocksWithDataLength(512), (std::vector<uint64_t>{0}));
  EXPECT_EQ(TCFile::blocksWithDataLength(513), (std::vector<uint64_t>{0, 512}));
  EXPECT_EQ(TCFile::blocksWithDataLength(131076).size(), 257u);
}

TEST_F(TCSessionTest, SendsAnnounceThenBlocksAfterTheReadyAnswer) {
  struct Case {
    size_t length;
    std::vector<size_t> blocks;
  };
  // A short last block, an exact fit and a last block of a single byte: 1000 is 512 + 488, and 513
  // is 512 + 1.
  for (const Case& c : {Case{1000, {512, 488}}, Case{512, {512}}, Case{513, {512, 1}}}) {
    wire.sent.clear();
    const uint32_t id = nextId;
    const std::string m = message(c.length);
    session.sendData(m, "peer-b");
    // Just the announce may go out before the other side is ready.
    ASSERT_EQ(wire.sent.size(), 1u);
    EXPECT_EQ(wire.sent[0],
              std::make_pair(std::string("peer-b"),
                             unit(id, 0, TCPacket::TCPacketFlagAnnounce, le32(c.length))));
    // The answer repeats the announced id. Its payload is "ok" padded with two spaces to four
    // bytes.
    session.receiveData(unit(id, 0, TCPacket::TCPacketFlagReady, "ok  "), "peer-b");
    ASSERT_EQ(wire.sent.size(), 1 + c.blocks.size()) << c.length;
    size_t offset = 0;
    for (size_t i = 0; i < c.blocks.size(); ++i) {
      // Blocks go out in rising order with flag 0, their address being the offset in the message:
      // 0 and then 512 for a length of 1000.
      EXPECT_EQ(wire.sent[1 + i].second,
                unit(id, offset, 0, std::string_view(m).substr(offset, c.blocks[i])));
      offset += c.blocks[i];
    }
    // Once its blocks are sent, the message no longer waits for an answer.
    EXPECT_EQ(session.waitingCount(), 0u);
  }
  EXPECT_EQ(delegate.finished, 3);
}

TEST_F(TCSessionTest, ReadyWithAnUnknownIdOrFromAnotherPeerSendsNothing) {
  session.sendData(message(10), "peer-b");
  const uint32_t id = nextId - 1;
  wire.sent.clear();
  // First the right peer with a wrong id, then the right id from a wrong peer. Both have to match,
  // or one peer could set off the sending of a message meant for another.
  session.receiveData(unit(id + 1, 0, TCPacket::TCPacketFlagReady, "ok  "), "peer-b");
  session.receiveData(unit(id, 0, TCPacket::TCPacketFlagReady, "ok  "), "peer-c");
  EXPECT_TRUE(wire.sent.empty());
  EXPECT_EQ(delegate.finished, 0);
  EXPECT_EQ(session.waitingCount(), 1u);
}

TEST_F(TCSessionTest, ReassemblesBlocksInAnyOrderAndDeliversOnce) {
  const std::string m = message(5000);
  session.receiveData(unit(7, 0, TCPacket::TCPacketFlagAnnounce, le32(m.size())), "peer-b");
  ASSERT_EQ(wire.sent.size(), 1u);
  EXPECT_EQ(wire.sent[0].second, unit(7, 0, TCPacket::TCPacketFlagReady, "ok  "));
  EXPECT_EQ(delegate.started, 1);
  std::vector<size_t> offsets;
  // Ten blocks, at 0 up to 4608; the last one holds 5000 - 4608 = 392 bytes.
  for (size_t o = 0; o < m.size(); o += 512) offsets.push_back(o);
  // A fixed seed keeps the order the same from run to run.
  std::shuffle(offsets.begin(), offsets.end(), std::mt19937(3));
  // The block that arrives first comes again as the third, while the message is still incomplete.
  // Counting it twice would end the message one block too early.
  offsets.insert(offsets.begin() + 2, offsets[0]);  // a block twice
  for (size_t o : offsets) {
    session.receiveData(unit(7, o, 0, std::string_view(m).substr(o, 512)), "peer-b");
  }
  // The message is gone after delivery, so these late blocks must neither start it anew nor
  // deliver it twice.
  for (size_t o : offsets) {  // and all of them again after delivery
    session.receiveData(unit(7, o, 0, std::string_view(m).substr(o, 512)), "peer-b");
  }
  ASSERT_EQ(delegate.received.size(), 1u);
  EXPECT_EQ(delegate.received[0], std::make_pair(std::string("peer-b"), m));
  EXPECT_EQ(session.incomingCount(), 0u);
}

TEST_F(TCSessionTest, KeepsMessagesApartByIdAndBySender) {
  // Id 1 is in use by two senders at once, so a message has to be looked up by sender and id
  // together.
  session.receiveData(unit(1, 0, TCPacket::TCPacketFlagAnnounce, le32(600)), "peer-b");
  session.receiveData(unit(2, 0, TCPacket::TCPacketFlagAnnounce, le32(4)), "peer-b");
  session.receiveData(unit(1, 0, TCPacket::TCPacketFlagAnnounce, le32(4)), "peer-c");
  // Another peer cannot write into peer-b's message of the same id.
  session.receiveData(unit(1, 0, 0, std::string(4, 'X')), "peer-c");
  // peer-c's message was complete with the four bytes before, so this block has nowhere to go. It
  // would fit peer-b's first block exactly, and the last check shows that none of it landed there.
  session.receiveData(unit(1, 0, 0, std::string(512, 'A')), "peer-c");
  session.receiveData(unit(2, 0, 0, "two!"), "peer-b");
  session.receiveData(unit(1, 0, 0, std::string(512, 'a')), "peer-b");
  session.receiveData(unit(1, 512, 0, std::string(88, 'b')), "peer-b");
  ASSERT_EQ(delegate.received.size(), 3u);
  // Messages are delivered in the order they become complete, not in the order they were
  // announced.
  EXPECT_EQ(delegate.received[0], std::make_pair(std::string("peer-c"), std::string(4, 'X')));
  EXPECT_EQ(delegate.received[1], std::make_pair(std::string("peer-b"), std::string("two!")));
  EXPECT_EQ(delegate.received[2],
            std::make_pair(std::string("peer-b"), std::string(512, 'a') + std::string(88, 'b')));
}

TEST_F(TCSessionTest, MalformedUnitsAreNotHandledAndChangeNothing) {
  session.receiveData(unit(1, 0, TCPacket::TCPacketFlagAnnounce, le32(600)), "peer-b");
  wire.sent.clear();
  std::string claimsEight = unit(1, 0, 0, "1234");
  claimsEight[8] = 8;
  session.receiveData(std::string(15, '\0'), "peer-b");
  session.receiveData(claimsEight, "peer-b");
  // Units that cannot be decoded are reported with their sender. They get no answer, and the
  // message announced before them stays open.
  EXPECT_EQ(delegate.notHandled, (std::vector<std::string>{"peer-b", "peer-b"}));
  EXPECT_TRUE(wire.sent.empty());
  EXPECT_EQ(session.incomingCount(), 1u);
}

TEST_F(TCSessionTest, BlocksOutsideTheMessageOrMisalignedAreDropped) {
  // A message of 600 bytes has exactly two valid blocks: 512 bytes at 0 and 88 bytes at 512.
  session.receiveData(unit(1, 0, TCPacket::TCPacketFlagAnnounce, le32(600)), "peer-b");
  // 512 + 89 is 601, one byte too many.
  session.receiveData(unit(1, 512, 0, std::string(89, 'x')), "peer-b");   // past the end
  session.receiveData(unit(1, 1024, 0, std::string(1, 'x')), "peer-b");   // outside
  // Ends on a block edge at 512 but does not start on one.
  session.receiveData(unit(1, 100, 0, std::string(412, 'x')), "peer-b");  // overlapping
  // A block that is not the last must be full, or the gap at byte 511 would go unnoticed.
  session.receiveData(unit(1, 0, 0, std::string(511, 'x')), "peer-b");    // short
  EXPECT_TRUE(delegate.received.empty());
  // The right blocks still complete the message, and the comparison shows that no 'x' was written
  // into it.
  session.receiveData(unit(1, 0, 0, std::string(512, 'a')), "peer-b");
  session.receiveData(unit(1, 512, 0, std::string(88, 'b')), "peer-b");
  ASSERT_EQ(delegate.received.size(), 1u);
  EXPECT_EQ(delegate.received[0].second, std::string(512, 'a') + std::string(88, 'b'));
}

TEST_F(TCSessionTest, BoundsWhatAPeerMayAnnounce) {
  // The largest value the field can hold, then one above the limit. Both are reported and leave
  // nothing open.
  session.receiveData(unit(1, 0, TCPacket::TCPacketFlagAnnounce, le32(0xffffffff)), "peer-b");
  session.receiveData(
      unit(2, 0, TCPacket::TCPacketFlagAnnounce, le32(TCSession::kMaxMessageLength + 1)), "peer-b");
  EXPECT_EQ(delegate.notHandled.size(), 2u);
  EXPECT_EQ(session.incomingCount(), 0u);
  // Two announces more than one peer may have open; the surplus ones are not kept.
  for (uint32_t id = 10; id < 10 + TCSession::kMaxMessagesPerPeer + 2; ++id) {
    session.receiveData(unit(id, 0, TCPacket::TCPacketFlagAnnounce, le32(1000)), "peer-b");
  }
  EXPECT_EQ(session.incomingCount(), TCSession::kMaxMessagesPerPeer);
  // The limit counts per sender, so a full peer-b does not keep peer-c out.
  session.receiveData(unit(99, 0, TCPacket::TCPacketFlagAnnounce, le32(1000)), "peer-c");
  EXPECT_EQ(session.incomingCount(), TCSession::kMaxMessagesPerPeer + 1);
  // Forgets the open messages of this sender; the one from peer-c remains.
  session.dropPeer("peer-b");
  EXPECT_EQ(session.incomingCount(), 1u);
}

TEST_F(TCSessionTest, MessagesTakeMemoryAsTheirBlocksArriveAndAllTogetherAreBounded) {
  // Announced at the largest length by many peers: nothing is held before their data.
  const auto length = static_cast<uint32_t>(TCSession::kMaxMessageLength);
  const size_t peers = 16;
  for (size_t p = 0; p < peers; ++p) {
    for (uint32_t id = 1; id <= TCSession::kMaxMessagesPerPeer; ++id) {
      session.receiveData(unit(id, 0, TCPacket::TCPacketFlagAnnounce, le32(length)),
                          "peer-" + std::to_string(p));
    }
  }
  EXPECT_EQ(session.incomingCount(), peers * TCSession::kMaxMessagesPerPeer);
  // An announce alone costs no block memory, however large the length it names.
  EXPECT_EQ(session.heldBytes(), 0u);
  // A first block costs what it holds; each message's last block would cost it all: beyond the
  // bound such messages are dropped, and what is held stays under it.
  session.receiveData(unit(1, 0, TCPacket::TCPacketFlagData, std::string(512, 'a')), "peer-0");
  EXPECT_EQ(session.heldBytes(), 512u);
  // Start of the last block. Taking 1 off first keeps an exact multiple inside the message: a
  // length of 1024 gives 1023 / 512 * 512 = 512, where 1024 / 512 * 512 would point past the end.
  const uint32_t last = (length - 1) / 512 * 512;
  const std::string tail(length - last, 'b');
  for (size_t p = 0; p < peers; ++p) {
    for (uint32_t id = 1; id <= TCSession::kMaxMessagesPerPeer; ++id) {
      session.receiveData(unit(id, last, TCPacket::TCPacketFlagData, tail),
                          "peer-" + std::to_string(p));
      // Checked after each unit and not just at the end, so that a short overrun in between is
      // caught too.
      EXPECT_LE(session.heldBytes(), TCSession::kMaxHeldBytes);
    }
  }
  EXPECT_FALSE(delegate.notHandled.empty());
  // Fewer messages are open than were announced. None can be complete, as their middle blocks were
  // not sent, so the missing ones were dropped.
  EXPECT_LT(session.incomingCount(), peers * TCSession::kMaxMessagesPerPeer);
  // What is dropped frees its memory: a message still whole after it arrives as it should.
  for (size_t p = 0; p < peers; ++p) session.dropPeer("peer-" + std::to_string(p));
  EXPECT_EQ(session.heldBytes(), 0u);
  const std::string m = message(2000);
  session.receiveData(unit(7, 0, TCPacket::TCPacketFlagAnnounce, le32(2000)), "peer-z");
  // Offsets 0, 512, 1024 and 1536; substr cuts the last block to the remaining 464 bytes.
  for (uint32_t at = 0; at < 2000; at += 512) {
    session.receiveData(unit(7, at, TCPacket::TCPacketFlagData, m.substr(at, 512)), "peer-z");
  }
  ASSERT_EQ(delegate.received.size(), 1u);
  EXPECT_EQ(delegate.received[0].second, m);
  // Delivery gives the memory back as well, not just dropping a peer.
  EXPECT_EQ(session.heldBytes(), 0u);
}

TEST_F(TCSessionTest, AnEmptyMessageIsDeliveredAtItsAnnounce) {
  // With no blocks to wait for, the announce already completes the message.
  session.receiveData(unit(5, 0, TCPacket::TCPacketFlagAnnounce, le32(0)), "peer-b");
  ASSERT_EQ(delegate.received.size(), 1u);
  EXPECT_EQ(delegate.received[0].second, "");
  EXPECT_EQ(session.incomingCount(), 0u);
}

TEST_F(TCSessionTest, TwoSessionsCarryALargeMessage) {
  test::RecordingPeerSession otherWire;
  Recorder otherDelegate;
  TCSession other;
  other.setDelegate(&otherDelegate);
  other.setSession(&otherWire);
  // 257 blocks, the last with 4 bytes.
  const std::string m = message(131076);
  session.sendData(m, "other");
  // Shuttle units between the two until both sides are quiet.
  while (!wire.sent.empty() || !otherWire.sent.empty()) {
    // Units are taken out as a batch, so what a session sends while handling them waits for a
    // later turn. The first pass carries the announce over and the ready answer back, and the
    // second carries the blocks.
    auto a = std::move(wire.sent);
    wire.sent.clear();
    for (auto& [p, u] : a) other.receiveData(u, "self");
    auto b = std::move(otherWire.sent);
    otherWire.sent.clear();
    // The sender name has to be the one given to sendData, since a ready answer from any other
    // peer is ignored.
    for (auto& [p, u] : b) session.receiveData(u, "other");
  }
  ASSERT_EQ(otherDelegate.received.size(), 1u);
  EXPECT_EQ(otherDelegate.received[0].second, m);
  EXPECT_EQ(delegate.finished, 1);
}

}  // namespace
}  // namespace tw
