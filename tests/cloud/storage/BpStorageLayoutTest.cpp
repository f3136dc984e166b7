/*
 * Checks how thumbnail addresses and cache paths are built and taken apart again, and how the
 * cache is measured and cleared. Tests that use the manager's layout create a temporary home
 * first, as its root lies under the home folder. The test of refused paths uses a made-up root and
 * only looks at the returned strings.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "cloud/storage/BpStorageLayout.h"
#include "cloud/util/Util.h"
#include "common/fs/BpFileManager.h"
#include "support/TempHome.h"

namespace tw {
namespace {

// Types 100 to 107 have a size; 99 and 108 lie just outside and give nothing, as does an empty
// address. The size is joined with "?" or, when the address has a query already, with "&".
TEST(BpStorageLayoutTest, SizedThumbnailAddresses) {
  struct Case {
    const char* url;
    int32_t type;
    std::optional<std::string> want;
  } cases[] = {
      {"a/b.jpg", 101, "a/b.jpg?s=96X"},
      {"a/b.jpg?v=2", 100, "a/b.jpg?v=2&s=sqX72"},
      {"u", 102, "u?s=180X"},
      {"u", 103, "u?s=240X"},
      {"u", 104, "u?s=320X"},
      {"u", 105, "u?s=500X"},
      {"u", 106, "u?s=640X"},
      {"u", 107, "u?s=1024X"},
      {"u", 99, std::nullopt},
      {"u", 108, std::nullopt},
      {"", 101, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BpStorageLayout::getThumbUrl(c.url, c.type), c.want) << c.url << " " << c.type;
  }
}

TEST(BpStorageLayoutTest, PathsUnderTheRoot) {
  // Must come before the layout is fetched, so that the root falls inside the temporary home.
  support::TempHome home;
  const BpStorageLayout layout = BpStorageLayout::manager();
  const std::string root = home.path().string() + "/Documents/Tarnwick/Cache/Vesko/";
  EXPECT_EQ(layout.rootDir(), root);
  EXPECT_EQ(layout.getUserDir("77"), root + "Home/77");
  EXPECT_EQ(layout.getUserFilePath("77", "/手机相册/x.jpg"), root + "Home/77/手机相册/x.jpg");
  // The file name is the hash of the sized address and not of the plain one, so two sizes of a
  // picture get two files.
  EXPECT_EQ(layout.getThumbFilePath("a/b.jpg", 101), root + "Thumb/" + Util::md5("a/b.jpg?s=96X"));
  EXPECT_NE(layout.getThumbFilePath("a", 101), layout.getThumbFilePath("a", 102));
  // Type 1 has no size, so there is no address to hash and the path is empty.
  EXPECT_EQ(layout.getThumbFilePath("a", 1), "");

  EXPECT_EQ(layout.getUserFromLocalFilePath(root + "Home/77/a/b"), "77");
  EXPECT_EQ(layout.getCloudFilePathFromLocalFilePath(root + "Home/77/a/b"), "/a/b");
  EXPECT_FALSE(layout.getUserFromLocalFilePath("/elsewhere/Home/77/a"));
  // The member folder itself has no path below it, so there is no cloud path to give.
  EXPECT_FALSE(layout.getCloudFilePathFromLocalFilePath(root + "Home/77"));
}

TEST(BpStorageLayoutTest, PathsFromTheServiceNeverLeaveTheMemberFolder) {
  const BpStorageLayout layout("/r/");
  // Refused are an empty or relative path, a "." or ".." segment, and an empty segment, whether
  // doubled inside or left by a slash at the end.
  const char* refusedPaths[] = {
      "", "a/b", "/", "/a/../../etc/passwd", "/..", "/a/./b", "/a//b", "/a/", "/a/..", "/."};
  for (const char* p : refusedPaths) EXPECT_EQ(layout.getUserFilePath("7", p), "") << p;
  // The length 4 keeps the zero byte in the string. Without it the text would stop at "/a", a path
  // of an accepted form.
  EXPECT_EQ(layout.getUserFilePath("7", std::string("/a\0b", 4)), "");
  for (const char* u : {"", ".", "..", "a/b"}) EXPECT_EQ(layout.getUserFilePath(u, "/x"), "") << u;
  // Dots count only as a whole segment: "..a" and "b.." are ordinary names.
  EXPECT_EQ(layout.getUserFilePath("7", "/..a/b.."), "/r/Home/7/..a/b..");
}

TEST(BpStorageLayoutTest, CacheSizeAndClearing) {
  support::TempHome home;
  const BpStorageLayout layout = BpStorageLayout::manager();
  EXPECT_EQ(layout.getCacheSize(), 0u);
  EXPECT_TRUE(layout.clearCache());  // never used
  const std::string file = layout.getUserFilePath("7", "/d/f.bin");
  ASSERT_TRUE(BpFileManager::createFile(file));
  // The temporary stream closes at the end of the statement, so the five bytes are in the file
  // before the size is read.
  std::ofstream(file) << "12345";
  EXPECT_TRUE(layout.isUserFilePathExist("7", "/d/f.bin"));
  EXPECT_EQ(layout.getCacheSize(), 5u);
  EXPECT_TRUE(layout.clearCache());
  EXPECT_FALSE(layout.isUserFilePathExist("7", "/d/f.bin"));
  EXPECT_EQ(BpStorageLayout::getImageCloudPath(), "/手机相册/");
  EXPECT_EQ(BpStorageLayout::getVideoCloudPath(), "/电影/");
  EXPECT_EQ(BpStorageLayout::getAudioCloudPath(), "/音乐");
}

}  // namespace
}  // namespace tw
