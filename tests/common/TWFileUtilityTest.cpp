/*
 * Tests TWFileUtility, which tells a file's type and category from its path and hands out names
 * not yet taken in a folder. The type tests need nothing on disk: one table checks single paths,
 * another ties each extension to its numeric code and its one category. The naming tests depend on
 * a date source shared by the whole process, so FreshNameTest fixes it before each test and clears
 * it afterwards. Where taken names matter, files or links put in a TempFolder narrow down what a
 * random draw can return.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/TWFileUtility.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

struct TypeCase {
  const char* path;
  TWFileType expected;
};

class DetectFileTypeTest : public testing::TestWithParam<TypeCase> {};

TEST_P(DetectFileTypeTest, ReadsTheLastExtension) {
  EXPECT_EQ(TWFileUtility::detectFileType(GetParam().path), GetParam().expected) << GetParam().path;
}

// Only the text after the last dot of the last component counts: archive.tar.gz is judged by gz,
// and the dot in /dir.d/README belongs to a folder. Case and a slash at the end are ignored, but a
// trailing space is not trimmed, so "x.jpeg " stays unknown.
INSTANTIATE_TEST_SUITE_P(
    Paths, DetectFileTypeTest,
    testing::Values(
        TypeCase{"photo.JPG", TWFileType::Jpg}, TypeCase{"movie.Mov", TWFileType::Mov},
        TypeCase{"archive.tar.gz", TWFileType::Unknown}, TypeCase{"README", TWFileType::Unknown},
        TypeCase{"/dir.d/README", TWFileType::Unknown}, TypeCase{"name.", TWFileType::Unknown},
        TypeCase{"", TWFileType::Unknown}, TypeCase{"/a/b/song.FlAc", TWFileType::Flac},
        TypeCase{"x.7z", TWFileType::SevenZ}, TypeCase{"x.3gp", TWFileType::ThreeGp},
        TypeCase{"x.acc", TWFileType::Acc}, TypeCase{"x.aac", TWFileType::Aac},
        TypeCase{"x.php", TWFileType::Php}, TypeCase{"x.png", TWFileType::Png},
        TypeCase{"x.jpeg ", TWFileType::Unknown}, TypeCase{"/photos/a.png/", TWFileType::Png}));

TEST(TWFileUtilityTest, CategoriesFollowTheCodes) {
  EXPECT_TRUE(TWFileUtility::isDocumentFile("lyrics.lrc"));
  EXPECT_TRUE(TWFileUtility::isVedioFile("clip.flv"));
  EXPECT_TRUE(TWFileUtility::isAudioFile("song.flac"));
  EXPECT_TRUE(TWFileUtility::isImageFile("/x/y.TIFF"));
  EXPECT_TRUE(TWFileUtility::isArchiveFile("a.torrent"));
  EXPECT_TRUE(TWFileUtility::isAppFile("setup.msi"));
  EXPECT_TRUE(TWFileUtility::isWWWWebFile("index.htm"));
  EXPECT_FALSE(TWFileUtility::isVedioFile("song.mp3"));
}

// Every known extension falls in exactly one category and an unknown one in none.
TEST(TWFileUtilityTest, EachKnownCodeHasExactlyOneCategory) {
  // The order is part of the test: the entry at index i must have code i + 1, so png is 1 and php,
  // at index 52, is 53. An extension inserted in the middle shifts the expected code of those
  // after it. gz closes the list as the unknown one and expects 0.
  const std::vector<std::string> names = {
      "png",  "jpg", "gif",  "bmp", "jpeg", "tif", "tiff", "m4v", "mov", "mp4",     "xv",
      "mp3",  "ra",  "ram",  "wav", "ape",  "acc", "ogg",  "aac", "txt", "pdf",     "doc",
      "docx", "xls", "xlsx", "ppt", "pptx", "flv", "rar",  "zip", "7z",  "torrent", "rmvb",
      "3gp",  "rm",  "wmv",  "avi", "ts",   "asf", "mpg",  "mkv", "mpv", "lrc",     "wma",
      "flac", "f4v", "exe",  "msi", "bat",  "com", "html", "htm", "php", "gz"};
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string path = "f." + names[i];
    const int expectedCode = i < 53 ? static_cast<int>(i + 1) : 0;
    EXPECT_EQ(static_cast<int>(TWFileUtility::detectFileType(path)), expectedCode) << path;
    // Each bool adds 0 or 1, so the sum is the number of categories claiming the path; 2 would
    // reveal an overlap.
    const int categories = TWFileUtility::isImageFile(path) + TWFileUtility::isVedioFile(path) +
                           TWFileUtility::isAudioFile(path) + TWFileUtility::isDocumentFile(path) +
                           TWFileUtility::isArchiveFile(path) + TWFileUtility::isAppFile(path) +
                           TWFileUtility::isWWWWebFile(path);
    EXPECT_EQ(categories, expectedCode ? 1 : 0) << path;
  }
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "tw-names-XXXXXX").string();
    // mkdtemp replaces the six X in the buffer itself, hence a writable string instead of a
    // literal.
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    // The error_code overload does not throw on a failed removal; an exception leaving a
    // destructor would end the program.
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// timegm reads the fields as UTC, so the result does not depend on the machine's time zone. tm
// counts years from 1900 and months from 0: May 2012 is stored as 112 and 4.
std::chrono::system_clock::time_point utc(int year, int month, int day, int h, int m, int s) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// Whether `path` is `head`, a number of 1 to 4 digits without leading zeros, and `tail`.
bool isHeadNumberTail(const std::string& path, const std::string& head, const std::string& tail) {
  // Requiring more than head and tail together leaves at least one character for the number and
  // keeps the unsigned subtractions below from wrapping. With head /a/2012051 and tail .jpg,
  // /a/201205142.jpg leaves 42.
  if (path.size() <= head.size() + tail.size() || path.compare(0, head.size(), head) != 0 ||
      path.compare(path.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const std::string number = path.substr(head.size(), path.size() - head.size() - tail.size());
  if (number.size() > 4 || (number.size() > 1 && number[0] == '0')) return false;
  for (char c : number)
    if (c < '0' || c > '9') return false;
  return true;
}

class FreshNameTest : public testing::Test {
 protected:
  void SetUp() override {
    // The prefix the tests expect is the year, the month and the first digit of the day: 17 May
    // 2012 gives 2012051 and 7 May gives 2012050. A time zone moving either date by one day would
    // not change it.
    TWFileUtility::setDateSource([] { return utc(2012, 5, 17, 8, 30, 12); });
  }
  void TearDown() override { TWFileUtility::setDateSource({}); }

  static void touch(const std::string& path) { std::ofstream(path).put('x'); }
};

TEST_F(FreshNameTest, NameIsTheDatePrefixAndANumber) {
  auto path = TWFileUtility::createRandomFileName("/a/", "jpg");
  ASSERT_TRUE(path);
  EXPECT_TRUE(isHeadNumberTail(*path, "/a/2012051", ".jpg")) << *path;
}

TEST_F(FreshNameTest, SlashesAndSeparatorsAreRemoved) {
  TWFileUtility::setDateSource([] { return utc(2012, 5, 7, 23, 59, 59); });
  auto path = TWFileUtility::createRandomFileName("/a//b/", "mo-v");
  ASSERT_TRUE(path);
  EXPECT_TRUE(isHeadNumberTail(*path, "/a/b/2012050", ".mov")) << *path;
}

TEST_F(FreshNameTest, ExistingNamesAreDrawnAgainAndAFullPrefixCountsOn) {
  TempFolder folder;
  const std::string head = folder.path() + "/2012051";
  // Take every number but the last ten.
  for (int n = 0; n < TWFileUtility::kNumbersPerPrefix - 10; ++n)
    touch(head + std::to_string(n) + ".jpg");

  // No file is made for a drawn name, so getting all ten free numbers, 9990 to 9999, in ten draws
  // shows that names handed out are remembered, not just looked up on disk.
  std::set<std::string> got;
  for (int i = 0; i < 10; ++i) {
    auto path = TWFileUtility::createRandomFileName(folder.path(), "jpg");
    ASSERT_TRUE(path) << "draw " << i;
    EXPECT_FALSE(fs::exists(*path));
    got.insert(*path);
  }
  std::set<std::string> expected;
  for (int n = TWFileUtility::kNumbersPerPrefix - 10; n < TWFileUtility::kNumbersPerPrefix; ++n)
    expected.insert(head + std::to_string(n) + ".jpg");
  EXPECT_EQ(got, expected);

  // All 10,000 are now on disk or handed out: names count on past them, stepping over one
  // another writer made already, instead of running out.
  touch(head + "10001.jpg");
  EXPECT_EQ(TWFileUtility::createRandomFileName(folder.path(), "jpg"), head + "10000.jpg");
  EXPECT_EQ(TWFileUtility::createRandomFileName(folder.path(), "jpg"), head + "10002.jpg");
  touch(head + "10003.jpg");
  // The slash at the end must not start a new count: after 10002 comes 10003, which is on disk,
  // and so 10004.
  EXPECT_EQ(TWFileUtility::createRandomFileName(folder.path() + "/", "jpg"), head + "10004.jpg");
  // Another extension is a different name, drawn at random again.
  auto other = TWFileUtility::createRandomFileName(folder.path(), "png");
  ASSERT_TRUE(other);
  // The helper allows at most four digits, so carrying on the jpg count would fail here.
  EXPECT_TRUE(isHeadNumberTail(*other, head, ".png")) << *other;
}

TEST_F(FreshNameTest, DanglingLinkCountsAsTaken) {
  TempFolder folder;
  for (int n = 1; n < TWFileUtility::kNumbersPerPrefix; ++n)
    touch(folder.path() + "/2012051" + std::to_string(n) + ".jpg");
  // With 1 to 9999 taken by files, these links block 0 and 10000. A check that follows links would
  // find nothing there and hand out one of them.
  fs::create_symlink(folder.path() + "/nowhere", folder.path() + "/20120510.jpg");
  fs::create_symlink(folder.path() + "/nowhere", folder.path() + "/201205110000.jpg");
  EXPECT_EQ(TWFileUtility::createRandomFileName(folder.path(), "jpg"),
            folder.path() + "/201205110001.jpg");
}

// Nothing is written to the folder, so only the record of names handed out can keep the 4 * 500 =
// 2000 results apart.
TEST_F(FreshNameTest, ThreadsAskingAtOnceNeverShareAName) {
  TempFolder folder;
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::vector<std::string>> names(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto path = TWFileUtility::createRandomFileName(folder.path(), "mov");
        // Each thread appends to its own list, so no lock is needed. A missing name is skipped and
        // shows up below as a list shorter than 500.
        if (path) names[t].push_back(*path);
      }
    });
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& list : names) {
    EXPECT_EQ(list.size(), static_cast<size_t>(kEach));
    all.insert(list.begin(), list.end());
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}

TEST(TWFileUtilityTest, IsFileExistSeesFilesAndFolders) {
  TempFolder folder;
  const std::string file = folder.path() + "/f.txt";
  std::ofstream(file).put('x');
  EXPECT_TRUE(TWFileUtility::isFileExist(file));
  // Folders count here, unlike in BpFileManager::isFileExist, which is true for files only.
  EXPECT_TRUE(TWFileUtility::isFileExist(folder.path()));
  EXPECT_FALSE(TWFileUtility::isFileExist(folder.path() + "/missing"));
  EXPECT_FALSE(TWFileUtility::isFileExist(""));
}

}  // namespace
}  // namespace tw
