/*
 * Checks the framing of XML bodies: the document is compressed with gzip, then enciphered with
 * AES-128 in ECB mode under the MD5 digest of the session id, and reading undoes this in reverse.
 * A round trip alone would not notice a mistake made the same way in both directions, so the code
 * is also held against a fixed sample and against openssl and Python. Those live comparisons
 * exchange files in a scratch folder and are skipped where a tool is missing.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cloud/loader/BpXmlFraming.h"
#include "cloud/util/Util.h"
#include "common/GzipUtility.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Takes two digits at a time, so "1116" gives the bytes 0x11 and 0x16. A single digit left at the
// end is ignored, and empty text gives no bytes.
Bytes fromHex(std::string_view hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Runs the independent tools (the openssl command line, Debian's python3 gzip) on files in a
// scratch folder; tests skip when a tool is missing.
class Tools {
 public:
  // The process id in the name keeps test processes that run at the same time out of each other's
  // files.
  Tools() : dir_(fs::temp_directory_path() / ("tw-framing-" + std::to_string(getpid()))) {
    fs::create_directories(dir_);
  }
  ~Tools() {
    // The overload with an error code does not throw on a file system error, which matters in a
    // destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static bool available() {
    return std::system("openssl version >/dev/null 2>&1") == 0 &&
           std::system("/usr/bin/python3 -c 'import gzip' >/dev/null 2>&1") == 0;
  }
  void write(const std::string& name, const Bytes& b) {
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before a tool opens it.
    std::ofstream(dir_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  Bytes read(const std::string& name) {
    // A file that cannot be opened reads as empty, so a missing output shows up as a failed
    // comparison.
    std::ifstream in(dir_ / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // The change of folder happens in the shell that is started, so the test keeps its own working
  // folder and the tools can use bare file names. True means that the command ended with status 0.
  bool run(const std::string& cmd) {
    return std::system(("cd '" + dir_.string() + "' && " + cmd).c_str()) == 0;
  }
  // openssl takes the key as hex of the raw digest bytes.
  bool aes(const std::string& sid, bool decrypt, const std::string& in, const std::string& out) {
    // With -K openssl uses the key as it is, deriving nothing and writing no salt in front. Its
    // default padding is on, which the body format needs.
    return run(std::string("openssl enc ") + (decrypt ? "-d " : "") + "-aes-128-ecb -K " +
               Util::md5(sid) + " -in " + in + " -out " + out);
  }
  bool gzip(bool decompress, const std::string& in, const std::string& out) {
    // A fixed mtime keeps the clock out of the gzip header, so equal input gives equal bytes.
    const char* fn = decompress ? "decompress(d)" : "compress(d, mtime=0)";
    return run(std::string("/usr/bin/python3 -c \"import gzip,sys; d=open('") + in +
               "','rb').read(); open('" + out + "','wb').write(gzip." + fn + ")\"");
  }

 private:
  fs::path dir_;
};

// Holds Chinese characters, an escaped ampersand and a CRLF at the end, so a change of encoding or
// line ends on the way would show.
const std::string kDoc =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Hobcart version=\"1.0\" device=\"iOS\">\n"
    "<Command type=\"list_req\">\n<Request userid=\"7\" ownerid=\"7\" sessionid=\"ds\" "
    "path=\"/\xe7\x85\xa7\xe7\x89\x87 &amp; more/\" dcid=\"\" recursive=\"false\" offset=\"0\" "
    "max=\"16\" orderby=\"\" desc=\"false\">\n</Request>\n</Command>\n</Hobcart>\r\n";

TEST(BpXmlFraming, BodyIsTheGzipMemberPaddedToTheNextBlock) {
  const Bytes doc = bytesOf(kDoc);
  auto member = GzipUtility::compressDataEx(doc);
  ASSERT_TRUE(member);
  auto body = BpXmlFraming::frameBody(doc, "sid-1");
  ASSERT_TRUE(body);
  // There is always padding, at least one byte and at most a whole block: a member of 33 bytes
  // gives 48, and one of 32 gives 48 as well.
  EXPECT_EQ(body->size(), (member->size() / 16 + 1) * 16);
  EXPECT_EQ(BpXmlFraming::unframeBody(*body, "sid-1"), doc);
  auto tree = BpXmlFraming::parseBody(*body, "sid-1");
  ASSERT_TRUE(tree);
  // Unframing returns the exact bytes, with &amp; still escaped, while the parsed tree holds the
  // plain ampersand.
  EXPECT_EQ(tree->find({"Hobcart", "Command", "Request"})->textOr("path"),
            "/\xe7\x85\xa7\xe7\x89\x87 & more/");
}

TEST(BpXmlFraming, UnreadableAnswersGiveNoParse) {
  auto body = BpXmlFraming::frameBody(bytesOf(kDoc), "old-session");
  ASSERT_TRUE(body);
  // The cases stop at different steps. A wrong key gives bytes that are not gzip, the HTML page of
  // 42 bytes is not a whole number of 16-byte blocks, and the last one deciphers and unpacks well
  // but fails as XML.
  struct Case {
    const char* name;
    Bytes body;
    const char* sid;
  } cases[] = {
      {"another session id", *body, "new-session"},
      {"no session id", *body, ""},
      {"an HTML page", bytesOf("<html><body>502 Bad Gateway</body></html>\n"), "old-session"},
      {"an empty body", {}, "old-session"},
      {"a gzip member that is not XML",
       *BpXmlFraming::frameBody(bytesOf("not xml at all"), "old-session"), "old-session"},
  };
  for (auto& c : cases) EXPECT_FALSE(BpXmlFraming::parseBody(c.body, c.sid)) << c.name;
  EXPECT_FALSE(BpXmlFraming::frameBody(bytesOf(kDoc), "")) << "no key, no body";
}

// Made with python3 gzip.compress(mtime=0) and openssl enc -aes-128-ecb under MD5("S3ss10n-Id").
constexpr std::string_view kToolVector =
    "1116ac9aaeae8f521fa6c041ea2da5fca3c63aca31e285db542f2db7bcdb5df7bacac33dba8e8912"
    "a56cd69113ce193011087535a98c7bf75687e88947495b3aaaf54f989d8d4abd44b6491ef7682ff1"
    "87c74fd054867c8d6aa321e7b433978a3ee2eb67bd81b7d82efa9c7a3feaa82818e6c6b0060624d7"
    "cc4cb303f5f707dff89ac5cb618d0f8b68eb0fbba295740e";

TEST(BpXmlFraming, ReadsAnAnswerFramedByIndependentTools) {
  // The sample is fixed, so this check of the format also runs on machines without the tools.
  auto tree = BpXmlFraming::parseBody(fromHex(kToolVector), "S3ss10n-Id");
  ASSERT_TRUE(tree);
  const XmlValue* cmd = tree->find({"Hobcart", "Command"});
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->textOr("type"), "list_resp");
  // The fallback of -1 keeps a missing status apart from a real one.
  EXPECT_EQ(cmd->numberAt("status", -1), 200);
  EXPECT_EQ(cmd->find({"Response"})->textOr("total_nodes"), "0");
}

TEST(BpXmlFramingInterop, ToolsReadOurBodyAndWeReadTheirs) {
  if (!Tools::available()) GTEST_SKIP() << "openssl or /usr/bin/python3 missing";
  Tools t;
  // The digest is taken over the UTF-8 bytes of the id, so both sides must agree on them.
  const std::string sid = "A1b2-\xe4\xbc\x9a\xe8\xaf\x9d";  // a non-ASCII key text too
  const Bytes doc = bytesOf(kDoc);

  // First direction: the tools undo the layers in the order of reading, cipher before gzip.
  t.write("ours.bin", *BpXmlFraming::frameBody(doc, sid));
  ASSERT_TRUE(t.aes(sid, true, "ours.bin", "ours.gz"));
  ASSERT_TRUE(t.gzip(true, "ours.gz", "ours.xml"));
  EXPECT_EQ(t.read("ours.xml"), doc);

  t.write("theirs.xml", doc);
  ASSERT_TRUE(t.gzip(false, "theirs.xml", "theirs.gz"));
  ASSERT_TRUE(t.aes(sid, false, "theirs.gz", "theirs.bin"));
  // Compares the documents and not the framed bytes, since two gzip implementations may compress
  // the same text differently.
  EXPECT_EQ(BpXmlFraming::unframeBody(t.read("theirs.bin"), sid), doc);
}

TEST(BpXmlFramingInterop, PaddingAgreesWithOpensslAtBlockEdges) {
  if (!Tools::available()) GTEST_SKIP() << "openssl or /usr/bin/python3 missing";
  Tools t;
  // Lengths on both sides of one and two blocks: 15 bytes give 16, while 16 bytes give 32 because
  // a full block of padding is added.
  for (size_t n : {0, 1, 15, 16, 17, 31, 32, 33}) {
    SCOPED_TRACE(n);
    Bytes plain(n);
    // The largest value is 32 * 7 + 1 = 225, so the bytes fit without wrapping and differ from
    // each other.
    for (size_t i = 0; i < n; ++i) plain[i] = static_cast<uint8_t>(i * 7 + 1);
    t.write("p.bin", plain);
    ASSERT_TRUE(t.aes("k", false, "p.bin", "c.bin"));
    const Bytes theirs = t.read("c.bin");
    EXPECT_EQ(theirs.size(), (n / 16 + 1) * 16);
    EXPECT_EQ(Util::dataByunAes(theirs, "k"), plain);
    auto ours = Util::dataByAes(plain, "k");
    ASSERT_TRUE(ours);
    // For no input openssl writes one block of padding, which deciphers to nothing, whereas
    // dataByAes returns an empty result; the two are therefore not compared.
    if (n == 0) {
      EXPECT_TRUE(ours->empty()) << "empty input is not enciphered";
    } else {
      // ECB uses no random start value, so the same key and input must give identical bytes.
      EXPECT_EQ(*ours, theirs);
    }
  }
}

}  // namespace
}  // namespace tw
