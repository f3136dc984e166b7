// Two engines in network namespaces with no address and no route between them: only the
// Bluetooth transport's rendezvous folder joins them. They list each other as Bluetooth peers,
// send a batch that the receiver accepts and one it refuses, and the receiver stops a file;
// answers given out of order and a stop while another request waits each reach their own;
// and two sessions of this process that claim one own id cannot fill each other's batch.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "EngineFixture.h"
#include "peer/bluetooth/BlueToothInterface.h"
#include "peer/bluetooth/RendezvousSession.h"
#include "peer/model/TpPeer.h"
#include "peer/task/ITpCommunicationListener.h"
#include "peer/xml/TpActionParser.h"
#include "rt/Thread.h"

namespace tw {
namespace {

using testing_support::EngineFixture;
using testing_support::TaskFile;

// Waits bound failures only; the folder transport gets longer ones than a link.
constexpr double kSettleSeconds = 60;

class BlueToothTransfers : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    if (IsSkipped()) return;
    const auto rendezvous = scratch() / "rendezvous";
    for (size_t i = 0; i < 2; ++i) {
      std::filesystem::create_directories(home(i));
      std::ofstream(home(i) / "settings.json")
          << "{\"bluetooth.rendezvous\": \"" << rendezvous.string() << "\"}";
      ASSERT_TRUE(start(i, "n" + std::to_string(i), {.args = {"--bluetooth"}, .connected = false}));
    }
  }

  bool listsAsBluetooth(size_t who, size_t other) {
    const std::string want = peer(other) + " - - 25 n" + std::to_string(other) + " type 2";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      auto listed = list(who);
      if (listed.size() == 1 && listed[0] == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }
  // Answers every prompt of `who` by its file names, `yes` for the names in `accept`; when
  // several are open at once, the newest first. Until `count` have been answered.
  bool answerNewestFirst(size_t who, const std::set<std::string>& accept, size_t count) {
    std::set<int> answered;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (answered.size() < count && std::chrono::steady_clock::now() < end) {
      std::map<int, std::string> open;
      auto collect = [&] {
        for (const auto& line : node(who).lines()) {
          std::istringstream in(line);
          std::string word, from, names;
          int n = 0;
          if (!(in >> word >> n >> from >> names) || word != "prompt" || answered.count(n))
            continue;
          open[n] = names;
        }
      };
      collect();
      if (open.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      // Time for a second request to show, when one is on its way.
      std::this_thread::sleep_for(std::chrono::seconds(1));
      collect();
      for (auto it = open.rbegin(); it != open.rend(); ++it) {
        const std::string reply = accept.count(it->second) ? "yes" : "no";
        if (ask(who, "answer " + std::to_string(it->first) + " " + reply, "ok answer") < 0) {
          return false;
        }
        answered.insert(it->first);
      }
    }
    return answered.size() == count;
  }
  static const TaskFile* named(const std::vector<TaskFile>& files, const std::string& name) {
    for (const auto& f : files) {
      if (f.name == name) return &f;
    }
    return nullptr;
  }
  static std::string pattern(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed) % 251);
    return s;
  }
};

TEST_F(BlueToothTransfers, SendRefuseAndStopOverTheRendezvousFolder) {
  ASSERT_TRUE(listsAsBluetooth(0, 1));
  ASSERT_TRUE(listsAsBluetooth(1, 0));

  const std::string photo = pattern(300000, 1), big = pattern(5 << 20, 2);
  const std::string a = outbox("a.jpg", photo), e = outbox("empty.txt", ""),
                    b = outbox("big.bin", big);
  ASSERT_GE(ask(0, "send " + peer(1) + " " + a + " " + e + " " + b, "ok send"), 0);
  ASSERT_GE(node(1).waitForPrefix("prompt 1 " + peer(0) + " a.jpg|empty.txt|big.bin"), 0);
  ASSERT_GE(ask(1, "answer 1 yes", "ok answer"), 0);
  auto received = settled(1, 0, 3, kSettleSeconds);
  ASSERT_EQ(received.size(), 3u);
  for (const auto& f : received) EXPECT_EQ(f.status, 1) << f.name;
  EXPECT_EQ(contents(received[0].local), photo);
  EXPECT_TRUE(std::filesystem::exists(received[1].local));
  EXPECT_EQ(contents(received[1].local), "");
  EXPECT_EQ(contents(received[2].local), big);
  auto sent = settled(0, 1, 3, kSettleSeconds);
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& f : sent) EXPECT_EQ(f.status, 1) << f.name;

  // Refused: the sender's file fails as refused.
  const std::string note = outbox("note.txt", "refused");
  ASSERT_GE(ask(0, "send " + peer(1) + " " + note, "ok send"), 0);
  ASSERT_GE(node(1).waitForPrefix("prompt 2 " + peer(0) + " note.txt"), 0);
  ASSERT_GE(ask(1, "answer 2 no", "ok answer"), 0);
  sent = settled(0, 1, 4, kSettleSeconds);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[3].status, 2);
  EXPECT_EQ(sent[3].error, 1);

  // The receiver stops a large file under way: both sides fail it and nothing is left under
  // its name.
  const std::string huge = outbox("huge.bin", pattern(size_t{96} << 20, 3));
  ASSERT_GE(ask(0, "send " + peer(1) + " " + huge, "ok send"), 0);
  ASSERT_GE(node(1).waitForPrefix("prompt 3 " + peer(0) + " huge.bin"), 0);
  ASSERT_GE(ask(1, "answer 3 yes", "ok answer"), 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    auto files = task(1, 0);
    if (files.size() == 4 && files[3].progress > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GE(ask(1, "stopfile " + peer(0) + " 3", "ok stopfile"), 0);
  received = settled(1, 0, 4, kSettleSeconds);
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[3].status, 2);
  EXPECT_FALSE(std::filesystem::exists(received[3].local));
  sent = settled(0, 1, 5, kSettleSeconds);
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[4].status, 2);

  EXPECT_TRUE(node(0).quit());
  EXPECT_EQ(savedHistory(home(0)), (std::vector<std::string>{"a.jpg 1", "empty.txt 1", "big.bin 1",
                                                             "note.txt 2", "huge.bin 2"}));
  EXPECT_TRUE(node(1).quit());
  EXPECT_EQ(savedHistory(home(1)),
            (std::vector<std::string>{"a.jpg 1", "empty.txt 1", "big.bin 1", "huge.bin 2"}));
}

TEST_F(BlueToothTransfers, AnswersAndStopsReachTheirOwnRequestOrFile) {
  ASSERT_TRUE(listsAsBluetooth(0, 1));
  ASSERT_TRUE(listsAsBluetooth(1, 0));

  // Two requests at once, answered newest first when both are open: two no, one yes.
  const std::string one = outbox("one.jpg", pattern(4000, 4)), two = outbox("two.jpg", "two");
  ASSERT_GE(ask(0, "send " + peer(1) + " " + one, "ok send"), 0);
  ASSERT_GE(ask(0, "send " + peer(1) + " " + two, "ok send"), 0);
  ASSERT_TRUE(answerNewestFirst(1, {"one.jpg"}, 2));
  auto sent = settled(0, 1, 2, kSettleSeconds);
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_TRUE(named(sent, "one.jpg") && named(sent, "two.jpg"));
  EXPECT_EQ(named(sent, "one.jpg")->status, 1);
  EXPECT_EQ(named(sent, "two.jpg")->status, 2);
  auto received = settled(1, 0, 1, kSettleSeconds);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].status, 1);
  EXPECT_EQ(contents(received[0].local), pattern(4000, 4));

  // The receiver stops a large file while another request of the sender waits for its
  // answer: the file fails on both sides at once, and the request gets the answer given later.
  const std::string huge = outbox("huge.bin", pattern(size_t{640} << 20, 6));
  const std::string note = outbox("note.txt", "note");
  ASSERT_GE(ask(0, "send " + peer(1) + " " + huge, "ok send"), 0);
  ASSERT_GE(node(1).waitForPrefix("prompt 3 " + peer(0) + " huge.bin"), 0);
  ASSERT_GE(ask(1, "answer 3 yes", "ok answer"), 0);
  ASSERT_GE(ask(0, "send " + peer(1) + " " + note, "ok send"), 0);
  ASSERT_GE(node(1).waitForPrefix("prompt 4 " + peer(0) + " note.txt"), 0);
  ASSERT_GE(ask(1, "stopfile " + peer(0) + " 1", "ok stopfile"), 0);
  // Failed while the other request is still open.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const TaskFile* stopped = nullptr;
  while (std::chrono::steady_clock::now() < until) {
    sent = task(0, 1);
    stopped = named(sent, "huge.bin");
    if (stopped && (stopped->status == 1 || stopped->status == 2)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status, 2);
  EXPECT_LT(stopped->progress, int64_t{640} << 20);
  ASSERT_TRUE(named(sent, "note.txt"));
  EXPECT_EQ(named(sent, "note.txt")->status, 16);  // awaiting its reply
  ASSERT_GE(ask(1, "answer 4 yes", "ok answer"), 0);
  sent = settled(0, 1, 4, kSettleSeconds);
  ASSERT_EQ(sent.size(), 4u);
  ASSERT_TRUE(named(sent, "note.txt"));
  EXPECT_EQ(named(sent, "note.txt")->status, 1);
  received = settled(1, 0, 3, kSettleSeconds);
  ASSERT_EQ(received.size(), 3u);
  ASSERT_TRUE(named(received, "huge.bin") && named(received, "note.txt"));
  EXPECT_EQ(named(received, "huge.bin")->status, 2);
  EXPECT_EQ(named(received, "note.txt")->status, 1);
  std::filesystem::remove(huge);
}

// Two sessions of this process on the rendezvous folder, both claiming one own id: the first
// asks for a batch, which the engine's user accepts; the second sends the file. It is refused
// and nothing lands.
TEST_F(BlueToothTransfers, ASecondSessionWithTheSameIdCannotFillAnAcceptedBatch) {
  ASSERT_TRUE(listsAsBluetooth(1, 0));
  const std::string claimed = "02000000ee01";
  rt::Thread thread("attackers");
  thread.start();
  auto loop = thread.loop();
  const auto rendezvous = scratch() / "rendezvous";
  auto make = [&](const std::string& name) {
    BlueToothInterface::Config c;
    c.ownPeerId = claimed;
    c.ownName = name;
    c.loop = loop;
    c.sessions = [=](const std::string& id) -> std::unique_ptr<PeerSession> {
      RendezvousSession::Options o;
      o.root = rendezvous;
      o.sessionId = id;
      o.displayName = name;
      o.loop = loop;
      return std::make_unique<RendezvousSession>(o);
    };
    return BlueToothInterface::create(c);
  };
  auto onLoop = [&](auto fn) {
    std::promise<decltype(fn())> done;
    loop->post([&] { done.set_value(fn()); });
    return done.get_future().get();
  };
  auto asker = onLoop([&] { return make("asker"); });
  onLoop([&] { return asker->startDiscover(), true; });
  const auto target = std::make_shared<TpPeer>();
  target->mPeerId = peer(1);
  target->setDeviceType(TpDevice::TpDeviceTypeBluetooth);
  auto lists = [&](const std::shared_ptr<BlueToothInterface>& bt) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      if (onLoop([&] { return bt->getDeviceList().count(peer(1)) == 1; })) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };
  ASSERT_TRUE(lists(asker));
  const std::string body = "not yours";
  const auto request = TpActionParser::xmlSendFileFromFilePaths({"hijack.txt"}, {body.size()});
  ASSERT_TRUE(request);
  ASSERT_TRUE(onLoop([&] {
    return asker->sendCommitWithData(*request, "/", target, {},
                                     std::weak_ptr<ITpCommunicationListener>());
  }));
  ASSERT_GE(node(1).waitForPrefix("prompt 1 " + claimed + " hijack.txt"), 0);
  ASSERT_GE(ask(1, "answer 1 yes", "ok answer"), 0);

  auto filler = onLoop([&] { return make("filler"); });
  onLoop([&] { return filler->startDiscover(), true; });
  ASSERT_TRUE(lists(filler));
  const std::string file = outbox("hijack.txt", body);
  ASSERT_TRUE(onLoop([&] {
    return filler->sendFileWithPath(file, target, {}, std::weak_ptr<ITpCommunicationListener>());
  }));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const size_t from = node(1).lineCount();
  ASSERT_GE(ask(1, "task " + claimed, "end"), 0);
  const auto lines = node(1).lines();
  bool listed = false;
  for (size_t i = from; i < lines.size(); ++i) {
    std::istringstream in(lines[i]);
    std::string word, name, local;
    int index = 0, type = 0, status = 0, error = 0;
    int64_t progress = 0, size = 0;
    if (!(in >> word >> index >> type >> status >> error >> progress >> size >> name) ||
        word != "file" || name != "hijack.txt") {
      continue;
    }
    listed = true;
    std::getline(in >> std::ws, local);
    EXPECT_NE(status, 1) << lines[i];
    EXPECT_EQ(progress, 0) << lines[i];
    if (!local.empty() && std::filesystem::exists(local)) {
      EXPECT_NE(contents(local), body);
    }
  }
  EXPECT_TRUE(listed);
  onLoop([&] {
    asker->stopDiscover();
    filler->stopDiscover();
    asker.reset();
    filler.reset();
    return true;
  });
}

}  // namespace
}  // namespace tw
