// Two engines in network namespaces with no address and no route between them: only the
// Bluetooth transport's rendezvous folder joins them. They list each other as Bluetooth peers,
// send a batch that the receiver accepts and one it refuses, and the receiver stops a file.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "NetLab.h"
#include "NodeProcess.h"

namespace tw {
namespace {

using testing_support::NetLab;
using testing_support::NodeProcess;

struct BtFile {
  int type = 0, status = 0, error = 0;
  uint64_t progress = 0, size = 0;
  std::string name, local;
};

class BlueToothTransfers : public testing::Test {
 protected:
  void SetUp() override {
    if (auto why = NetLab::unavailable()) GTEST_SKIP() << *why;
    lab_ = std::make_unique<NetLab>();
    homes_ =
        std::filesystem::temp_directory_path() / ("tw-bluetooth-nodes-" + std::to_string(getpid()));
    std::filesystem::remove_all(homes_);
    const auto rendezvous = homes_ / "rendezvous";
    for (size_t i = 0; i < 2; ++i) {
      std::string error;
      ASSERT_TRUE(lab_->addNode(&error, false)) << error;
      const auto& n = lab_->nodes()[i];
      const auto home = homes_ / ("node" + std::to_string(i));
      std::filesystem::create_directories(home);
      std::ofstream(home / "settings.json")
          << "{\"bluetooth.rendezvous\": \"" << rendezvous.string() << "\"}";
      nodes_.push_back(std::make_unique<NodeProcess>(
          n.ns, home.string(), n.link,
          std::vector<std::string>{"--nick", "n" + std::to_string(i), "--bluetooth"}));
      ASSERT_GE(nodes_[i]->waitForPrefix("ready " + n.peerId), 0);
    }
  }
  void TearDown() override {
    nodes_.clear();
    lab_.reset();
    std::error_code ec;
    std::filesystem::remove_all(homes_, ec);
  }

  const std::string& peer(size_t i) const { return lab_->nodes()[i].peerId; }
  int ask(size_t who, const std::string& command, const std::string& prefix) {
    const size_t from = nodes_[who]->lineCount();
    nodes_[who]->send(command);
    return nodes_[who]->waitForPrefix(prefix, from);
  }
  // The "peer" lines of one list command.
  std::vector<std::string> list(size_t who) {
    const size_t from = nodes_[who]->lineCount();
    nodes_[who]->send("list");
    const int end = nodes_[who]->waitFor([](const std::string& l) { return l == "end"; }, from);
    std::vector<std::string> peers;
    const auto lines = nodes_[who]->lines();
    for (size_t i = from; end >= 0 && i < static_cast<size_t>(end); ++i) {
      if (lines[i].rfind("peer ", 0) == 0) peers.push_back(lines[i].substr(5));
    }
    return peers;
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
  std::vector<BtFile> task(size_t who, size_t of) {
    const size_t from = nodes_[who]->lineCount();
    nodes_[who]->send("task " + peer(of));
    const int end = nodes_[who]->waitFor([](const std::string& l) { return l == "end"; }, from);
    std::vector<BtFile> files;
    const auto lines = nodes_[who]->lines();
    for (size_t i = from; end >= 0 && i < static_cast<size_t>(end); ++i) {
      if (lines[i].rfind("file ", 0) != 0) continue;
      std::istringstream in(lines[i].substr(5));
      BtFile f;
      int index;
      in >> index >> f.type >> f.status >> f.error >> f.progress >> f.size >> f.name >> f.local;
      files.push_back(f);
    }
    return files;
  }
  std::vector<BtFile> settled(size_t who, size_t of, size_t count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      auto files = task(who, of);
      bool done = files.size() == count;
      for (const auto& f : files) done = done && f.status <= 3;
      if (done || std::chrono::steady_clock::now() > end) return files;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  std::string outbox(const std::string& name, const std::string& bytes) {
    const auto path = homes_ / "outbox" / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static std::string pattern(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed) % 251);
    return s;
  }
  // "<name> <status>" of each file the engine saved in its history, in order.
  static std::vector<std::string> savedHistory(const std::filesystem::path& home) {
    std::vector<std::string> rows;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(home, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().filename() != "Spider.db") continue;
      sqlite3* db = nullptr;
      if (sqlite3_open_v2(it->path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT mCloudPath, mStatus FROM TaskFileTable ORDER BY ID", -1,
                               &statement, nullptr) == SQLITE_OK) {
          while (sqlite3_step(statement) == SQLITE_ROW) {
            const auto* name = sqlite3_column_text(statement, 0);
            rows.push_back(std::string(name ? reinterpret_cast<const char*>(name) : "") + " " +
                           std::to_string(sqlite3_column_int(statement, 1)));
          }
        }
        sqlite3_finalize(statement);
      }
      sqlite3_close(db);
    }
    return rows;
  }

  std::unique_ptr<NetLab> lab_;
  std::filesystem::path homes_;
  std::vector<std::unique_ptr<NodeProcess>> nodes_;
};

TEST_F(BlueToothTransfers, SendRefuseAndStopOverTheRendezvousFolder) {
  ASSERT_TRUE(listsAsBluetooth(0, 1));
  ASSERT_TRUE(listsAsBluetooth(1, 0));

  const std::string photo = pattern(300000, 1), big = pattern(5 << 20, 2);
  const std::string a = outbox("a.jpg", photo), e = outbox("empty.txt", ""),
                    b = outbox("big.bin", big);
  ASSERT_GE(ask(0, "send " + peer(1) + " " + a + " " + e + " " + b, "ok send"), 0);
  ASSERT_GE(nodes_[1]->waitForPrefix("prompt 1 " + peer(0) + " a.jpg|empty.txt|big.bin"), 0);
  ASSERT_GE(ask(1, "answer 1 yes", "ok answer"), 0);
  auto received = settled(1, 0, 3);
  ASSERT_EQ(received.size(), 3u);
  for (const auto& f : received) EXPECT_EQ(f.status, 1) << f.name;
  EXPECT_EQ(contents(received[0].local), photo);
  EXPECT_TRUE(std::filesystem::exists(received[1].local));
  EXPECT_EQ(contents(received[1].local), "");
  EXPECT_EQ(contents(received[2].local), big);
  auto sent = settled(0, 1, 3);
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& f : sent) EXPECT_EQ(f.status, 1) << f.name;

  // Refused: the sender's file fails as refused.
  const std::string note = outbox("note.txt", "refused");
  ASSERT_GE(ask(0, "send " + peer(1) + " " + note, "ok send"), 0);
  ASSERT_GE(nodes_[1]->waitForPrefix("prompt 2 " + peer(0) + " note.txt"), 0);
  ASSERT_GE(ask(1, "answer 2 no", "ok answer"), 0);
  sent = settled(0, 1, 4);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[3].status, 2);
  EXPECT_EQ(sent[3].error, 1);

  // The receiver stops a large file under way: both sides fail it and nothing is left under
  // its name.
  const std::string huge = outbox("huge.bin", pattern(size_t{96} << 20, 3));
  ASSERT_GE(ask(0, "send " + peer(1) + " " + huge, "ok send"), 0);
  ASSERT_GE(nodes_[1]->waitForPrefix("prompt 3 " + peer(0) + " huge.bin"), 0);
  ASSERT_GE(ask(1, "answer 3 yes", "ok answer"), 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    auto files = task(1, 0);
    if (files.size() == 4 && files[3].progress > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GE(ask(1, "stopfile " + peer(0) + " 3", "ok stopfile"), 0);
  received = settled(1, 0, 4);
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[3].status, 2);
  EXPECT_FALSE(std::filesystem::exists(received[3].local));
  sent = settled(0, 1, 5);
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[4].status, 2);

  EXPECT_TRUE(nodes_[0]->quit());
  EXPECT_EQ(savedHistory(homes_ / "node0"),
            (std::vector<std::string>{"a.jpg 1", "empty.txt 1", "big.bin 1", "note.txt 2",
                                      "huge.bin 2"}));
  EXPECT_TRUE(nodes_[1]->quit());
  EXPECT_EQ(savedHistory(homes_ / "node1"),
            (std::vector<std::string>{"a.jpg 1", "empty.txt 1", "big.bin 1", "huge.bin 2"}));
}

}  // namespace
}  // namespace tw
