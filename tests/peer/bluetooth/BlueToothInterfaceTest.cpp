/*
 * Runs BlueToothInterface nodes against one another, or against a peer driven by hand, over an
 * in-memory network and a clock that the tests move themselves. A test makes its nodes, lets
 * enough simulated time pass for them to connect and exchange ids, sends a command or file, and
 * then compares the texts that the recording watchers and listeners gathered. The nodes share the
 * fixture's loop and clock, so nothing happens between them until run or runPending is called.
 * Receivers are steered through fields of the watcher, which decide whether a file is refused or
 * stopped, and commands are answered through the connections it keeps.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "peer/action/ITpConnection.h"
#include "peer/bluetooth/BlueToothInterface.h"
#include "peer/bluetooth/Device.h"
#include "peer/bluetooth/TCSession.h"
#include "peer/model/TpPeer.h"
#include "peer/task/ITpCommunicationListener.h"
#include "peer/task/TpFile.h"
#include "peer/testing/MemoryPeerSession.h"
#include "peer/transfer/ITpCommandWatcherListener.h"
#include "peer/transfer/ITpTransferWatcherListener.h"
#include "rt/RunLoop.h"

namespace tw {
namespace {

// Receiving side of a node. It notes what arrives as short texts, so that one comparison checks
// both the order and the content, and its return values steer the file transfer.
struct Watcher : ITpCommandWatcherListener, ITpTransferWatcherListener {
  void onRequestCommand(const std::string& data, const std::map<std::string, std::string>& header,
                        const std::shared_ptr<ITpConnection>& connection) override {
    commands.push_back(data);
    // map::at throws when the key is absent, so a command that arrives without a Cookie header
    // makes the test fail here.
    cookies.push_back(header.at("Cookie"));
    // Kept so that a test can answer later, and in another order than the commands came in.
    connections.push_back(connection);
  }
  int32_t onFileRequest(const std::string& path, const std::shared_ptr<TpDevice>& device,
                        const std::string& opener, const std::string& from) override {
    events.push_back("request " + path + " " + device->getPeerId().value_or("") + " " +
                     std::to_string(device->getDeviceType()) + " [" + from + "]");
    openers.push_back(opener);
    // Zero lets the file come; another value refuses it before its first chunk.
    return refuseRequest;
  }
  int32_t onFileData(std::string_view data, const std::string& path,
                     const std::shared_ptr<TpDevice>&, const std::string&) override {
    // Notes the size alone, which keeps the expected lists readable; the bytes themselves are
    // gathered in received.
    events.push_back("data " + path + " " + std::to_string(data.size()));
    received += data;
    // The count goes up before the comparison, so chunks are numbered from 1: with stopAtChunk at
    // 2 the second chunk is still recorded and then answered with 400. The default of -1 matches
    // no chunk.
    return ++chunks == stopAtChunk ? 400 : 0;
  }
  int32_t onFileComplete(const std::string& path, const std::shared_ptr<TpDevice>&,
                         const std::string&) override {
    events.push_back("complete " + path);
    return 0;
  }
  void onFileAborted(const std::string&) override { events.push_back("aborted"); }

  std::vector<std::string> commands, cookies, events, openers;
  std::vector<std::shared_ptr<ITpConnection>> connections;
  std::string received;
  int32_t refuseRequest = 0;
  int chunks = 0;
  int stopAtChunk = -1;
};

// Sending side of a transfer or command. Its three callbacks write into one list, so a test can
// also see that a response came before the completion.
struct Listener : ITpCommunicationListener {
  void onResponse(int32_t status, const rt::HttpConnection::Headers& header) override {
    // A response without a Cookie leaves the text ending in a space after the status.
    events.push_back("response " + std::to_string(status) + " " +
                     header.get("Cookie").value_or(""));
  }
  void onSent(int64_t bytes, int64_t all, int64_t total) override {
    events.push_back("sent " + std::to_string(bytes) + " " + std::to_string(all) + " " +
                     std::to_string(total));
  }
  void onComplete(int32_t code) override { events.push_back("complete " + std::to_string(code)); }
  std::vector<std::string> events;
};

// A peer that speaks the commands by hand: it says only what the test makes it say and keeps
// every message it hears.
struct RawPeer : PeerSession::Delegate, TCSessionDelegate {
  // Both delegates are set before the session becomes available, because other peers may find it
  // and talk to it from then on.
  RawPeer(std::shared_ptr<MemoryPeerNetwork> network, const std::string& id)
      : session(std::make_unique<MemoryPeerSession>(std::move(network), id, "Raw")) {
    session->setDelegate(this);
    tc.setDelegate(this);
    tc.setSession(session.get());
    session->setAvailable(true);
  }
  void sessionPeerDidChangeState(PeerSession&, const std::string&,
                                 PeerSession::PeerState) override {}
  void sessionDidReceiveConnectionRequest(PeerSession& s, const std::string& peer) override {
    // Accepting every request lets a node connect to this peer without any help from the test.
    s.acceptConnectionFromPeer(peer);
  }
  void sessionConnectionWithPeerFailed(PeerSession&, const std::string&,
                                       const std::string&) override {}
  void sessionDidFail(PeerSession&, int, const std::string&) override {}
  void tcsessionRecievedData(TCSession&, std::string&& data, const std::string&) override {
    // File data is cut down to its tag, so contents don't clutter the list; other messages are
    // kept whole.
    heard.push_back(data.substr(0, 4) == "FILE" ? "FILE" : data);
  }
  // The receiver is addressed by its session name, such as s-b, and not by the own id it
  // announces.
  void say(const std::string& message, const std::string& to) { tc.sendData(message, to); }

  // Declared before tc, which was handed a raw pointer to it: members are destroyed in reverse
  // order, so tc goes first and the pointer stays valid for as long as tc lives.
  std::unique_ptr<MemoryPeerSession> session;
  TCSession tc;
  std::vector<std::string> heard;
};

class BlueToothInterfaceTest : public ::testing::Test {
 protected:
  struct Node {
    std::shared_ptr<BlueToothInterface> bt;
    std::shared_ptr<Watcher> watcher = std::make_shared<Watcher>();
  };
  // Builds a node and starts it at once. The session argument is its address on the memory
  // network, while id is the own id that other nodes list it under; tests use the first to make a
  // peer vanish and the second to send to it.
  Node make(const std::string& session, const std::string& id, const std::string& name) {
    BlueToothInterface::Config c;
    c.ownPeerId = id;
    c.ownName = name;
    c.loop = loop;
    // The network is read through this when the factory runs, not when it is made, so a test that
    // replaces the network must do so before it makes its nodes.
    c.sessions = [this, session, name](const std::string&) -> std::unique_ptr<PeerSession> {
      return std::make_unique<MemoryPeerSession>(network, session, name);
    };
    Node n;
    n.bt = BlueToothInterface::create(c);
    n.bt->setCommandWatcher(n.watcher);
    n.bt->setTransferWatcher(n.watcher);
    n.bt->startDiscover();
    return n;
  }
  // Moves simulated time forward in steps of 0.05 seconds and runs whatever is due at each step,
  // so run(4.0) takes about 80 rounds and no real waiting. The last runPending picks up work that
  // fell due on the final step.
  void run(double seconds) {
    const double end = clock->now() + seconds;
    while (clock->now() < end) {
      loop->runPending();
      clock->advance(0.05);
    }
    loop->runPending();
  }
  // Holds just the own id and the device type, which is enough to address a node; the peer need
  // not come from getDeviceList.
  static std::shared_ptr<TpPeer> peer(const std::string& id) {
    auto p = std::make_shared<TpPeer>();
    p->mPeerId = id;
    p->setDeviceType(TpDevice::TpDeviceTypeBluetooth);
    return p;
  }

  // The order of these three fields matters: the loop is built from the clock and the network from
  // the loop, and members are initialised in the order they are declared.
  std::shared_ptr<rt::ManualClock> clock = std::make_shared<rt::ManualClock>();
  std::shared_ptr<rt::RunLoop> loop = rt::RunLoop::create(clock);
  std::shared_ptr<MemoryPeerNetwork> network = std::make_shared<MemoryPeerNetwork>(loop);
  const std::string idA = "020000000001", idB = "020000000002", idC = "020000000003";
};

TEST_F(BlueToothInterfaceTest, ListsConnectedPeersOnceTheyHaveSaidWhoTheyAre) {
  auto a = make("s-a", idA, "Alice");
  auto b = make("s-b", idB, "张三");
  run(1.0);
  // After one second the nodes may be connected, but they have not yet exchanged ids, and a peer
  // without an id is not listed.
  EXPECT_TRUE(a.bt->getDeviceList().empty());
  run(3.0);
  auto list = a.bt->getDeviceList();
  ASSERT_EQ(list.size(), 1u);
  // The list is keyed by the own id, not by the session name s-b.
  const auto& p = list.at(idB);
  EXPECT_EQ(p->mDeviceName, "张三");
  EXPECT_EQ(p->mProductId, 25);
  EXPECT_EQ(p->getDeviceType(), TpDevice::TpDeviceTypeBluetooth);
  // A Bluetooth peer has no network address, so this field stays unset.
  EXPECT_FALSE(p->mIp);
}

TEST_F(BlueToothInterfaceTest, ACommandIsAnsweredToThePeerThatAskedOnly) {
  auto a = make("s-a", idA, "Alice");
  auto b = make("s-b", idB, "Bob");
  auto c = make("s-c", idC, "张三");
  run(4.0);
  auto la = std::make_shared<Listener>(), lc = std::make_shared<Listener>();
  EXPECT_TRUE(a.bt->sendCommitWithData(std::string("<a/>"), "/cmd", peer(idB), {}, la));
  run(0.3);
  EXPECT_TRUE(c.bt->sendCommitWithData(std::string("<c/>"), "/cmd", peer(idB), {}, lc));
  run(0.3);
  ASSERT_EQ(b.watcher->commands, (std::vector<std::string>{"<a/>", "<c/>"}));
  // The cookie names the asker by its own id and carries its device name in encoded form, which
  // keeps a name outside ASCII intact.
  EXPECT_EQ(b.watcher->cookies[1], "peer_id=" + idC + ";device_name=5byg5LiJ");
  // Answered after the other peer spoke: the answer still goes to the first asker.
  EXPECT_TRUE(b.watcher->connections[0]->responseToConntectionWithCode(200, std::string("body")));
  // A connection takes one answer. The second call returns false, and the list compared below
  // shows that nothing of it reached the asker.
  EXPECT_FALSE(b.watcher->connections[0]->responseToConntectionWithCode(400, std::nullopt));
  run(0.3);
  EXPECT_EQ(la->events, (std::vector<std::string>{
                            "response 200 peer_id=" + idB + ";device_name=Qm9i", "complete 0"}));
  EXPECT_TRUE(lc->events.empty());
  // A code other than 200 is a refusal: every command gets its one answer.
  b.watcher->connections[1]->responseToConntectionWithCode(404, std::nullopt);
  run(0.3);
  // The 404 given above arrives as 400. The closing code is still 0, since it tells that the
  // exchange ended properly and not that the command was accepted.
  EXPECT_EQ(lc->events, (std::vector<std::string>{
                            "response 400 peer_id=" + idB + ";device_name=Qm9i", "complete 0"}));
  // No node holds this id, so the call reports failure straight away instead of waiting for such a
  // peer to turn up.
  EXPECT_FALSE(a.bt->sendCommitWithData(std::string("<x/>"), "/cmd", peer("020000000099"), {}, la));
}

TEST_F(BlueToothInterfaceTest, AFileGoesInChunksEachAfterTheAnswerToTheOneBefore) {
  auto a = make("s-a", idA, "Alice");
  auto b = make("s-b", idB, "Bob");
  run(4.0);
  // The stream that writes this file is a temporary that ends with its own statement, so the data
  // is flushed and closed before the transfer opens the path.
  const auto path = std::filesystem::temp_directory_path() / "tw-bt-300000.bin";
  std::string bytes(300000, '\0');
  // Varying bytes, so that a shifted or damaged chunk would show in the comparison with received.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31);
  { std::ofstream(path, std::ios::binary) << bytes; }
  auto file = TpFile::initWithLocalPath(path.string(), bytes.size(), "photo 1.jpg");
  auto la = std::make_shared<Listener>();
  ASSERT_TRUE(a.bt->sendFile(file, peer(idB), la));
  run(1.0);
  // 300000 bytes make two chunks of 131072 and a rest of 37856. The name given to TpFile is what
  // arrives, with a slash in front, and not the name of the file on disk.
  EXPECT_EQ(b.watcher->events,
            (std::vector<std::string>{"request /photo 1.jpg " + idA + " 2 []",
                                      "data /photo 1.jpg 131072", "data /photo 1.jpg 131072",
                                      "data /photo 1.jpg 37856", "complete /photo 1.jpg"}));
  EXPECT_EQ(b.watcher->received, bytes);
  // Three chunks give three reports, whose figures are those of the chunk read last. The first
  // already says 262144, which is two chunks, and after the final chunk there is nothing left to
  // read, so the last two reports are equal.
  EXPECT_EQ(la->events,
            (std::vector<std::string>{"sent 131072 262144 300000", "sent 37856 300000 300000",
                                      "sent 37856 300000 300000", "complete 0"}));
  std::filesystem::remove(path);
}

TEST_F(BlueToothInterfaceTest, AStopOnEitherSideEndsTheFileWithoutItsRest) {
  auto a = make("s-a", idA, "Alice");
  auto b = make("s-b", idB, "Bob");
  run(4.0);
  const auto path = std::filesystem::temp_directory_path() / "tw-bt-stop.bin";
  { std::ofstream(path, std::ios::binary) << std::string(1000000, 'x'); }
  // At 131072 bytes a chunk this file would need eight, so a stop at the second leaves most of it
  // unsent.
  auto file = TpFile::initWithLocalPath(path.string(), 1000000, "big.bin");

  // The receiver refuses the second chunk: the sender hears the stop and sends no more.
  b.watcher->stopAtChunk = 2;
  auto la = std::make_shared<Listener>();
  ASSERT_TRUE(a.bt->sendFile(file, peer(idB), la));
  run(1.0);
  EXPECT_EQ(b.watcher->chunks, 2);
  ASSERT_FALSE(la->events.empty());
  EXPECT_EQ(la->events.back(), "complete 400");

  // The sender stops: its listener hears nothing more and the receiver never completes.
  b.watcher->events.clear();
  // The counter runs on across transfers, so it must go back to zero before the second file.
  b.watcher->chunks = 0;
  b.watcher->stopAtChunk = -1;
  auto lb = std::make_shared<Listener>();
  auto transfer = a.bt->sendFile(file, peer(idB), lb);
  ASSERT_TRUE(transfer);
  // Cancelled before the loop has run again, yet the receiver still gets one chunk: that one was
  // already on its way when sendFile returned.
  transfer->cancel();
  run(1.0);
  EXPECT_TRUE(lb->events.empty());
  EXPECT_EQ(b.watcher->chunks, 1);
  EXPECT_EQ(b.watcher->events.back(), "complete /big.bin");  // short: the engine fails it by size
  std::filesystem::remove(path);
}

TEST_F(BlueToothInterfaceTest, APeerThatGoesAwayEndsWhatWaitedOnIt) {
  auto a = make("s-a", idA, "Alice");
  auto b = make("s-b", idB, "Bob");
  run(4.0);
  auto command = std::make_shared<Listener>();
  ASSERT_TRUE(a.bt->sendCommitWithData(std::string("<a/>"), "/cmd", peer(idB), {}, command));
  run(0.3);
  ASSERT_EQ(b.watcher->commands.size(), 1u);
  // The peer drops off the network without saying goodbye, so the sender has to notice the loss by
  // itself; the five seconds that follow leave room for that.
  network->vanish("s-b");
  run(5.0);
  // The lone entry is a completion with -1: no response is made up for a command whose peer went
  // away.
  EXPECT_EQ(command->events, (std::vector<std::string>{"complete -1"}));
  EXPECT_TRUE(a.bt->getDeviceList().empty());
}

TEST_F(BlueToothInterfaceTest, ARefusedFileNameIsNotWritten) {
  auto a = make("s-a", idA, "Alice");
  auto b = make("s-b", idB, "Bob");
  run(4.0);
  b.watcher->refuseRequest = 25604;
  const auto path = std::filesystem::temp_directory_path() / "tw-bt-refused.bin";
  { std::ofstream(path, std::ios::binary) << std::string(1000, 'x'); }
  auto la = std::make_shared<Listener>();
  ASSERT_TRUE(a.bt->sendFileWithPath(path.string(), peer(idB), {}, la));
  run(1.0);
  // The one event is the request itself: no data was offered to the watcher and no completion
  // followed.
  EXPECT_EQ(b.watcher->events.size(), 1u);
  // The sender learns that the file was refused, but as the general 400 and not as the number the
  // watcher returned.
  EXPECT_EQ(la->events.back(), "complete 400");
  std::filesystem::remove(path);
}

TEST_F(BlueToothInterfaceTest, CommandsToOnePeerGoOneAtATimeEachWithItsOwnAnswer) {
  auto a = make("s-a", idA, "Alice");
  auto b = make("s-b", idB, "Bob");
  run(4.0);
  auto one = std::make_shared<Listener>(), two = std::make_shared<Listener>();
  ASSERT_TRUE(a.bt->sendCommitWithData(std::string("<one/>"), "/cmd", peer(idB), {}, one));
  ASSERT_TRUE(a.bt->sendCommitWithData(std::string("<two/>"), "/cmd", peer(idB), {}, two));
  run(0.5);
  // The second waits for the first one's answer: no answer can be taken for the other's.
  ASSERT_EQ(b.watcher->commands, (std::vector<std::string>{"<one/>"}));
  b.watcher->connections[0]->responseToConntectionWithCode(200, std::nullopt);
  run(0.5);
  EXPECT_EQ(one->events.front(), "response 200 peer_id=" + idB + ";device_name=Qm9i");
  EXPECT_TRUE(two->events.empty());
  // The second command leaves once the first has its answer, with no further call by the test.
  ASSERT_EQ(b.watcher->commands, (std::vector<std::string>{"<one/>", "<two/>"}));
  b.watcher->connections[1]->responseToConntectionWithCode(400, std::nullopt);
  run(0.5);
  EXPECT_EQ(two->events, (std::vector<std::string>{
                             "response 400 peer_id=" + idB + ";device_name=Qm9i", "complete 0"}));
  // Still one response and one completion, so the answer to the second command was not credited to
  // the first as well.
  EXPECT_EQ(one->events.size(), 2u);
}

// A file under way and a command waiting for its answer, both to one peer: the receiver stops
// the file, refuses the command, or both, in either order; each side gets its own outcome.
TEST_F(BlueToothInterfaceTest, AStopAndAnAnswerWhileBothWaitEachReachTheirOwn) {
  const auto path = std::filesystem::temp_directory_path() / "tw-bt-both.bin";
  const std::string bytes(1000000, 'z');
  { std::ofstream(path, std::ios::binary) << bytes; }
  // One row of the table. The expected endings are compared with what the two listeners heard, so
  // a mix-up between file and command shows up as a wrong code on one of them.
  struct Case {
    const char* name;
    bool stopFile;
    int answer;        // the command's answer code, given after the file's stop when stopping
    const char* file;  // how the sender's file ends
    const char* command;
  };
  // The codes are chosen so that a swap is noticed: in the first row the file must end with 400
  // while the command still gets its 200, and in the last row the refusal must not stop the file.
  const Case cases[] = {
      {"stopped, then accepted", true, 200, "complete 400", "response 200"},
      {"stopped, then refused", true, 400, "complete 400", "response 400"},
      {"refused while the file goes on", false, 400, "complete 0", "response 400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new network for each case, set before the nodes are made because their session factories
    // look it up, so that sessions of an earlier case cannot be met again.
    network = std::make_shared<MemoryPeerNetwork>(loop);
    auto a = make("s-a", idA, "Alice");
    auto b = make("s-b", idB, "Bob");
    run(4.0);
    auto fileListener = std::make_shared<Listener>(), command = std::make_shared<Listener>();
    // The command goes first and stays unanswered, so it is waiting for its answer throughout the
    // file transfer below.
    ASSERT_TRUE(a.bt->sendCommitWithData(std::string("<ask/>"), "/cmd", peer(idB), {}, command));
    run(0.2);
    ASSERT_EQ(b.watcher->commands.size(), 1u);
    if (c.stopFile) b.watcher->stopAtChunk = 3;
    auto file = TpFile::initWithLocalPath(path.string(), bytes.size(), "both.bin");
    ASSERT_TRUE(a.bt->sendFile(file, peer(idB), fileListener));
    if (!c.stopFile) {
      // Runs what is due without moving the clock, so the file is under way, and not merely
      // requested, when the command is refused.
      loop->runPending();
      b.watcher->connections[0]->responseToConntectionWithCode(c.answer, std::nullopt);
    }
    run(1.0);
    if (c.stopFile) {
      EXPECT_EQ(b.watcher->chunks, 3);
      ASSERT_FALSE(fileListener->events.empty());
      EXPECT_EQ(fileListener->events.back(), c.file);
      EXPECT_TRUE(command->events.empty());  // still waiting for its own answer
      b.watcher->connections[0]->responseToConntectionWithCode(c.answer, std::nullopt);
      run(0.5);
    } else {
      EXPECT_EQ(b.watcher->received.size(), bytes.size());
      ASSERT_FALSE(fileListener->events.empty());
      EXPECT_EQ(fileListener->events.back(), c.file);
    }
    ASSERT_EQ(command->events.size(), 2u);
    // The first 12 characters are the word response, a space and the three-digit code; the cookie
    // after them is left out.
    EXPECT_EQ(command->events[0].substr(0, 12), c.command);
    b.bt->stopDiscover();
    a.bt->stopDiscover();
  }
  std::filesystem::remove(path);
}

TEST_F(BlueToothInterfaceTest, ACommandBeforeTheSenderSaidWhoItIsIsRefusedAndPairingHolds) {
  auto b = make("s-b", idB, "Bob");
  RawPeer x(network, "s-x");
  run(1.0);
  // This peer has not announced an own id yet, so the receiver has nobody to name as the asker.
  x.say("BUFF<early/>", "s-b");
  run(0.5);
  EXPECT_TRUE(b.watcher->commands.empty());
  // The refusal comes without the watcher being asked. The exact comparison works because b has
  // not announced itself this early.
  EXPECT_EQ(x.heard, (std::vector<std::string>{"REFI", "SUBF"}));
  // Both messages go out together: the id has to be taken in first for the command after it to be
  // accepted.
  x.say("PHPE020000000009", "s-b");
  x.say("BUFF<late/>", "s-b");
  run(0.5);
  ASSERT_EQ(b.watcher->commands, (std::vector<std::string>{"<late/>"}));
  b.watcher->connections[0]->responseToConntectionWithCode(200, std::nullopt);
  run(0.5);
  // An answer of 200 reaches the wire as ACFI, where the refusal above was REFI. Only 2.5 seconds
  // have passed, so no announcement by b comes after it.
  EXPECT_EQ(x.heard.back(), "ACFI");
}

// A second session that claims an own id already held, or this device's own id, gets no say
// under it: it is not listed, and its files are refused before anything is written.
TEST_F(BlueToothInterfaceTest, AnOwnIdClaimedASecondTimeIsNotTakenOver) {
  struct Case {
    const char* name;
    bool firstHolds;  // a first session holds the id, or the id is the receiver's own
  };
  for (const Case c : {Case{"held by another session", true}, Case{"the receiver's own", false}}) {
    SCOPED_TRACE(c.name);
    network = std::make_shared<MemoryPeerNetwork>(loop);
    auto b = make("s-b", idB, "Bob");
    RawPeer first(network, "s-11"), second(network, "s-12");
    run(1.0);
    // With firstHolds the id belongs to the first session; otherwise it is b's own, and the first
    // session claims nothing.
    const std::string claimed = c.firstHolds ? idA : idB;
    if (c.firstHolds) first.say("PHPE" + claimed, "s-b");
    // Lets the first claim be taken in before the second one is sent, so it is clear which came
    // first.
    run(0.2);
    second.say("PHPE" + claimed, "s-b");
    // A whole file is pushed through without waiting for answers, so the refusal must hold for the
    // data and the end as well as for the request.
    second.say("FIPA/x/hijack.txt", "s-b");
    second.say("FILEbytes", "s-b");
    second.say("COFI", "s-b");
    run(0.5);
    EXPECT_TRUE(b.watcher->events.empty());
    EXPECT_EQ(second.heard.back(), "REFI");
    auto list = b.bt->getDeviceList();
    // In the first case the list keeps its rightful holder. In the second neither session has an
    // accepted id, so it is empty.
    EXPECT_EQ(list.size(), c.firstHolds ? 1u : 0u);
    EXPECT_EQ(list.count(idB), 0u);
  }
}

TEST_F(BlueToothInterfaceTest, ADeviceWithoutAnIdNeverAnnouncesOne) {
  auto b = make("s-b", "", "Bob");
  RawPeer x(network, "s-x");
  // Long enough for a node that has an id to have announced it.
  run(5.0);
  for (const auto& m : x.heard) EXPECT_NE(m.substr(0, 4), "PHPE") << m;
  x.say("PHPE020000000009", "s-b");
  run(0.5);
  // The name is still announced without an id, and the other side's announcement draws no reply,
  // so the name stays the last message heard.
  EXPECT_EQ(x.heard.back(), "NAMEBob");
}

TEST_F(BlueToothInterfaceTest, TheDeviceListIsASnapshotThatAnyThreadMayRead) {
  auto a = make("s-a", idA, "Alice");
  std::atomic<bool> done{false};
  std::atomic<size_t> seen{0};
  // The thread uses locals of this test by reference and must be joined before they go. Hence no
  // ASSERT between here and the join: it would return early and destroy a running thread, which
  // ends the program.
  std::thread reader([&] {
    while (!done) {
      // The returned list lives until the loop over it ends, while the main thread keeps adding
      // and removing the peer.
      for (const auto& [id, p] : a.bt->getDeviceList()) {
        if (p->mDeviceName && !p->mDeviceName->empty()) ++seen;
      }
    }
  });
  // Each round lets the peer be listed for a moment, then stops it and waits until it is gone, so
  // the list changes many times under the reader.
  for (int round = 0; round < 20; ++round) {
    auto b = make("s-b", idB, "Bob " + std::to_string(round));
    run(3.5);
    b.bt->stopDiscover();
    run(5.0);
  }
  // Simulated rounds pass quickly, and the reader may have missed them all. This last peer stays
  // listed so that it has something to find.
  auto last = make("s-b", idB, "Bob");
  run(3.5);
  // A wait in real time, unlike run: up to 5000 sleeps of a millisecond, ended as soon as the
  // reader has seen a name.
  for (int i = 0; i < 5000 && seen == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Must be set before the join, or the reader would loop on and the join would not return.
  done = true;
  reader.join();
  EXPECT_GT(seen.load(), 0u);
}

}  // namespace
}  // namespace tw
