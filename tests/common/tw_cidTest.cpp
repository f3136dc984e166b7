/*
 * Checks the content id of files and memory buffers against SHA-1 values worked out elsewhere.
 * Content below 61,440 bytes is digested whole; from there on only three samples of 20,480 bytes
 * count, taken at the start, at a third of the size and at the end. The fixture writes inputs into
 * a temporary folder of its own, and its helper turns either the digest or the return code into
 * one string to compare.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/tw_cid.h"
#include "common/tw_common.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// The array is zeroed and has one character more than the digits need, because tw_str2hex gets
// room for the digits alone and adds no terminator; the last zero ends the text.
std::string hex(const uint8_t* digest) {
  char text[2 * kCidDigestSize + 1] = {};
  tw_str2hex(digest, kCidDigestSize, text, 2 * kCidDigestSize);
  return text;
}

// 251 does not divide the sample size, so a sample read from the wrong place digests other bytes:
// byte 0 is 0, but byte 20,480 is 149.
std::vector<uint8_t> patterned(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i % 251);
  return bytes;
}

class ContentIdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tw-cid-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the real folder name is in tmpl only after
    // this call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
    auto path = (dir_ / name).string();
    // The stream is a temporary that closes at the end of the statement, so the bytes are written
    // out before a caller opens the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  std::string fileCid(const std::string& path) {
    uint8_t digest[kCidDigestSize] = {};
    int rc = tw_calc_file_cid(path.c_str(), digest);
    // A failure becomes a text such as "error -1", so a failed comparison shows the code instead
    // of an all-zero digest.
    return rc == 0 ? hex(digest) : "error " + std::to_string(rc);
  }

  fs::path dir_;
};

// Expected values are sha1sum of the digested stream (whole content, or the three samples),
// computed outside this code, for content whose byte i is i mod 251.
TEST_F(ContentIdTest, MatchesSha1OfWholeContentOrOfTheThreeSamples) {
  struct Case {
    size_t size;
    const char* cid;
  } cases[] = {
      {100, "1E6634BFAEBC0348298105923D0F26E47AA33FF5"},
      {61439, "31DD7519BFC0405D7A5BE21C51E4A24087437F7A"},  // last size read whole
      {61440, "A97217016EE754926A348EABBE522346E6992150"},  // samples cover it exactly
      {61441, "01C826DCA4B556F1AD09AE847423360941DD287F"},
      {1000000, "D1301499E850891B8B28CC08D866FC5FEC6B5693"},
  };
  for (const auto& c : cases) {
    auto bytes = patterned(c.size);
    EXPECT_EQ(fileCid(write("f" + std::to_string(c.size), bytes)), c.cid) << c.size;
    uint8_t digest[kCidDigestSize] = {};
    ASSERT_EQ(tw_calc_buf_cid(bytes.data(), static_cast<uint32_t>(bytes.size()), digest), 0);
    EXPECT_EQ(hex(digest), c.cid) << c.size;
    EXPECT_EQ(tw_common::getCidByNSData(bytes), c.cid) << c.size;
  }
}

TEST_F(ContentIdTest, OnlySampledBytesCount) {
  // 61,441 bytes: samples at 0, 20,480 and 40,961, so the byte at 40,960 is not digested.
  auto base = patterned(61441);
  std::string cid = fileCid(write("base", base));
  auto outside = base;
  outside[40960] ^= 0xFF;
  EXPECT_EQ(fileCid(write("outside", outside)), cid);
  auto inside = base;
  // 61,441 - 20,480 = 40,961 is the first byte of the last sample, so changing it must change the
  // id.
  inside[40961] ^= 0xFF;
  EXPECT_NE(fileCid(write("inside", inside)), cid);

  // Large files that differ only between the samples share their id.
  auto big = patterned(1000000);
  auto changed = big;
  // The samples start at 0, 333,333 and 979,520; the first ends at 20,479, so the zeroed range
  // lies wholly between the first two.
  for (size_t i = 30000; i < 300000; ++i) changed[i] = 0;
  EXPECT_EQ(fileCid(write("big", big)), fileCid(write("changed", changed)));
}

TEST_F(ContentIdTest, ReportsErrorCodes) {
  uint8_t digest[kCidDigestSize];
  // An empty file has its own code, -2, while an unusable path or a null pointer gives -1. The
  // string form further down turns both into nullopt.
  EXPECT_EQ(tw_calc_file_cid(write("empty", {}).c_str(), digest), -2);
  EXPECT_EQ(tw_calc_file_cid((dir_ / "missing").c_str(), digest), -1);
  EXPECT_EQ(tw_calc_file_cid(dir_.c_str(), digest), -1);  // a folder is not content
  EXPECT_EQ(tw_calc_file_cid(nullptr, digest), -1);
  EXPECT_EQ(tw_calc_file_cid("", digest), -1);
  EXPECT_EQ(tw_calc_file_cid(write("one", {1}).c_str(), nullptr), -1);

  EXPECT_EQ(tw_common::getCidWithFilePath((dir_ / "empty").string()), std::nullopt);
  EXPECT_EQ(tw_common::getCidWithFilePath((dir_ / "missing").string()), std::nullopt);
  EXPECT_EQ(tw_common::getCidWithFilePath(write("abc", {'a', 'b', 'c'})),
            "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

TEST(ContentIdBuffer, DigestsNothingForLengthZeroAndChecksPointers) {
  uint8_t digest[kCidDigestSize];
  const uint8_t abc[] = {'a', 'b', 'c'};
  ASSERT_EQ(tw_calc_buf_cid(abc, 3, digest), 0);
  EXPECT_EQ(hex(digest), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  // A null pointer is accepted when the length is zero, and the result is the SHA-1 of no input.
  // An empty file, by contrast, is an error.
  ASSERT_EQ(tw_calc_buf_cid(nullptr, 0, digest), 0);
  EXPECT_EQ(hex(digest), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
  EXPECT_EQ(tw_calc_buf_cid(nullptr, 3, digest), -1);
  EXPECT_EQ(tw_calc_buf_cid(abc, 3, nullptr), -1);
}

TEST(ContentIdHex, WritesWhileBytesAndRoomLast) {
  const uint8_t bytes[] = {0x0A, 0xBC, 0xF0};
  char out[8];
  std::memset(out, '.', sizeof out);
  // Two bytes take four characters; the fifth stays untouched because half a pair is not written.
  // With room for eight, the bytes run out first.
  EXPECT_EQ(tw_str2hex(bytes, 3, out, 5), 0);  // room for two bytes only
  EXPECT_EQ(std::string(out, 8), "0ABC....");
  std::memset(out, '.', sizeof out);
  EXPECT_EQ(tw_str2hex(bytes, 3, out, 8), 0);
  EXPECT_EQ(std::string(out, 8), "0ABCF0..");
}

TEST_F(ContentIdTest, SamplesFilesAbove4GiBAtTheirTrueOffsets) {
  // A sparse file of 5 GiB + 12,345 bytes: zero except for a marker at each sample's start.
  const uint64_t n = (uint64_t{5} << 30) + 12345;
  auto path = (dir_ / "sparse").string();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // Extending with ftruncate stores no data, so the file takes little space where sparse files are
  // supported.
  if (::ftruncate(fd, static_cast<off_t>(n)) != 0) {
    ::close(fd);
    GTEST_SKIP() << "the temporary folder cannot hold a sparse file of 5 GiB";
  }
  auto mark = [&](uint64_t offset, const char* text) {
    ASSERT_EQ(::pwrite(fd, text, std::strlen(text), static_cast<off_t>(offset)),
              static_cast<ssize_t>(std::strlen(text)));
  };
  mark(0, "head");
  mark(n / 3, "middle");  // 1,789,573,821
  // This offset, 5,368,700,985, exceeds 32 bits. Cut to 32 bits it would be 1,073,733,689, where
  // the file holds only zeros, and the id would differ.
  mark(n - kCidSampleSize, "tail");
  ::close(fd);
  // sha1sum of "head", "middle" and "tail" each padded with zeros to 20,480 bytes.
  EXPECT_EQ(fileCid(path), "AD99994807F30DE6251D910CA4513707E3C7138E");
}

}  // namespace
}  // namespace tw
