/*
 * Checks the file-name and size helpers against tables of inputs and expected answers. The first
 * test takes each name through type code, category, folder and text, so the four mappings have to
 * agree. The second goes the other way, building a name from the extension of each code and
 * expecting that code back. The size table sits mostly on the borders between units, where a wrong
 * comparison or rounding would show.
 */
#include <gtest/gtest.h>

#include "peer/store/TWTools.h"
#include "peer/store/TpFileManager.h"

namespace tw {
namespace {

// An extension is matched whole and regardless of case: x.ToRrEnT gives 31, while x.torrents and
// x.jp give 0 and fall into category 4.
TEST(TWToolsTypes, ExtensionsCategoriesAndFolders) {
  struct Case {
    const char* name;
    int32_t code;
    int32_t category;
    const char* folder;
    const char* text;
  } cases[] = {
      {"photo.JPG", 2, 2, "image", "image"},
      {"photo.jpg", 2, 2, "image", "image"},
      {"/a/b.c/archive.tar.gz", 0, 4, "other", "other"},
      {"README", 0, 4, "other", "other"},
      {"dir.d/README", 0, 4, "other", "other"},
      {"trailing.", 0, 4, "other", "other"},
      {"song.lrc", 42, 3, "txt", "document"},
      {"a.mp3", 11, 0, "music", "music"},
      {"a.FLAC", 44, 0, "music", "music"},
      {"a.wma", 43, 0, "music", "music"},
      {"clip.flv", 27, 1, "video", "video"},
      {"clip.f4v", 45, 1, "video", "video"},
      {"x.torrent", 31, 4, "other", "other"},
      {"setup.com", 49, 4, "other", "other"},
      {"deck.pptx", 26, 3, "txt", "document"},
      {"x.ToRrEnT", 31, 4, "other", "other"},
      {"x.torrents", 0, 4, "other", "other"},
      {"x.Jpeg", 5, 2, "image", "image"},
      {"x.j\xc3\xa9g", 0, 4, "other", "other"},
      {"x.jp", 0, 4, "other", "other"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TWTools::detectFileType(c.name), c.code) << c.name;
    EXPECT_EQ(TWTools::categoryWithFileName(c.name), c.category) << c.name;
    // Fed with the expected category, so a wrong answer above does not fail this check as well.
    EXPECT_EQ(TpFileManager::folderNameOfCategory(c.category), c.folder) << c.name;
    EXPECT_EQ(TpFileManager::categoryStringOfFile(c.name), c.text) << c.name;
  }
  EXPECT_EQ(TWTools::detectFileType(std::nullopt), 0);
  EXPECT_FALSE(TWTools::isImageFile(std::nullopt));
}

// Every code belongs to exactly one group, and the table round-trips.
TEST(TWToolsTypes, GroupsCoverEveryCodeOnce) {
  for (int32_t code = 1; code <= TWTools::kFileTypeCount; ++code) {
    const std::string name = "f." + std::string(TWTools::extensionOfType(code));
    // Stops at the first code that does not come back, since the group count below would then
    // describe another type.
    ASSERT_EQ(TWTools::detectFileType(name), code) << name;
    const int groups = TWTools::isImageFile(name) + TWTools::isVedioFile(name) +
                       TWTools::isAudioFile(name) + TWTools::isDocumentFile(name) +
                       TWTools::isArchiveFile(name) + TWTools::isAppFile(name);
    EXPECT_EQ(groups, 1) << name;
  }
  EXPECT_EQ(TWTools::extensionOfType(0), "");
  EXPECT_EQ(TWTools::extensionOfType(50), "");
}

TEST(TWToolsSize, Texts) {
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0B"},
      {512, "512B"},
      {1023, "1023B"},
      {1024, "1.0K"},
      {1048575, "1023.9K"},
      {1048576, "1.0M"},
      {1572864, "1.5M"},
      {1073741823, "1023.9M"},
      {uint64_t{1} << 30, "1.0G"},
      {uint64_t{5} << 40, "5.0T"},
      {(uint64_t{1} << 60) - 1, "1023.9P"},
  };
  // Fractions are cut, not rounded: 1048575 bytes are 1023.999K and give 1023.9K.
  for (const Case& c : cases) EXPECT_EQ(TWTools::formattedFileSize(c.bytes), c.text) << c.bytes;
  // P is the last unit, so 2^60 bytes, which would be 1024P, get no text.
  EXPECT_FALSE(TWTools::formattedFileSize(uint64_t{1} << 60));
  EXPECT_FALSE(TWTools::formattedFileSize(UINT64_MAX));
}

}  // namespace
}  // namespace tw
