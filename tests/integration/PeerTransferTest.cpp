// Two engines in network namespaces of their own send files to each other: the receiver's
// prompt is answered through its driver, and the file lands whole in its category folder.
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

struct FileLine {
  int type = 0, status = 0, error = 0;
  uint64_t progress = 0, size = 0;
  std::string name, local;
};

class PeerTransfers : public testing::Test {
 protected:
  void SetUp() override { startNodes({{}, {}}); }
  // One node per entry, started with these options besides its nick name; each finds the
  // others before the test goes on.
  void startNodes(const std::vector<std::vector<std::string>>& options) {
    if (auto why = NetLab::unavailable()) GTEST_SKIP() << *why;
    lab_ = std::make_unique<NetLab>();
    homes_ = std::filesystem::temp_directory_path() /
             ("tw-transfer-nodes-" + std::to_string(getpid()) + "-" +
              testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(homes_);
    for (size_t i = 0; i < options.size(); ++i) {
      std::string error;
      ASSERT_TRUE(lab_->addNode(&error)) << error;
      const auto& n = lab_->nodes()[i];
      const std::string home = (homes_ / ("node" + std::to_string(i))).string();
      std::filesystem::create_directories(home);
      std::vector<std::string> args{"--nick", "n" + std::to_string(i)};
      args.insert(args.end(), options[i].begin(), options[i].end());
      nodes_.push_back(std::make_unique<NodeProcess>(n.ns, home, n.link, args));
      ASSERT_GE(nodes_[i]->waitForPrefix("ready " + n.peerId), 0);
    }
    for (size_t i = 0; i < options.size(); ++i) {
      for (size_t j = 0; j < options.size(); ++j) {
        if (i != j) ASSERT_GE(nodes_[i]->waitForPrefix("found " + peer(j)), 0) << i << " " << j;
      }
    }
  }
  void TearDown() override {
    nodes_.clear();
    lab_.reset();
    std::error_code ec;
    std::filesystem::remove_all(homes_, ec);
  }

  const std::string& peer(size_t i) const { return lab_->nodes()[i].peerId; }
  // The line of `command`'s answer that starts with `prefix`, from now on.
  int ask(size_t who, const std::string& command, const std::string& prefix) {
    const size_t from = nodes_[who]->lineCount();
    nodes_[who]->send(command);
    return nodes_[who]->waitForPrefix(prefix, from);
  }
  std::vector<FileLine> task(size_t who, size_t of) {
    const size_t from = nodes_[who]->lineCount();
    nodes_[who]->send("task " + peer(of));
    const int end = nodes_[who]->waitFor([](const std::string& l) { return l == "end"; }, from);
    std::vector<FileLine> files;
    const auto lines = nodes_[who]->lines();
    for (size_t i = from; end >= 0 && i < static_cast<size_t>(end); ++i) {
      if (lines[i].rfind("file ", 0) != 0) continue;
      std::istringstream in(lines[i].substr(5));
      FileLine f;
      int index;
      in >> index >> f.type >> f.status >> f.error >> f.progress >> f.size >> f.name >> f.local;
      files.push_back(f);
    }
    return files;
  }
  // Asks until every file of the task has ended, or a few seconds have passed.
  std::vector<FileLine> settled(size_t who, size_t of, size_t count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (;;) {
      auto files = task(who, of);
      bool done = files.size() == count;
      for (const auto& f : files) done = done && f.status <= 3;
      if (done || std::chrono::steady_clock::now() > end) return files;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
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

  std::unique_ptr<NetLab> lab_;
  std::filesystem::path homes_;
  std::vector<std::unique_ptr<NodeProcess>> nodes_;
};

TEST_F(PeerTransfers, AcceptedFilesArriveWholeAndARefusedBatchFails) {
  std::string photo(400000, '\0');
  for (size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<char>(i * 31 % 251);
  const std::string a = outbox("a.jpg", photo), b = outbox("b.txt", "a note");

  ASSERT_GE(ask(0, "send " + peer(1) + " " + a + " " + b, "ok send"), 0);
  ASSERT_GE(nodes_[1]->waitForPrefix("prompt 1 " + peer(0) + " a.jpg|b.txt"), 0);
  // Listing the peer to pick it made the sender's registry fetch its card once.
  EXPECT_GE(nodes_[1]->waitForPrefix("asked " + peer(0)), 0);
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
  ASSERT_GE(nodes_[1]->waitForPrefix("prompt 2 " + peer(0) + " a.jpg"), 0);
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
  ASSERT_GE(nodes_[1]->waitForPrefix("accepted " + peer(0)), 0);

  // Meanwhile: node 2's card request and its own small batch.
  ASSERT_GE(ask(2, "card " + lab_->nodes()[1].ip, "card " + peer(1)), 0);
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

// "<name> <status>" of each file the engine saved in its history, in order.
std::vector<std::string> savedHistory(const std::filesystem::path& home) {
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

TEST_F(PeerTransfers, QuitAndTheEndOfInputSaveTheHistory) {
  const std::string a = outbox("a.jpg", "photo"), b = outbox("b.txt", "note");
  ASSERT_GE(ask(0, "send " + peer(1) + " " + a, "ok send"), 0);
  ASSERT_GE(nodes_[1]->waitForPrefix("prompt 1 "), 0);
  ASSERT_GE(ask(1, "answer 1 yes", "ok answer"), 0);
  ASSERT_EQ(settled(0, 1, 1).at(0).status, 1);
  ASSERT_EQ(settled(1, 0, 1).at(0).status, 1);
  // A second batch still waits on its answer when the sender ends: it is saved as failed.
  ASSERT_GE(ask(0, "send " + peer(1) + " " + b, "ok send"), 0);
  ASSERT_GE(nodes_[1]->waitForPrefix("prompt 2 "), 0);

  EXPECT_TRUE(nodes_[0]->quit());
  EXPECT_EQ(savedHistory(homes_ / "node0"), (std::vector<std::string>{"a.jpg 1", "b.txt 2"}));
  EXPECT_TRUE(nodes_[1]->endInput());
  EXPECT_EQ(savedHistory(homes_ / "node1"), (std::vector<std::string>{"a.jpg 1"}));
}

}  // namespace
}  // namespace tw
