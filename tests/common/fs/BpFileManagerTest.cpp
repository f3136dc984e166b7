/*
 * Tests BpFileManager on real files: making, replacing, moving, measuring and removing them. Each
 * test gets its own new folder, root_, which TearDown deletes with all its content, and at() turns
 * a relative name into a path inside it. Tests set up a small tree, make the call, then look at
 * the disk as well as the returned bool, because a refused call must also leave both sides
 * untouched. Symbolic links recur throughout, since each operation has to act either on the link
 * or on what it points to.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/fs/BpFileManager.h"
#include "rt/Log.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

class BpFileManagerTest : public testing::Test {
 protected:
  void SetUp() override { root_ = makeTemp(fs::temp_directory_path()); }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Returns the path of a new folder with a unique name under the given one, or an empty string if
  // it can't be made. SetUp and the test across file systems both use it.
  static std::string makeTemp(const fs::path& under) {
    std::string pattern = (under / "tw-fm-XXXXXX").string();
    return mkdtemp(pattern.data()) ? pattern : std::string();
  }

  std::string at(const std::string& relative) const { return root_ + "/" + relative; }

  // An existing file is overwritten. Binary mode keeps the bytes and the size as given.
  static void write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string root_;
};

TEST_F(BpFileManagerTest, MkDirOfOneComponentMakesNoParentsAndRefusesAnExistingFolder) {
  // A single component without a slash can only be relative, so the test has to enter root_. The
  // working directory belongs to the whole process, so results are kept in bools and the old
  // directory is restored before they are checked.
  const fs::path saved = fs::current_path();
  ASSERT_EQ(::chdir(root_.c_str()), 0);
  const bool first = BpFileManager::mkDir("bare");
  const bool again = BpFileManager::mkDir("bare");
  const bool root = BpFileManager::mkDir("/");
  fs::current_path(saved);
  EXPECT_TRUE(first);
  EXPECT_TRUE(fs::is_directory(at("bare")));
  EXPECT_FALSE(again);
  EXPECT_FALSE(root);
}

TEST_F(BpFileManagerTest, MkDirOfSeveralComponentsMakesParentsAndAcceptsAnExistingFolder) {
  EXPECT_TRUE(BpFileManager::mkDir(at("a/b/c")));
  EXPECT_TRUE(fs::is_directory(at("a/b/c")));
  EXPECT_TRUE(BpFileManager::mkDir(at("a/b/c")));
  EXPECT_TRUE(BpFileManager::mkDir(root_));
  // A slash at the end adds no component of its own.
  EXPECT_TRUE(BpFileManager::mkDir(at("x/y/")));
  EXPECT_TRUE(fs::is_directory(at("x/y")));

  write(at("file"), "x");
  // An existing path passes only if it is a folder, and a file can't serve as a parent either.
  EXPECT_FALSE(BpFileManager::mkDir(at("file")));
  EXPECT_FALSE(BpFileManager::mkDir(at("file/sub")));
  EXPECT_FALSE(BpFileManager::mkDir(""));
}

TEST_F(BpFileManagerTest, CreateFileMakesMissingFoldersAndAnEmptyFile) {
  EXPECT_TRUE(BpFileManager::createFile(at("p/q/new.txt")));
  EXPECT_TRUE(fs::is_regular_file(at("p/q/new.txt")));
  EXPECT_EQ(fs::file_size(at("p/q/new.txt")), 0u);
  EXPECT_FALSE(BpFileManager::createFile(""));
}

// The closing count of four stands for old.txt, target.txt, link.txt and folder; a temporary file
// left behind would make it five.
TEST_F(BpFileManagerTest, CreateFileReplacesAFileButNotAFolder) {
  write(at("old.txt"), "previous content");
  EXPECT_TRUE(BpFileManager::createFile(at("old.txt")));
  EXPECT_EQ(fs::file_size(at("old.txt")), 0u);

  // A link is replaced by the new file; what it pointed at stays as it was.
  write(at("target.txt"), "keep me");
  // Simply opening the path for writing would follow the link and empty target.txt, so the link
  // itself has to be replaced.
  fs::create_symlink(at("target.txt"), at("link.txt"));
  EXPECT_TRUE(BpFileManager::createFile(at("link.txt")));
  EXPECT_FALSE(fs::is_symlink(at("link.txt")));
  EXPECT_EQ(fs::file_size(at("link.txt")), 0u);
  EXPECT_EQ(read(at("target.txt")), "keep me");

  fs::create_directory(at("folder"));
  EXPECT_FALSE(BpFileManager::createFile(at("folder")));
  EXPECT_TRUE(fs::is_directory(at("folder")));
  // Nothing is left over from the replacing.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 4);
}

TEST_F(BpFileManagerTest, ExistenceTestsTellFilesFromFolders) {
  write(at("f"), "x");
  fs::create_directory(at("d"));
  // Both tests follow links: a link is judged by its target, and a dangling one is neither a
  // folder nor a file.
  fs::create_directory_symlink(at("d"), at("linkToDir"));
  fs::create_symlink(at("f"), at("linkToFile"));
  fs::create_symlink(at("nowhere"), at("dangling"));

  struct Case {
    std::string path;
    bool dir, file;
  };
  for (const Case& c : std::vector<Case>{{at("f"), false, true},
                                         {at("d"), true, false},
                                         {at("linkToDir"), true, false},
                                         {at("linkToFile"), false, true},
                                         {at("dangling"), false, false},
                                         {at("missing"), false, false},
                                         {"", false, false}}) {
    EXPECT_EQ(BpFileManager::isDirExist(c.path), c.dir) << c.path;
    EXPECT_EQ(BpFileManager::isFileExist(c.path), c.file) << c.path;
  }
}

TEST_F(BpFileManagerTest, MoveFileNeverReplacesWhatIsAtTheTarget) {
  write(at("a"), "from a");
  write(at("b"), "from b");
  fs::create_directory(at("dir"));
  // POSIX rename would silently replace b, so the move has to check or reserve the target. Both
  // contents are read back to show that a refusal changed nothing.
  EXPECT_FALSE(BpFileManager::moveFile(at("a"), at("b")));
  EXPECT_FALSE(BpFileManager::moveFile(at("a"), at("dir")));
  EXPECT_EQ(read(at("a")), "from a");
  EXPECT_EQ(read(at("b")), "from b");
  EXPECT_TRUE(fs::is_empty(at("dir")));

  // A plain rename would put a folder in place of an empty one.
  fs::create_directories(at("src/sub"));
  EXPECT_FALSE(BpFileManager::moveFile(at("src"), at("dir")));
  EXPECT_TRUE(fs::is_directory(at("src/sub")));
  EXPECT_TRUE(fs::is_empty(at("dir")));

  EXPECT_FALSE(BpFileManager::moveFile(at("missing"), at("c")));
  EXPECT_FALSE(BpFileManager::moveFile("", at("c")));
  EXPECT_FALSE(BpFileManager::moveFile(at("a"), ""));
}

TEST_F(BpFileManagerTest, MoveFileMovesFilesAndFolders) {
  write(at("a"), "from a");
  EXPECT_TRUE(BpFileManager::moveFile(at("a"), at("c")));
  EXPECT_FALSE(fs::exists(at("a")));
  EXPECT_EQ(read(at("c")), "from a");

  fs::create_directories(at("tree/sub"));
  write(at("tree/sub/f"), "deep");
  EXPECT_TRUE(BpFileManager::moveFile(at("tree"), at("moved")));
  EXPECT_EQ(read(at("moved/sub/f")), "deep");
  EXPECT_FALSE(fs::exists(at("tree")));
}

TEST_F(BpFileManagerTest, MoveFileAcrossFileSystemsCopiesThenRemoves) {
  // rename can't cross file systems, so this test needs a second one. A differing st_dev proves
  // that /dev/shm is separate; if it is missing, on the same device or not writable, the test is
  // skipped.
  struct stat here, shm;
  if (::stat("/dev/shm", &shm) != 0 || ::stat(root_.c_str(), &here) != 0 ||
      here.st_dev == shm.st_dev || ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second writable file system at /dev/shm";
  const std::string other = makeTemp("/dev/shm");
  ASSERT_FALSE(other.empty());

  write(other + "/file", "across");
  ::chmod((other + "/file").c_str(), 0640);
  fs::create_directories(other + "/tree/sub");
  write(other + "/tree/sub/f", "deep");
  // The link text is relative and must arrive unchanged as sub/f, so the copy has to recreate the
  // link instead of copying the file behind it.
  fs::create_symlink("sub/f", other + "/tree/link");
  write(at("taken"), "stay");

  EXPECT_TRUE(BpFileManager::moveFile(other + "/file", at("file")));
  EXPECT_EQ(read(at("file")), "across");
  // Mode 0640 is read and write for the owner and read for the group; the copy must carry it over,
  // not take the default for new files.
  EXPECT_EQ(fs::status(at("file")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_FALSE(fs::exists(other + "/file"));

  EXPECT_TRUE(BpFileManager::moveFile(other + "/tree", at("tree")));
  EXPECT_EQ(read(at("tree/sub/f")), "deep");
  EXPECT_EQ(fs::read_symlink(at("tree/link")), "sub/f");
  EXPECT_FALSE(fs::exists(other + "/tree"));

  write(other + "/again", "new");
  EXPECT_FALSE(BpFileManager::moveFile(other + "/again", at("taken")));
  EXPECT_EQ(read(at("taken")), "stay");
  // The source may be removed only after a successful copy, so a refused move keeps it.
  EXPECT_EQ(read(other + "/again"), "new");
  // This folder lies outside root_, so TearDown does not reach it.
  fs::remove_all(other);
}

TEST_F(BpFileManagerTest, SizesAreSixtyFourBit) {
  write(at("ten"), "0123456789");
  EXPECT_EQ(BpFileManager::getFileSize(at("ten")), 10u);
  // A missing file also gives 0, so callers can't tell it from an empty one by size.
  EXPECT_EQ(BpFileManager::getFileSize(at("missing")), 0u);
  EXPECT_EQ(BpFileManager::getFileSize(""), 0u);

  // A sparse file past 4 GiB takes no space but must not be cut to 32 bits.
  const std::uint64_t big = (std::uint64_t{5} << 30) + 3;
  write(at("big"), "");
  fs::resize_file(at("big"), big);
  // The size is 5368709123; cut to 32 bits it would read 1073741827.
  EXPECT_EQ(BpFileManager::getFileSize(at("big")), big);
  EXPECT_EQ(BpFileManager::getDirSize(root_), big + 10);
}

TEST_F(BpFileManagerTest, DirSizeSumsTheWholeTree) {
  fs::create_directories(at("d/sub/empty"));
  write(at("d/ten"), "0123456789");
  write(at("d/sub/five"), "01234");
  // Only the files count, 10 + 5 = 15; the folders add nothing of their own. A path that is a file
  // gives 0, not its size.
  EXPECT_EQ(BpFileManager::getDirSize(at("d")), 15u);
  EXPECT_EQ(BpFileManager::getDirSize(at("d/ten")), 0u);
  EXPECT_EQ(BpFileManager::getDirSize(at("missing")), 0u);
  EXPECT_EQ(BpFileManager::getDirSize(at("d/sub/empty")), 0u);
}

TEST_F(BpFileManagerTest, DirSizeDoesNotFollowLinks) {
  fs::create_directories(at("d/sub"));
  write(at("d/ten"), "0123456789");
  write(at("d/sub/five"), "01234");
  write(at("outside"), std::string(1000, 'x'));
  // This link points back to its own ancestor, so a walk that follows links would go round in
  // circles or count files twice.
  fs::create_directory_symlink(at("d"), at("d/sub/loop"));
  fs::create_symlink(at("outside"), at("d/outsideLink"));
  struct stat loop, outsideLink;
  ASSERT_EQ(::lstat(at("d/sub/loop").c_str(), &loop), 0);
  ASSERT_EQ(::lstat(at("d/outsideLink").c_str(), &outsideLink), 0);
  // Each link adds its own lstat size, not the 1000 bytes or the tree behind it.
  EXPECT_EQ(BpFileManager::getDirSize(at("d")),
            15u + static_cast<std::uint64_t>(loop.st_size + outsideLink.st_size));
  // The folder asked about may itself be a link.
  fs::create_directory_symlink(at("d/sub"), at("subLink"));
  // Only the starting path is followed. Below sub lie five and loop, while outsideLink sits one
  // level up and is not counted.
  EXPECT_EQ(BpFileManager::getDirSize(at("subLink")),
            5u + static_cast<std::uint64_t>(loop.st_size));
}

TEST_F(BpFileManagerTest, RemoveDirRemovesTheTreeAndSaysSo) {
  std::vector<std::string> lines;
  // The sink is shared by the process and holds a reference to the local lines, so it is cleared
  // before the checks, where a failed ASSERT could leave the test early.
  rt::setLogSink([&](std::string_view line) { lines.emplace_back(line); });

  fs::create_directories(at("d/sub"));
  write(at("d/sub/f"), "x");
  fs::create_directory(at("keep"));
  write(at("keep/precious"), "x");
  // Removing the tree must delete this link without entering keep.
  fs::create_directory_symlink(at("keep"), at("d/linkToKeep"));

  const bool removed = BpFileManager::removeDir(at("d"));
  const bool missing = BpFileManager::removeDir(at("d"));
  rt::setLogSink({});

  EXPECT_TRUE(removed);
  EXPECT_FALSE(fs::exists(at("d")));
  EXPECT_TRUE(fs::exists(at("keep/precious")));
  EXPECT_FALSE(missing);
  // Each call logs exactly one line naming the path, and success and failure must read
  // differently.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(at("d")), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(at("d")), std::string::npos) << lines[1];
  EXPECT_NE(lines[1], lines[0]);
}

TEST_F(BpFileManagerTest, RemoveFileLeavesFolders) {
  write(at("f"), "x");
  fs::create_directories(at("d/sub"));
  fs::create_symlink(at("d"), at("link"));
  EXPECT_TRUE(BpFileManager::removeFile(at("f")));
  EXPECT_FALSE(fs::exists(at("f")));
  EXPECT_FALSE(BpFileManager::removeFile(at("d")));
  EXPECT_TRUE(fs::is_directory(at("d/sub")));
  // A link to a folder counts as a file here: the link goes and the folder stays.
  EXPECT_TRUE(BpFileManager::removeFile(at("link")));
  EXPECT_TRUE(fs::is_directory(at("d/sub")));
  EXPECT_FALSE(BpFileManager::removeFile(at("missing")));
  EXPECT_FALSE(BpFileManager::removeFile(""));
}

}  // namespace
}  // namespace tw
