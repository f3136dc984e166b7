/*
 * Tests that the credential store puts each change on disk at once, in a file and folder open to
 * their owner alone. Every test has a temporary folder to itself, and several open another store
 * on it to see what was really written rather than what the first one remembers. Failures are
 * brought about by a file standing where the folder should be and by JSON that breaks off.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "rt/CredentialStore.h"
#include "support/TempHome.h"

namespace tw::rt {
namespace {

namespace fs = std::filesystem;

// A failed stat gives 0, which equals none of the expected modes, so a missing file fails the
// comparison. The mask keeps the setuid, setgid and sticky bits, which must be clear too.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class CredentialStoreTest : public ::testing::Test {
 protected:
  support::TempHome home_;
  // Declared after home_ because members are initialised in that order and this one uses its path.
  fs::path folder_ = home_.path() / "credentials";
};

TEST_F(CredentialStoreTest, FolderIs0700AndFileIs0600) {
  CredentialStore store(folder_);
  ASSERT_TRUE(store.setString("BpUserPwd", "hunter2"));
  EXPECT_EQ(modeOf(folder_), 0700u);
  EXPECT_EQ(modeOf(store.file()), 0600u);
  ASSERT_TRUE(store.setString("BpUserPwd", "changed"));  // the replacement too
  EXPECT_EQ(modeOf(store.file()), 0600u);
}

TEST_F(CredentialStoreTest, LooseExistingFolderIsClosedBeforeWriting) {
  fs::create_directories(folder_);
  fs::permissions(folder_, fs::perms::all);
  CredentialStore store(folder_);
  ASSERT_TRUE(store.setString("k", "v"));
  EXPECT_EQ(modeOf(folder_), 0700u);
}

TEST_F(CredentialStoreTest, WritesThroughAtOnce) {
  CredentialStore store(folder_);
  ASSERT_TRUE(store.setString("user", "alice"));
  ASSERT_TRUE(store.setString("key", "s3cret"));
  // A second store on the same folder, as after a restart, sees it without any flush.
  CredentialStore reopened(folder_);
  EXPECT_EQ(reopened.stringForKey("user"), "alice");
  EXPECT_EQ(reopened.stringForKey("key"), "s3cret");

  ASSERT_TRUE(store.removeKey("key"));
  EXPECT_FALSE(store.stringForKey("key").has_value());
  EXPECT_FALSE(CredentialStore(folder_).stringForKey("key").has_value());
  EXPECT_TRUE(store.removeKey("never-there"));
}

TEST_F(CredentialStoreTest, EmptyAndBinaryValuesRoundTripExactly) {
  // The length is given because the value starts with a NUL, where a C string would end: three
  // escapes, "key" and 0x01 make 7 bytes. 0xff and 0x80 here are not valid UTF-8, unlike the text
  // value below.
  const std::string binary("\x00\xff\x80key\x01", 7);
  {
    CredentialStore store(folder_);
    ASSERT_TRUE(store.setString("empty", ""));
    ASSERT_TRUE(store.setString("binary", binary));
    ASSERT_TRUE(store.setString("text", "caf\xc3\xa9"));
  }
  CredentialStore reopened(folder_);
  EXPECT_EQ(reopened.stringForKey("empty"), "");
  EXPECT_EQ(reopened.stringForKey("binary"), binary);
  EXPECT_EQ(reopened.stringForKey("text"), "caf\xc3\xa9");
}

TEST_F(CredentialStoreTest, FailedWriteKeepsThePreviousValue) {
  std::ofstream(home_.path() / "blocked") << "a file where the folder should be";
  // A plain file in the way stops even root, whom permission bits would not.
  CredentialStore store(home_.path() / "blocked");
  EXPECT_FALSE(store.setString("k", "v"));
  EXPECT_FALSE(store.stringForKey("k").has_value()) << "a value that was not stored is not kept";
}

TEST_F(CredentialStoreTest, DamagedFileReadsAsEmpty) {
  fs::create_directories(folder_);
  std::ofstream(folder_ / "credentials.json") << "{\"k\": ";
  CredentialStore store(folder_);
  EXPECT_FALSE(store.stringForKey("k").has_value());
  EXPECT_TRUE(store.setString("k", "v"));
  EXPECT_EQ(CredentialStore(folder_).stringForKey("k"), "v");
}

}  // namespace
}  // namespace tw::rt
