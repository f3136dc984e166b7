/*
 * Tests UserDefaults as a JSON key-value store that keeps changes in memory and saves them on
 * synchronize(), on destruction or at process exit. Most tests follow one path: set values, save,
 * then open a second store on the same file, so that what is read back must have come from disk.
 * The fixture supplies a temporary home and lists stray files in it. Two tests run a child
 * process, one to check saving at exit and one to cut a write short.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "rt/AtomicFile.h"
#include "rt/UserDefaults.h"
#include "support/TempHome.h"

namespace tw::rt {
namespace {

namespace fs = std::filesystem;

class UserDefaultsTest : public ::testing::Test {
 protected:
  support::TempHome home_;
  // The standard store is expected to use this same name in the home, since one test writes
  // through standard() and reads the result back from this path.
  fs::path file_ = home_.path() / "user-defaults.json";

  // Binary mode and a std::string keep bytes such as NUL and 0xFF exactly as the damaged-file rows
  // give them.
  void writeRaw(const std::string& text) {
    std::ofstream out(file_, std::ios::binary | std::ios::trunc);
    out << text;
  }
  // Returns whatever the home holds besides the store's own file, which is how a temporary file
  // from an unfinished save is noticed.
  std::vector<fs::path> leftovers() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(home_.path())) {
      if (entry.path() != file_) found.push_back(entry.path());
    }
    return found;
  }
};

TEST_F(UserDefaultsTest, ValuesSurviveARestart) {
  {
    UserDefaults defaults(file_);
    defaults.setObject("userDevNickName", "Kitchen laptop");
    defaults.setObject("count", 12);
    // Larger than 4,294,967,295, so a value cut to 32 bits anywhere on the way would read back
    // wrong.
    defaults.setObject("big", int64_t{5'000'000'000});
    defaults.setObject("flag", true);
    defaults.setObject("list", nlohmann::json::array({"a", "b"}));
    defaults.setObject("gone", "soon");
    defaults.removeObjectForKey("gone");
    ASSERT_TRUE(defaults.synchronize());
  }
  UserDefaults reopened(file_);
  EXPECT_EQ(reopened.stringForKey("userDevNickName"), "Kitchen laptop");
  EXPECT_EQ(reopened.integerForKey("count"), 12);
  EXPECT_EQ(reopened.integerForKey("big"), 5'000'000'000);
  EXPECT_TRUE(reopened.boolForKey("flag"));
  EXPECT_EQ(reopened.objectForKey("list"), nlohmann::json::array({"a", "b"}));
  EXPECT_FALSE(reopened.objectForKey("gone").has_value());
  EXPECT_TRUE(leftovers().empty()) << "no temporary file stays behind";
}

TEST_F(UserDefaultsTest, FileIsPrivateToTheUser) {
  UserDefaults defaults(file_);
  defaults.setObject("k", "v");
  ASSERT_TRUE(defaults.synchronize());
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Nothing calls synchronize() here. The unnamed store is destroyed at the end of its statement,
// and that alone must save the value before the next store opens the file.
TEST_F(UserDefaultsTest, UnsavedChangesAreWrittenWhenTheStoreGoes) {
  { UserDefaults(file_).setObject("late", "kept"); }
  EXPECT_EQ(UserDefaults(file_).stringForKey("late"), "kept");
}

TEST_F(UserDefaultsTest, StandardStoreLivesInTheHomeAndIsWrittenAtExit) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child sees this test's TARNWICK_HOME
  // The child ends through std::exit, which runs static destructors and atexit handlers; the value
  // has to be saved there, as no explicit save is made. The parent then reads the file the child
  // left.
  EXPECT_EXIT(
      {
        UserDefaults::standard().setObject("atExit", "written");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(UserDefaults(file_).stringForKey("atExit"), "written");
}

TEST_F(UserDefaultsTest, TypedReadsRefuseOtherKinds) {
  UserDefaults defaults(file_);
  defaults.setObject("text", "12");
  defaults.setObject("number", 12);
  // A stored JSON null is a value of its own kind, and a string read must treat it like an absent
  // key.
  defaults.setObject("null", nullptr);
  EXPECT_FALSE(defaults.stringForKey("number").has_value());
  EXPECT_FALSE(defaults.stringForKey("null").has_value());
  EXPECT_FALSE(defaults.stringForKey("absent").has_value());
  EXPECT_EQ(defaults.stringForKey("text"), "12");
  EXPECT_FALSE(defaults.integerForKey("text").has_value());
  EXPECT_FALSE(defaults.integerForKey("absent").has_value());
  EXPECT_FALSE(defaults.boolForKey("absent"));
}

// One stored value with both expected readings; nullopt means that integerForKey refuses the
// value, while boolForKey always gives an answer.
struct NumberCase {
  nlohmann::json value;
  std::optional<int64_t> integer;
  bool boolean;
};

class UserDefaultsNumberTest : public UserDefaultsTest,
                               public ::testing::WithParamInterface<NumberCase> {};

TEST_P(UserDefaultsNumberTest, IntegerAndBoolReads) {
  UserDefaults defaults(file_);
  defaults.setObject("k", GetParam().value);
  EXPECT_EQ(defaults.integerForKey("k"), GetParam().integer) << GetParam().value.dump();
  EXPECT_EQ(defaults.boolForKey("k"), GetParam().boolean) << GetParam().value.dump();
}

// Integer reads take a float only when it is whole and in range: 3.0 gives 3, 2.5 gives nothing,
// and 9.3e18 lies above the int64 limit of about 9.22e18. JSON booleans and strings are no
// integers, not even "1". Boolean reads are wider: non-zero numbers count as true, as do "YES",
// "true" and "1".
INSTANTIATE_TEST_SUITE_P(
    Kinds, UserDefaultsNumberTest,
    ::testing::Values(NumberCase{0, 0, false}, NumberCase{-7, -7, true},
                      NumberCase{INT64_MAX, INT64_MAX, true},
                      NumberCase{uint64_t{1} << 63, std::nullopt, true},  // beyond int64
                      NumberCase{3.0, 3, true}, NumberCase{2.5, std::nullopt, true},
                      NumberCase{9.3e18, std::nullopt, true}, NumberCase{true, std::nullopt, true},
                      NumberCase{false, std::nullopt, false}, NumberCase{"YES", std::nullopt, true},
                      NumberCase{"true", std::nullopt, true}, NumberCase{"1", std::nullopt, true},
                      NumberCase{"NO", std::nullopt, false}, NumberCase{"", std::nullopt, false},
                      NumberCase{nlohmann::json::object(), std::nullopt, false}));

class UserDefaultsDamagedFileTest : public UserDefaultsTest,
                                    public ::testing::WithParamInterface<std::string> {};

TEST_P(UserDefaultsDamagedFileTest, ReadsAsEmptyAndCanBeWrittenAgain) {
  writeRaw(GetParam());
  UserDefaults defaults(file_);
  EXPECT_FALSE(defaults.objectForKey("a").has_value());
  defaults.setObject("a", "fresh");
  ASSERT_TRUE(defaults.synchronize());
  EXPECT_EQ(UserDefaults(file_).stringForKey("a"), "fresh");
}

// The rows cover an empty file, JSON cut short, valid JSON whose top level is not an object, and
// raw bytes. The last row needs its explicit length of 10, because the leading NUL would otherwise
// end the string at once.
INSTANTIATE_TEST_SUITE_P(Contents, UserDefaultsDamagedFileTest,
                         ::testing::Values("", "{", "{\"a\": ", "[1, 2]", "null", "\"a\"",
                                           std::string("\0\xff\x01garbage", 10)));

TEST_F(UserDefaultsTest, MissingFileReadsAsEmpty) {
  UserDefaults defaults(home_.path() / "nowhere" / "user-defaults.json");
  EXPECT_FALSE(defaults.objectForKey("a").has_value());
  defaults.setObject("a", 1);
  EXPECT_TRUE(defaults.synchronize()) << "the folder is made when missing";
}

TEST_F(UserDefaultsTest, FailedWriteReportsFalseAndKeepsTheValuesInMemory) {
  // A regular file stands where the folder should be, so the save fails even for root, which a
  // permission bit would not ensure.
  fs::path blocker = home_.path() / "not-a-folder";
  std::ofstream(blocker) << "x";
  UserDefaults defaults(blocker / "user-defaults.json");
  defaults.setObject("a", "kept");
  EXPECT_FALSE(defaults.synchronize());
  EXPECT_EQ(defaults.stringForKey("a"), "kept");
}

// The process dies half-way through writing the new file: the old one must stay whole.
void dieHalfWay(const fs::path&, size_t written, size_t total) {
  // _exit skips destructors and exit handlers, so the dying process can neither finish the save
  // nor remove its temporary file.
  if (written < total) ::_exit(3);
}

TEST_F(UserDefaultsTest, WriteInterruptedHalfWayLeavesThePreviousFileReadable) {
  {
    UserDefaults defaults(file_);
    defaults.setObject("nick", "before");
    ASSERT_TRUE(defaults.synchronize());
  }
  // "fast" style: the child is forked here, so it writes to this test's folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  // The hook is set only in the child's copy of the process, so the parent's later save runs
  // normally. Exit code 3 proves that the write really was interrupted; a completed save would not
  // end the child with it.
  EXPECT_EXIT(
      {
        UserDefaults defaults(file_);
        defaults.setObject("nick", "after");
        defaults.setObject("padding", std::string(20000, 'x'));  // several chunks
        setAtomicWriteHookForTesting(&dieHalfWay);
        defaults.synchronize();
      },
      ::testing::ExitedWithCode(3), "");
  UserDefaults reopened(file_);
  EXPECT_EQ(reopened.stringForKey("nick"), "before");
  EXPECT_FALSE(reopened.objectForKey("padding").has_value());
  EXPECT_FALSE(leftovers().empty()) << "the dead writer's partial temporary file is still there";

  // And the store carries on normally over the debris.
  reopened.setObject("nick", "later");
  ASSERT_TRUE(reopened.synchronize());
  EXPECT_EQ(UserDefaults(file_).stringForKey("nick"), "later");
}

// Four threads write 50 keys each, 200 in all, with names that never clash. Each thread also saves
// when i is 0, 10, 20, 30 and 40, so saves overlap with changes and reads from the others.
TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothing) {
  {
    UserDefaults defaults(file_);
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
      // w is captured by value because the loop changes it while earlier threads are still using
      // theirs.
      writers.emplace_back([&, w] {
        for (int i = 0; i < 50; ++i) {
          defaults.setObject("w" + std::to_string(w) + "-" + std::to_string(i), i);
          if (i % 10 == 0) {
            EXPECT_TRUE(defaults.synchronize());
          }
          (void)defaults.integerForKey("w0-0");
        }
      });
    }
    // Joining comes before the last save, so that save includes the keys set after each thread's
    // own last one, 41 to 49.
    for (auto& t : writers) t.join();
    ASSERT_TRUE(defaults.synchronize());
  }
  UserDefaults reopened(file_);
  for (int w = 0; w < 4; ++w) {
    for (int i = 0; i < 50; ++i) {
      EXPECT_EQ(reopened.integerForKey("w" + std::to_string(w) + "-" + std::to_string(i)), i);
    }
  }
}

TEST_F(UserDefaultsTest, TextThatIsNotUtf8DoesNotBreakTheFile) {
  UserDefaults defaults(file_);
  defaults.setObject("good", "ok");
  // The bytes 0xFF and 0xFE never occur in UTF-8, and nlohmann's dump() throws on such text by
  // default, which would lose the good value too.
  defaults.setObject("bad", std::string("\xff\xfe", 2));
  ASSERT_TRUE(defaults.synchronize());
  UserDefaults reopened(file_);
  EXPECT_EQ(reopened.stringForKey("good"), "ok");
  // Only presence is checked, as the text may come back with its invalid bytes replaced.
  EXPECT_TRUE(reopened.stringForKey("bad").has_value());
}

}  // namespace
}  // namespace tw::rt
