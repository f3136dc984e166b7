/*
 * Runs several engine processes, each in its own network namespace, and drives them through lines
 * of text: a command goes out, and the printed lines that follow are searched for the answer.
 * SetUp makes the lab and a scratch folder, start adds namespaces and processes on demand, and
 * TearDown undoes it in reverse. The query helpers share one pattern: note the line count, send,
 * wait, then read only what came after that mark. Saved history is read straight from the database
 * files under a node's home.
 */
#include "EngineFixture.h"

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <sstream>
#include <system_error>
#include <thread>

namespace tw::testing_support {

void EngineFixture::SetUp() {
  // The skip returns from here, so lab_ and scratch_ stay unset; a derived SetUp has to check
  // IsSkipped before using them.
  if (auto why = NetLab::unavailable()) GTEST_SKIP() << *why;
  lab_ = std::make_unique<NetLab>();
  // Short: the Bluetooth rendezvous puts its sockets in here, and a socket's path is short.
  scratch_ = std::filesystem::temp_directory_path() / ("tw-engines-" + std::to_string(getpid()));
  std::filesystem::remove_all(scratch_);
  std::filesystem::create_directories(scratch_);
}

void EngineFixture::TearDown() {
  nodes_.clear();  // ends the processes before their namespaces go
  lab_.reset();
  // Empty after a skipped SetUp. The error_code form keeps a failed removal from throwing out of
  // the teardown.
  if (!scratch_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(scratch_, ec);
  }
}

// Only ever grows the lab, up to count namespaces. The connected flag applies to those added by
// this call; earlier ones keep theirs.
bool EngineFixture::addNodes(size_t count, bool connected) {
  while (lab_->nodes().size() < count) {
    std::string error;
    if (!lab_->addNode(&error, connected)) {
      ADD_FAILURE() << error;
      return false;
    }
  }
  return true;
}

bool EngineFixture::start(size_t i, const std::string& nick, const NodeOptions& options) {
  if (!addNodes(i + 1, options.connected)) return false;
  // Starting node 2 first leaves empty slots for 0 and 1, which must not be used until they are
  // started too.
  if (nodes_.size() <= i) nodes_.resize(i + 1);
  const auto& n = net(i);
  std::filesystem::create_directories(home(i));
  std::vector<std::string> args{"--nick", nick};
  args.insert(args.end(), options.args.begin(), options.args.end());
  nodes_[i] = std::make_unique<NodeProcess>(n.ns, home(i).string(),
                                            options.engineChoosesInterface ? "" : n.link, args);
  if (nodes_[i]->waitForPrefix("ready " + n.peerId + " " + (n.connected ? n.ip : "")) < 0) {
    ADD_FAILURE() << "node " << i << " did not start";
    return false;
  }
  return true;
}

bool EngineFixture::allFound(size_t count) {
  for (size_t i = 0; i < count; ++i) {
    for (size_t j = 0; j < count; ++j) {
      if (i != j && node(i).waitForPrefix("found " + peer(j)) < 0) {
        ADD_FAILURE() << "node " << i << " did not find node " << j;
        return false;
      }
    }
  }
  return true;
}

int EngineFixture::ask(size_t who, const std::string& command, const std::string& prefix) {
  // Taken before sending, so that an equal reply to an earlier command cannot match.
  const size_t from = node(who).lineCount();
  node(who).send(command);
  return node(who).waitForPrefix(prefix, from);
}

std::vector<std::string> EngineFixture::list(size_t who) {
  const size_t from = node(who).lineCount();
  node(who).send("list");
  const int end = node(who).waitFor([](const std::string& l) { return l == "end"; }, from);
  std::vector<std::string> peers;
  const auto lines = node(who).lines();
  // A negative end means the closing line never came, and the result is then empty, just as for a
  // node that lists no peers.
  for (size_t i = from; end >= 0 && i < static_cast<size_t>(end); ++i) {
    if (lines[i].rfind("peer ", 0) == 0) peers.push_back(lines[i].substr(5));
  }
  return peers;
}

std::vector<TaskFile> EngineFixture::task(size_t who, size_t of) {
  const size_t from = node(who).lineCount();
  node(who).send("task " + peer(of));
  const int end = node(who).waitFor([](const std::string& l) { return l == "end"; }, from);
  std::vector<TaskFile> files;
  const auto lines = node(who).lines();
  for (size_t i = from; end >= 0 && i < static_cast<size_t>(end); ++i) {
    if (lines[i].rfind("file ", 0) != 0) continue;
    std::istringstream in(lines[i].substr(5));
    TaskFile f;
    // Read only to get past it; a file's place in the result serves as its index.
    int index;
    in >> index >> f.type >> f.status >> f.error >> f.progress >> f.size >> std::quoted(f.name) >>
        std::quoted(f.local);
    files.push_back(f);
  }
  return files;
}

// Polls until exactly count files are listed and each has a status of 3 or less; a file at 16,
// awaiting its reply, keeps it waiting. On timeout the last listing is returned as it is, so
// callers check size and status themselves.
std::vector<TaskFile> EngineFixture::settled(size_t who, size_t of, size_t count, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    auto files = task(who, of);
    bool done = files.size() == count;
    for (const auto& f : files) done = done && f.status <= 3;
    if (done || std::chrono::steady_clock::now() > end) return files;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string EngineFixture::outbox(const std::string& name, const std::string& bytes) {
  const auto path = scratch_ / "outbox" / name;
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // a node is told the path.
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

std::string EngineFixture::contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> EngineFixture::savedHistory(const std::filesystem::path& home) {
  std::vector<std::string> rows;
  std::error_code ec;
  // With the error_code forms, a missing home or a failed step turns the iterator into the end
  // one, and the rows found so far are returned.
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
      // The statement has to go before its connection, which cannot close while one is open.
      // Finalizing null after a failed prepare does nothing.
      sqlite3_finalize(statement);
    }
    // Outside the check because a failed open usually still hands back a handle to release.
    sqlite3_close(db);
  }
  return rows;
}

}  // namespace tw::testing_support
