/*
 * Checks TpFileManager against a real folder tree: the paths it builds, the names it refuses, its
 * file helpers, and the sizing and clearing of the cache. The fixture gives the running test a
 * folder of its own and a manager rooted there, so expected paths are built from docs_ and files
 * really land on disk. Building a manager does not create the cache folders, which is why some
 * tests first ask about folders that are absent and then call write() to bring them into being.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "peer/store/TpFileManager.h"

namespace fs = std::filesystem;

namespace tw {
namespace {

class TpFileManagerTest : public testing::Test {
 protected:
  // The process id and the test name together keep parallel runs and neighbouring tests out of
  // each other's folder.
  void SetUp() override {
    docs_ =
        fs::temp_directory_path() / ("tw-store-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that died before TearDown may have left files under a reused process id.
    fs::remove_all(docs_);
    fs::create_directories(docs_);
    files_ = std::make_unique<TpFileManager>(docs_);
  }
  void TearDown() override { fs::remove_all(docs_); }

  // createFile makes the missing parent folders, which an ofstream would not. The temporary stream
  // closes at the end of its statement, so the size is on disk on return. A failed ASSERT leaves
  // this helper but not the calling test.
  static void write(const std::string& path, size_t bytes) {
    ASSERT_TRUE(TpFileManager::createFile(path));
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
  }

  fs::path docs_;
  std::unique_ptr<TpFileManager> files_;
};

TEST_F(TpFileManagerTest, Layout) {
  const std::string r = docs_.string() + "/Tarnwick/";
  const std::string s = r + "Cache/Spider/";
  EXPECT_EQ(files_->rootDir(), r);
  EXPECT_EQ(files_->cachePath(), r + "Cache/");
  EXPECT_EQ(files_->spiderPath(), s);
  EXPECT_EQ(files_->getSpiderHomePathForType(0), s + "Home/music/");
  EXPECT_EQ(files_->getSpiderHomePathForType(3), s + "Home/txt/");
  EXPECT_EQ(files_->getSpiderHomePathForType(4), s + "Home/other/");
  // Categories run from 0 to 4. The numbers just outside give an empty result instead of falling
  // back to "other".
  EXPECT_FALSE(files_->getSpiderHomePathForType(5));
  EXPECT_FALSE(files_->getSpiderHomePathForType(-1));
  EXPECT_EQ(files_->getSpiderFilePath("a.jpg", 2), s + "Home/image/a.jpg");
  EXPECT_EQ(files_->getAvatarPath("a1b2c3d4e5f6"), s + "Avatar/a1b2c3d4e5f6");
  EXPECT_EQ(files_->getAvatarTempPath(), s + "Avatar/spiderman");
  EXPECT_EQ(files_->getSpiderAlumbBackupPath(), s + "Alumb/");
  EXPECT_EQ(files_->getSpiderDbPath(), s + "DB/");
  EXPECT_EQ(files_->getSpiderDbName(), "Spider.db");
  EXPECT_EQ(files_->getThumbHomePath(), r + "Thumb/");
  // MD5 of "/a/b.jpg".
  EXPECT_EQ(files_->getThumbPathForFullPath("/a/b.jpg"),
            r + "Thumb/" + "13b7cf79c88a1e69c00837221ab2ea93");
  EXPECT_EQ(files_->getThumbPathForFullPath("/a/b.jpg"),
            files_->getThumbPathForFullPath("/a/b.jpg"));
  // An empty path gets no thumbnail name, although its MD5 would be well defined.
  EXPECT_FALSE(files_->getThumbPathForFullPath(""));
}

TEST_F(TpFileManagerTest, NamesThatCouldLeaveTheirFolderAreRefused) {
  // "spiderman" is refused because getAvatarTempPath uses that very name in the avatar folder.
  for (const char* id : {"", ".", "..", "a/b", "../x", "spiderman", "a b", "a\\b", "é"}) {
    EXPECT_FALSE(files_->getAvatarPath(id)) << id;
  }
  // The explicit length keeps the NUL; a plain literal would end at "a" and pass as a good id.
  EXPECT_FALSE(files_->getAvatarPath(std::string("a\0b", 3)));
  EXPECT_FALSE(files_->getAvatarPath(std::string(256, 'a')));
  // Dots are refused just as the whole names "." and ".."; inside a longer name they are ordinary
  // characters.
  for (const char* id : {"10.0.0.1", "AB:cd_ef-01", "...", "a..b"}) {
    EXPECT_TRUE(files_->getAvatarPath(id)) << id;
  }
  for (const char* name : {"", ".", "..", "a/b", "../b"}) {
    EXPECT_FALSE(files_->getSpiderFilePath(name, 0)) << name;
  }
  EXPECT_FALSE(files_->getSpiderFilePath(std::string("a\0b", 3), 0));
}

TEST_F(TpFileManagerTest, PathHelpers) {
  const std::string dir = docs_.string() + "/x/y/z";
  EXPECT_FALSE(TpFileManager::mkDir(""));
  EXPECT_TRUE(TpFileManager::mkDir(dir));
  EXPECT_TRUE(TpFileManager::isDirExist(dir));
  EXPECT_FALSE(TpFileManager::isFileExist(dir));
  const std::string file = docs_.string() + "/p/q/f.txt";
  write(file, 10);
  EXPECT_TRUE(TpFileManager::isFileExist(file));
  EXPECT_EQ(TpFileManager::getFileSize(file), 10u);
  EXPECT_TRUE(TpFileManager::createFile(file));  // replaces with an empty file
  EXPECT_EQ(TpFileManager::getFileSize(file), 0u);
  // A missing file and an empty one both report 0, so size cannot stand in for an existence check.
  EXPECT_EQ(TpFileManager::getFileSize(docs_.string() + "/missing"), 0u);
  EXPECT_FALSE(TpFileManager::removeFile(dir));  // a folder is never removed as a file
  EXPECT_TRUE(TpFileManager::isDirExist(dir));
  EXPECT_TRUE(TpFileManager::removeFile(file));
  EXPECT_FALSE(TpFileManager::isFileExist(file));
  EXPECT_TRUE(TpFileManager::removeDir(docs_.string() + "/x"));
  EXPECT_FALSE(TpFileManager::isDirExist(dir));
}

TEST_F(TpFileManagerTest, FileListOfACategory) {
  // No folder yet gives no list at all, as opposed to an empty list.
  EXPECT_FALSE(files_->getSpiderFileListForType(2));
  write(*files_->getSpiderFilePath("a.jpg", 2), 1);
  ASSERT_TRUE(TpFileManager::mkDir(*files_->getSpiderFilePath("sub", 2)));
  auto names = files_->getSpiderFileListForType(2);
  ASSERT_TRUE(names);
  // Directory order is unspecified, so sort before comparing.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"a.jpg", "sub"}));
}

TEST_F(TpFileManagerTest, CacheSizeDoesNotFollowLinksAndClearing) {
  EXPECT_TRUE(files_->clearCache());  // no cache folder yet
  EXPECT_EQ(files_->getCacheSize(), 0u);
  write(*files_->getSpiderFilePath("a.bin", 4), 1000);
  write(files_->cachePath() + "Vesko/b.bin", 24);
  // A link to a big folder outside and a link back to the cache itself: neither is followed.
  const std::string outside = docs_.string() + "/outside";
  write(outside + "/big.bin", 100000);
  fs::create_directory_symlink(outside, files_->cachePath() + "out");
  fs::create_directory_symlink(files_->cachePath(), files_->cachePath() + "loop");
  // The links' own sizes depend on the platform, so they are measured here: 1000 + 24 + links.
  // Following "out" would add 100000, and "loop" would lead back into the cache again and again.
  const uint64_t links = TpFileManager::getFileSize(files_->cachePath() + "out") +
                         TpFileManager::getFileSize(files_->cachePath() + "loop");
  EXPECT_EQ(files_->getCacheSize(), 1024u + links);
  EXPECT_EQ(TpFileManager::getDirSize(outside + "/big.bin"), 0u);  // not a folder

  EXPECT_TRUE(files_->clearCache());
  EXPECT_EQ(files_->getCacheSize(), 0u);
  // Clearing removes the cache folder itself, so a later writer has to create it again.
  EXPECT_FALSE(TpFileManager::isDirExist(files_->cachePath()));
  EXPECT_TRUE(TpFileManager::isFileExist(outside + "/big.bin"));  // links removed, not targets
}

}  // namespace
}  // namespace tw
