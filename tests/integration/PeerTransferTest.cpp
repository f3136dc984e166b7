// Two engines in network namespaces of their own send files to each other: the receiver's
// prompt is answered through its driver, and the file lands whole in its category folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "EngineFixture.h"

namespace tw {
namespace {

using testing_support::EngineFixture;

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
