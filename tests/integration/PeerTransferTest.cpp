// Two engines in network namespaces of their own send files to each other: the receiver's
// prompt is answered through its driver, and the file lands whole in its category folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EngineFixture.h"

namespace tw {
namespace {

using testing_support::EngineFixture;
using testing_support::NetLab;

class PeerTransfers : public EngineFixture {
 protected:
  void SetUp() override { startNodes({{}, {}}); }
  // One node per entry, started with these options besides its nick name; each finds the
  // others before the test goes on.
  void startNodes(const std::vector<std::vector<std::string>>& options) {
    EngineFixture::SetUp();
    if (IsSkipped()) return;
    for (size_t i = 0; i < options.size(); ++i) {
      ASSERT_TRUE(start(i, "n" + std::to_string(i), {.args = options[i]}));
    }
    ASSERT_TRUE(allFound(options.size()));
  }
};

TEST_F(PeerTransfers, AcceptedFilesArriveWholeAndARefusedBatchFails) {
  std::string photo(400000, '\0');
  for (size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<char>(i * 31 % 251);
  const std::string a = outbox("a.jpg", photo), b = outbox("b.txt", "a note");

  ASSERT_GE(ask(0, "send " + peer(1) + " " + a + " " + b, "ok send"), 0);
  ASSERT_GE(node(1).waitForPrefix("prompt 1 " + peer(0) + " a.jpg|b.txt"), 0);
  // Listing the peer to pick it made the sender's registry fetch its card once.
  EXPECT_GE(node(1).waitForPrefix("asked " + peer(0)), 0);
  ASSERT_GE(ask(1, "answer 1 yes", "ok answer"), 0);

  auto received = settled(1, 0, 2);
  ASSERT_EQ(received.size(), 2u);
  for (const auto& f : received) {
    EXPECT_EQ(f.type, 2) << f.name;
    EXPECT_EQ(f.status, 1) << f.name;
  }
  EXPECT_EQ(received[0].name, "a.jpg");
  EXPECT_EQ(received[0].size, photo.size());
  EXPECT_NE(received[0].local.find("/image/a.jpg"), std::string::npos);
  EXPECT_EQ(contents(received[0].local), photo);
  EXPECT_NE(received[1].local.find("/txt/b.txt"), std::string::npos);
  EXPECT_EQ(contents(received[1].local), "a note");
  auto sent = settled(0, 1, 2);
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& f : sent) EXPECT_EQ(f.status, 1) << f.name;

  // The same name again, refused this time: the sender's file fails as refused and the first
  // copy stays as it was.
  ASSERT_GE(ask(0, "send " + peer(1) + " " + a, "ok send"), 0);
  ASSERT_GE(node(1).waitForPrefix("prompt 2 " + peer(0) + " a.jpg"), 0);
  ASSERT_GE(ask(1, "answer 2 no", "ok answer"), 0);
  sent = settled(0, 1, 3);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].status, 2);
  EXPECT_EQ(sent[2].error, 1);
  EXPECT_EQ(task(1, 0).size(), 2u);
  EXPECT_EQ(contents(received[0].local), photo);
}

// Only files the sender can read are announced, named by the paths it was given; a name may
// hold blanks.
TEST_F(PeerTransfers, OnlyFilesTheSenderHasAreAnnounced) {
  const std::string photo = outbox("my photo.jpg", "a photo with a blank in its name");
  const std::string missing = (scratch() / "outbox" / "gone.jpg").string();
  const std::string folder = (scratch() / "outbox" / "album").string();
  std::filesystem::create_directories(folder);

  const size_t from = node(0).lineCount();
  ASSERT_GE(ask(0, "send " + peer(1) + " \"" + photo + "\" " + missing + " " + folder, "ok send"),
            0);
  const auto said = node(0).lines();
  const std::vector<std::string> refused(said.begin() + static_cast<long>(from), said.end());
  EXPECT_NE(std::find(refused.begin(), refused.end(), "refused " + missing), refused.end());
  EXPECT_NE(std::find(refused.begin(), refused.end(), "refused " + folder), refused.end());
  const std::string prompt = "prompt 1 " + peer(0) + " my photo.jpg";
  ASSERT_GE(node(1).waitFor([&](const std::string& l) { return l == prompt; }), 0)
      << "one file asked about, by its whole name";
  ASSERT_GE(ask(1, "answer 1 yes", "ok answer"), 0);
  auto received = settled(1, 0, 1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].status, 1);
  EXPECT_EQ(received[0].name, "my photo.jpg");
  EXPECT_NE(received[0].local.find("/image/my photo.jpg"), std::string::npos);
  EXPECT_EQ(contents(received[0].local), "a photo with a blank in its name");
  EXPECT_EQ(settled(0, 1, 1).at(0).status, 1);

  // Nothing the sender has: the peer is not asked at all.
  ASSERT_GE(ask(0, "send " + peer(1) + " " + missing, "error send"), 0);
  const std::string note = outbox("note.txt", "a note");
  ASSERT_GE(ask(0, "send " + peer(1) + " " + note, "ok send"), 0);
  ASSERT_GE(node(1).waitForPrefix("prompt "), 0);
  for (const auto& line : node(1).lines()) {
    if (line.rfind("prompt ", 0) == 0) {
      EXPECT_TRUE(line == prompt || line.rfind("prompt 2 ", 0) == 0) << line;
    }
  }
}

// The receiver goes off the network mid-batch (frozen, then its link down): the file in flight
// fails when its silence runs out, the next finds the peer unreachable, and the rest of the
// batch fails with it at once instead of each after its own attempt.
TEST_F(PeerTransfers, APeerGoneMidBatchFailsTheRestOfTheBatchTogether) {
  constexpr int kFiles = 6;
  std::string command = "send " + peer(1);
  const std::string bytes(2 << 20, 'x');
  for (int i = 0; i < kFiles; ++i) command += " " + outbox("f" + std::to_string(i) + ".bin", bytes);
  ASSERT_GE(ask(0, command, "ok send"), 0);
  ASSERT_GE(node(1).waitForPrefix("prompt 1 "), 0);
  ASSERT_GE(ask(1, "answer 1 yes", "ok answer"), 0);
  ASSERT_EQ(::kill(node(1).pid(), SIGSTOP), 0);
  ASSERT_EQ(NetLab::run("ip -n " + net(1).ns + " link set " + net(1).link + " down"), 0);

  struct Counts {
    int files = 0, done = 0, failed = 0, unfinished = 0;
  } counts;
  std::vector<std::string> seen;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(150);
  while (std::chrono::steady_clock::now() < end) {
    const int at = ask(0, "count " + peer(1), "count ");
    ASSERT_GE(at, 0);
    const std::string line = node(0).lines()[static_cast<size_t>(at)];
    std::istringstream in(line.substr(6));
    in >> counts.files >> counts.done >> counts.failed >> counts.unfinished;
    if (seen.empty() || seen.back() != line) seen.push_back(line);
    if (counts.unfinished == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(node(1).pid(), SIGCONT);
  ASSERT_EQ(counts.unfinished, 0) << testing::PrintToString(seen);
  EXPECT_GE(counts.failed, 2) << "the receiver was frozen before the batch was through";
  // Once a second file has failed, none is left waiting: the rest went with it.
  for (const auto& line : seen) {
    std::istringstream in(line.substr(6));
    Counts c;
    in >> c.files >> c.done >> c.failed >> c.unfinished;
    EXPECT_FALSE(c.failed >= 2 && c.unfinished > 0) << line;
  }
  for (const auto& f : task(0, 1)) {
    if (f.status == 2) {
      EXPECT_EQ(f.error, 4) << f.name;
    }
  }
}

// Node 0 sends node 1 a batch of 10,000 files that all bear one name; node 1 accepts whatever
// comes. Node 2 is an honest peer of node 1.
class SameNameAttack : public PeerTransfers {
 protected:
  void SetUp() override { startNodes({{}, {"--accept", "always"}, {}}); }
};

TEST_F(SameNameAttack, OtherPeersAreAnsweredWhileTheBatchIsNamed) {
  const std::string decoy = outbox("a.jpg", "x");
  std::string command = "send " + peer(1);
  for (int i = 0; i < 10000; ++i) command += " " + decoy;
  ASSERT_GE(ask(0, command, "ok send"), 0);
  ASSERT_GE(node(1).waitForPrefix("accepted " + peer(0)), 0);

  // Meanwhile: node 2's card request and its own small batch.
  ASSERT_GE(ask(2, "card " + net(1).ip, "card " + peer(1)), 0);
  const std::string note = outbox("note.txt", "from node 2");
  ASSERT_GE(ask(2, "send " + peer(1) + " " + note, "ok send"), 0);
  auto sent = settled(2, 1, 1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].status, 1);
  auto received = settled(1, 2, 1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(contents(received[0].local), "from node 2");

  // Every file of the batch got a name of its own.
  auto batch = task(1, 0);
  ASSERT_EQ(batch.size(), 10000u);
  EXPECT_NE(batch[0].local.find("/image/a.jpg"), std::string::npos);
  EXPECT_NE(batch[9999].local.find("/image/a(9999).jpg"), std::string::npos);
}

TEST_F(PeerTransfers, QuitAndTheEndOfInputSaveTheHistory) {
  const std::string a = outbox("a.jpg", "photo"), b = outbox("b.txt", "note");
  ASSERT_GE(ask(0, "send " + peer(1) + " " + a, "ok send"), 0);
  ASSERT_GE(node(1).waitForPrefix("prompt 1 "), 0);
  ASSERT_GE(ask(1, "answer 1 yes", "ok answer"), 0);
  ASSERT_EQ(settled(0, 1, 1).at(0).status, 1);
  ASSERT_EQ(settled(1, 0, 1).at(0).status, 1);
  // A second batch still waits on its answer when the sender ends: it is saved as failed.
  ASSERT_GE(ask(0, "send " + peer(1) + " " + b, "ok send"), 0);
  ASSERT_GE(node(1).waitForPrefix("prompt 2 "), 0);

  EXPECT_TRUE(node(0).quit());
  EXPECT_EQ(savedHistory(home(0)), (std::vector<std::string>{"a.jpg 1", "b.txt 2"}));
  EXPECT_TRUE(node(1).endInput());
  EXPECT_EQ(savedHistory(home(1)), (std::vector<std::string>{"a.jpg 1"}));
}

}  // namespace
}  // namespace tw
