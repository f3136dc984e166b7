/*
 * Checks gzip compression and decompression against fixed bytes, against each other and against
 * the system's gzip command. A member here is a 10-byte header, deflate data and an 8-byte trailer
 * with checksum and size, and the tests damage or forge these parts at known offsets. A wrong
 * trailer is reported but the bytes are still returned, broken deflate data is refused, and the
 * claimed size decides neither the result nor the memory used. Inputs avoid NUL bytes unless a
 * test is about them, because compression stops at the first.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "common/GzipUtility.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

// Reads two digits at a time, so "cb48" gives 0xcb and 0x48; an odd last digit is dropped.
Bytes fromHex(std::string_view hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Each byte is widened to an unsigned 32-bit number before the shift, since shifting a top byte of
// 0x80 or more as int would reach the sign bit.
uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Repetitive text that compresses well, free of NUL bytes. The fixed seed gives the same text on
// each call, and the cut to exactly n bytes may fall inside a record.
Bytes xmlLike(size_t n) {
  std::mt19937 rng(3);
  std::string out;
  while (out.size() < n) {
    out += "<file><name>photo_" + std::to_string(rng() % 100000) + ".jpg</name><size>" +
           std::to_string(rng()) + "</size><cid>" + std::to_string(rng()) + "</cid></file>\n";
  }
  out.resize(n);
  return bytesOf(out);
}

// Lets a failed compression show up as a test failure, then goes on with an empty member.
Bytes compress(const Bytes& in) {
  auto member = GzipUtility::compressDataEx(in);
  EXPECT_TRUE(member.has_value());
  return member.value_or(Bytes{});
}

TEST(GzipCompress, WritesTheFixedMemberLayout) {
  // The header's time is zero, so the same input gives the same bytes on every run. The last four
  // bytes, 0b000000, are the length 11 with the low byte first.
  EXPECT_EQ(compress(bytesOf("hello world")),
            fromHex("1f8b0800000000000000cb48cdc9c95728cf2fca490100"
                    "85114a0d0b000000"));
  EXPECT_EQ(compress({}), fromHex("1f8b0800000000000000"
                                  "0300"
                                  "00000000"
                                  "00000000"));
  // 10 bytes of header, 2 of deflate data for an empty stream and 8 of trailer.
  EXPECT_EQ(compress({}).size(), 20u);
}

TEST(GzipCompress, StopsAtTheFirstNul) {
  Bytes member = compress({'a', 'b', 'c', 0, 'd', 'e'});
  // Header and trailer alone take 18 bytes; the check comes before the pointer arithmetic that
  // relies on it.
  ASSERT_GE(member.size(), 18u);
  // The trailer counts the 3 bytes before the NUL, not the 6 passed in, so the member is
  // consistent in itself and the loss is not visible from it.
  EXPECT_EQ(le32(member.data() + member.size() - 4), 3u);
  EXPECT_EQ(GzipUtility::decompressDataEx(member), bytesOf("abc"));
  EXPECT_EQ(compress({0, 'x'}), compress({}));
}

TEST(GzipRoundTrip, ReturnsTheBytesAndChecksTheTrailer) {
  std::mt19937 rng(11);
  Bytes noisy(100000);
  for (auto& b : noisy) b = static_cast<uint8_t>(rng() % 255 + 1);  // no NUL
  // The noise hardly shrinks, so its member is about as long as the input, while the repetitive
  // text inflates to many times its member's size. Both ends have to work.
  for (const Bytes& in : {bytesOf("x"), xmlLike(5000), noisy, xmlLike(3 << 20)}) {
    // Starts as the opposite of what is expected, so a flag that was not written fails the test.
    bool matches = false;
    auto out = GzipUtility::decompressDataEx(compress(in), &matches);
    ASSERT_TRUE(out.has_value()) << in.size();
    EXPECT_TRUE(*out == in) << in.size();
    EXPECT_TRUE(matches);
  }
}

TEST(GzipDecompress, HonoursTheSizeLimitExactly) {
  for (size_t n : {size_t{2097152}, GzipUtility::kMaxInflatedSize}) {
    // A run of one letter makes a tiny member, so it is the inflated size that meets the limit and
    // not the member's own.
    Bytes in(n, 'a');
    auto out = GzipUtility::decompressDataEx(compress(in));
    ASSERT_TRUE(out.has_value()) << n;
    EXPECT_EQ(out->size(), n);
    EXPECT_TRUE(*out == in);
  }
  // The limit itself is allowed, as the loop above shows; one byte more gives no result, not a
  // shortened one.
  Bytes over(GzipUtility::kMaxInflatedSize + 1, 'a');
  EXPECT_FALSE(GzipUtility::decompressDataEx(compress(over)).has_value());
}

TEST(GzipDecompress, DamagedTrailerStillYieldsTheBytes) {
  Bytes in = xmlLike(40000);
  const Bytes good = compress(in);
  struct Case {
    const char* what;
    // 8 back is the lowest byte of the checksum, 1 back the highest byte of the size.
    size_t at;  // counted back from the end
  } cases[] = {{"crc", 8}, {"isize", 1}};
  for (const auto& c : cases) {
    Bytes member = good;
    // XOR with a non-zero value is certain to change the byte, whatever it was.
    member[member.size() - c.at] ^= 0x5A;
    bool matches = true;
    auto out = GzipUtility::decompressDataEx(member, &matches);
    ASSERT_TRUE(out.has_value()) << c.what;
    EXPECT_TRUE(*out == in) << c.what;
    EXPECT_FALSE(matches) << c.what;
  }

  // The deflate data complete but its trailer cut off: the bytes, and no read past the end.
  Bytes noTrailer(good.begin(), good.end() - 8);
  bool matches = true;
  auto out = GzipUtility::decompressDataEx(noTrailer, &matches);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(*out == in);
  EXPECT_FALSE(matches);
}

TEST(GzipDecompress, RefusesShortCutAndDamagedMembers) {
  const Bytes good = compress(xmlLike(40000));
  // 17 bytes is one short of the 18 that header and trailer need. The half member is long enough,
  // but its deflate data never reaches an end.
  std::vector<std::pair<std::string, Bytes>> cases = {
      {"empty", {}},
      {"header only", Bytes(good.begin(), good.begin() + 10)},
      {"17 bytes", Bytes(good.begin(), good.begin() + 17)},
      {"cut in the deflate data", Bytes(good.begin(), good.begin() + good.size() / 2)},
      {"garbage", Bytes(64, 0xFF)},
  };
  // A file name announced by FLG is not skipped: its bytes are read as deflate data.
  Bytes named = fromHex("1f8b0808000000000003");
  for (char c : std::string("x.txt")) named.push_back(static_cast<uint8_t>(c));
  named.push_back(0);
  // From offset 10 on, `good` is valid deflate data with its trailer, so the name in between is
  // the one thing that makes this member unreadable.
  named.insert(named.end(), good.begin() + 10, good.end());
  cases.emplace_back("FNAME header", named);

  for (const auto& [what, member] : cases) {
    // Exact-size heap copies, so that a sanitizer build catches any read past the end.
    std::vector<uint8_t> exact(member);
    exact.shrink_to_fit();
    EXPECT_FALSE(GzipUtility::decompressDataEx(exact).has_value()) << what;
  }
}

TEST(GzipDecompress, ForgedIsizeIsOnlyAHint) {
  Bytes in = xmlLike(300000);
  // 0 and 1 claim far too little and 0xFFFFFFFF far too much, yet all 300000 bytes have to come
  // back each time.
  for (uint32_t isize : {0u, 1u, 0xFFFFFFFFu}) {
    Bytes member = compress(in);
    // Overwrites the last four bytes with the low byte first: for 1 they become 01 00 00 00.
    for (int i = 0; i < 4; ++i)
      member[member.size() - 4 + i] = static_cast<uint8_t>(isize >> (8 * i));
    auto out = GzipUtility::decompressDataEx(member);
    ASSERT_TRUE(out.has_value()) << isize;
    EXPECT_TRUE(*out == in) << isize;
  }
}

// A member's ISIZE is the sender's claim: a small member that claims the largest size must not
// make the decode hold buffers it cannot fill, while real members of any size still come back.
TEST(GzipDecompress, BuffersFollowTheDataNotTheClaimedSize) {
  std::mt19937 rng(7);
  Bytes noise(50000);
  for (auto& b : noise) b = static_cast<uint8_t>(1 + rng() % 255);  // no NUL: all of it is kept
  for (const Bytes& in : {bytesOf("hello"), noise}) {
    Bytes member = compress(in);
    // The claim is the largest size that would still be accepted, so a check against the limit
    // alone would not turn it down.
    const uint32_t isize = static_cast<uint32_t>(GzipUtility::kMaxInflatedSize);
    for (int i = 0; i < 4; ++i)
      member[member.size() - 4 + i] = static_cast<uint8_t>(isize >> (8 * i));
    size_t largest = 0;
    auto out = GzipUtility::decompressDataEx(member, nullptr, &largest);
    ASSERT_TRUE(out.has_value()) << in.size();
    EXPECT_TRUE(*out == in) << in.size();
    // `largest` reports the biggest buffer of the decode. The bound is set by the first buffer's
    // cap, not by the claim.
    EXPECT_LE(largest, 2 * GzipUtility::kMaxFirstBuffer) << in.size();
  }
  for (size_t n : {size_t{10}, size_t{65536}, size_t{3000000}}) {
    Bytes in = xmlLike(n);
    bool matches = false;
    size_t largest = 0;
    auto out = GzipUtility::decompressDataEx(compress(in), &matches, &largest);
    ASSERT_TRUE(out.has_value()) << n;
    EXPECT_TRUE(*out == in && matches) << n;
    // For honest members the buffer may reach twice the real size. The other bound is for short
    // ones such as 10 bytes, where the first buffer may be larger than that.
    EXPECT_LE(largest, std::max(2 * n, GzipUtility::kMaxFirstBuffer)) << n;
  }
}

// Gives each test a directory of its own and passes data to the gzip command through files in it.
class GzipInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("gzip --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gzip command";
    std::string tmpl = (fs::temp_directory_path() / "tw-gzip-XXXXXX").string();
    // mkdtemp writes the final name into the string it is given, so dir_ is set afterwards, and
    // only if the directory was made.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // After a skip or a failed mkdtemp dir_ is still empty, and there is nothing to remove.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  static void writeFile(const fs::path& path, const Bytes& bytes) {
    // The stream is a temporary that ends with this statement, so the file is flushed and closed
    // before the command reads it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  static Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Runs `command` with `input` on stdin and returns its stdout; nullopt when it fails.
  std::optional<Bytes> pipe(const std::string& command, const Bytes& input) {
    writeFile(dir_ / "in", input);
    // The quotes keep a temporary path with spaces in one piece for the shell.
    std::string line =
        command + " < '" + (dir_ / "in").string() + "' > '" + (dir_ / "out").string() + "'";
    // Any non-zero exit counts as a failure, and the output is not read then.
    if (std::system(line.c_str()) != 0) return std::nullopt;
    return readFile(dir_ / "out");
  }

  fs::path dir_;
};

// The command verifies checksum and size by itself, so this also confirms the trailer by
// independent means, the empty member included.
TEST_F(GzipInteropTest, GzipCommandReadsOurMembers) {
  for (const Bytes& in : {Bytes{}, bytesOf("hello world"), xmlLike(1 << 20)}) {
    EXPECT_EQ(pipe("gzip -dc", compress(in)), in) << in.size();
  }
}

TEST_F(GzipInteropTest, WeReadGzipCommandMembers) {
  Bytes in = xmlLike(500000);
  // -n leaves out the name and the time, so the header is the 10 bytes we expect.
  auto member = pipe("gzip -c -n -6", in);
  ASSERT_TRUE(member.has_value());
  bool matches = false;
  // The deflate data was made by another encoder, so the reader must not depend on how our own
  // compressor lays out its blocks.
  EXPECT_EQ(GzipUtility::decompressDataEx(*member, &matches), in);
  EXPECT_TRUE(matches);
}

}  // namespace
}  // namespace tw
