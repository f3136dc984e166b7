// Two engines in network namespaces with no address and no route between them: only the
// Bluetooth transport's rendezvous folder joins them. They list each other as Bluetooth peers,
// send a batch that the receiver accepts and one it refuses, and the receiver stops a file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "EngineFixture.h"

namespace tw {
namespace {

using testing_support::EngineFixture;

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

}  // namespace
}  // namespace tw
