// The drive portal's body framing (gzip member, then AES-128-ECB under the session id's MD5)
// against zlib's raw deflate and OpenSSL's AES-128-ECB called directly on the same 1 MiB XML
// command: framing and deframing, each once per iteration.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cloud/loader/BpXmlFraming.h"
#include "cloud/util/Util.h"
#include "support/RatioBench.h"

namespace {

// Times the client's frameBody and unframeBody beside a hand-written pair, baseFrame and
// baseUnframe, that builds and strips the same two layers. The command text is made once and
// shared by reference, so the benchmarks work on equal input. Each deframing benchmark first
// frames the command with its own side's framer, ahead of the timed loop. Both sides use the
// session id below.
const std::string kSession = "Z0a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5";

// A commit of many actions, about 1 MiB, with paths that vary as real ones do.
const std::vector<uint8_t>& command() {
  // Built on the first call and kept; the fixed seed gives the same text in each run.
  static const std::vector<uint8_t> bytes = [] {
    std::mt19937 rng(11);
    std::string x =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Hobcart version=\"1.0\" device=\"iOS\">\n"
        "<Command type=\"commit_req\">\n<Request userid=\"1000001\" "
        "sessionid=\"Q7w8E9r0T1y2U3i4O5p6A7s8D9f0G1h2\">\n";
    const std::string tail = "</Request>\n</Command>\n</Hobcart>\r\n";
    // An action is at most 111 bytes and the tail 34, so stopping 200 bytes early keeps the whole
    // document under 1 MiB: at most 1,048,375 + 111 + 34 = 1,048,520 bytes.
    while (x.size() < (size_t{1} << 20) - 200) {
      x += "<action type=\"mv\" path=\"/photos/" + std::to_string(2000 + rng() % 27) + "/IMG_" +
           std::to_string(rng() % 100000) + ".JPG\"  path_dest=\"/backup/" +
           std::to_string(rng() % 1000) + "/IMG_" + std::to_string(rng() % 100000) +
           ".JPG\" overwrite=\"" + (rng() % 2 ? "true" : "false") + "\"/>\n";
    }
    x += tail;
    return std::vector<uint8_t>(x.begin(), x.end());
  }();
  return bytes;
}

// The baseline: the same layers with the libraries called directly, no checks beyond need.
std::vector<uint8_t> baseFrame(const std::vector<uint8_t>& in) {
  z_stream d{};
  // Window bits of -15 ask for raw deflate without zlib's own wrapper, because the gzip header and
  // trailer are written by hand here.
  deflateInit2(&d, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // Holds the 10-byte header, deflate's worst case and the 8-byte trailer. With that bound, the
  // single Z_FINISH call can complete the stream, so no output loop is needed.
  std::vector<uint8_t> member(10 + deflateBound(&d, in.size()) + 8);
  static const uint8_t kHeader[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(member.data(), kHeader, 10);
  d.next_in = const_cast<Bytef*>(in.data());
  d.avail_in = static_cast<uInt>(in.size());
  d.next_out = member.data() + 10;
  d.avail_out = static_cast<uInt>(member.size() - 18);
  deflate(&d, Z_FINISH);
  size_t n = 10 + d.total_out;
  deflateEnd(&d);
  const uint32_t crc = static_cast<uint32_t>(crc32(0, in.data(), static_cast<uInt>(in.size())));
  const uint32_t size = static_cast<uint32_t>(in.size());
  // The trailer is the CRC-32 and then the plain length, each low byte first: a length of
  // 0x00100000 is stored as 00 00 10 00.
  for (int i = 0; i < 4; ++i) member[n + i] = static_cast<uint8_t>(crc >> (8 * i));
  for (int i = 0; i < 4; ++i) member[n + 4 + i] = static_cast<uint8_t>(size >> (8 * i));
  n += 8;

  unsigned char key[16];
  unsigned int klen = 0;
  // An MD5 digest is 16 bytes, exactly an AES-128 key.
  EVP_Digest(kSession.data(), kSession.size(), key, &klen, EVP_md5(), nullptr);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(c, EVP_aes_128_ecb(), nullptr, key, nullptr);
  // Padding adds 1 to 16 bytes, a full block when n is already a multiple of 16: n = 32 gives 48.
  std::vector<uint8_t> out(n + 16);
  int a = 0, b = 0;
  EVP_EncryptUpdate(c, out.data(), &a, member.data(), static_cast<int>(n));
  EVP_EncryptFinal_ex(c, out.data() + a, &b);
  EVP_CIPHER_CTX_free(c);
  out.resize(static_cast<size_t>(a + b));
  return out;
}

// The caller passes the plain size, so one inflate call fills an exact buffer. The header is
// skipped as a fixed 10 bytes, not parsed, which fits members made by baseFrame.
std::vector<uint8_t> baseUnframe(const std::vector<uint8_t>& body, size_t expected) {
  unsigned char key[16];
  unsigned int klen = 0;
  EVP_Digest(kSession.data(), kSession.size(), key, &klen, EVP_md5(), nullptr);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(c, EVP_aes_128_ecb(), nullptr, key, nullptr);
  std::vector<uint8_t> member(body.size() + 16);
  int a = 0, b = 0;
  EVP_DecryptUpdate(c, member.data(), &a, body.data(), static_cast<int>(body.size()));
  EVP_DecryptFinal_ex(c, member.data() + a, &b);
  EVP_CIPHER_CTX_free(c);
  const size_t n = static_cast<size_t>(a + b);

  z_stream i{};
  inflateInit2(&i, -15);
  std::vector<uint8_t> out(expected);
  i.next_in = member.data() + 10;
  // Leaves out the 10 header and 8 trailer bytes.
  i.avail_in = static_cast<uInt>(n - 18);
  i.next_out = out.data();
  i.avail_out = static_cast<uInt>(out.size());
  inflate(&i, Z_FINISH);
  out.resize(i.total_out);
  inflateEnd(&i);
  // Keeps the checksum pass in the timing; DoNotOptimize stops the compiler from dropping it.
  benchmark::DoNotOptimize(crc32(0, out.data(), static_cast<uInt>(out.size())));
  return out;
}

void BM_OursFrame(benchmark::State& state) {
  const auto& in = command();
  for (auto _ : state) {
    auto body = tw::BpXmlFraming::frameBody(in, kSession);
    if (!body) state.SkipWithError("framing failed");
    benchmark::DoNotOptimize(body->data());
  }
  // Counts plain command bytes, not the smaller framed body, as the other three benchmarks do.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_BaselineFrame(benchmark::State& state) {
  const auto& in = command();
  for (auto _ : state) {
    auto body = baseFrame(in);
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_OursDeframe(benchmark::State& state) {
  const auto& in = command();
  const auto body = *tw::BpXmlFraming::frameBody(in, kSession);
  for (auto _ : state) {
    auto out = tw::BpXmlFraming::unframeBody(body, kSession);
    if (!out || out->size() != in.size()) state.SkipWithError("deframing failed");
    benchmark::DoNotOptimize(out->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void BM_BaselineDeframe(benchmark::State& state) {
  const auto& in = command();
  const auto body = baseFrame(in);
  for (auto _ : state) {
    auto out = baseUnframe(body, in.size());
    if (out.size() != in.size()) state.SkipWithError("baseline deframing failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

BENCHMARK(BM_OursFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BaselineFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OursDeframe)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BaselineDeframe)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // This first use of command() also builds it, before any benchmark is timed.
  std::printf("XML command of %zu bytes\n", command().size());
  return tw::bench::runComparisons(
      argc, argv,
      {{"cloud framing (gzip + AES-128-ECB)", "us", "BM_OursFrame", "BM_BaselineFrame"},
       {"cloud deframing", "us", "BM_OursDeframe", "BM_BaselineDeframe"}});
}
