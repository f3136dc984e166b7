/*
 * Checks the XML that peers exchange in both directions: documents written are compared character
 * by character, and documents read come from the writer, from hand-written text and from broken
 * input. A parsed request has type 1 for a device asking with its card, 2 for an offer of files
 * and 0 for nothing to act on, with mPeer or mGroup filled to match. Answers go through
 * deviceFromServerInfo instead, which can also save an avatar through the TpFileManager that the
 * fixture roots in a temporary folder.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "peer/model/HTTPTools.h"
#include "peer/store/TpFileManager.h"
#include "peer/xml/TpActionParser.h"

namespace tw {
namespace {

// Opens the root element only. The text between kHead and kTail has to open the Command, which
// kTail then closes together with the root.
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Tarnwick version=\"1.0\">\r\n";
const std::string kTail = "</Command>\r\n</Tarnwick>";

// Leaves mAuth and the product id alone, so the "0" and "25" in the expected documents are what an
// untouched peer writes.
std::shared_ptr<TpPeer> card(const std::string& name) {
  auto peer = TpPeer::init();
  peer->mIp = "10.0.0.2";
  peer->mPort = "2146";
  peer->mPeerId = "02000000000a";
  peer->mDeviceName = name;
  peer->mOsVersion = "12";
  peer->mUiVersion = "1.0";
  return peer;
}

// The expected card. Name and icon are passed in already as base64, and the run of blanks before
// peer_id is part of the exact text.
std::string cardDocument(const std::string& type, const std::string& auth, const std::string& name,
                         const std::string& icon) {
  return kHead + "<Command type=\"" + type + "\">\r\n<Request>\r\n" +
         "<hostinfo server_type=\"tarn_wick\" ip=\"10.0.0.2\" tw_port=\"2146\" tw_auth=\"" + auth +
         "\"     peer_id=\"02000000000a\" device_name=\"" + name +
         "\" os_version=\"12\" sw_version=\"1.0\" product_id=\"25\">\r\n<icon type=\"jpg\">" +
         icon + "</icon>\r\n</hostinfo>\r\n</Request>\r\n" + kTail;
}

class TpActionParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("tw_xml_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    files_ = std::make_unique<TpFileManager>(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::unique_ptr<TpFileManager> files_;
};

TEST_F(TpActionParserTest, CardDocumentsAreExact) {
  auto peer = card("\xE5\xBC\xA0\xE4\xB8\x89");  // 张三
  // The name travels as base64 of its UTF-8 bytes: E5 BC A0 gives "5byg" and E4 B8 89 gives
  // "5LiJ". The flag chooses between the request and the answer form.
  EXPECT_EQ(TpActionParser::xmlStringFromDevice(*peer, true),
            cardDocument("server_info_req", "0", "5byg5LiJ", ""));
  // The own card carries the avatar the engine keeps ready.
  TpActionParser::OwnIcon own{"02000000000a", "QUJD"};
  // The own icon is base64 already and goes in as it stands; its id is the same as the peer's.
  EXPECT_EQ(TpActionParser::xmlStringFromDevice(*peer, false, own),
            cardDocument("server_info_resp", "0", "5byg5LiJ", "QUJD"));
  // Another device's avatar comes from its icon file.
  std::string iconPath = (dir_ / "icon.jpg").string();
  // The three bytes "ABC" encode to "QUJD", so the file route must give the same icon text as the
  // ready-made one above.
  std::ofstream(iconPath) << "ABC";
  peer->setIconPath(iconPath);
  peer->mAuth = "1";
  EXPECT_EQ(TpActionParser::xmlStringFromDevice(*peer, false),
            cardDocument("server_info_resp", "1", "5byg5LiJ", "QUJD"));
}

TEST_F(TpActionParserTest, SendDocumentsAreExact) {
  // The total is the sum of the sizes, 1000 + 24 = 1024, and the category comes from the file's
  // extension. Type 0 offers files to be uploaded, type 2 below offers links.
  EXPECT_EQ(TpActionParser::xmlSendFileFromFilePaths({"a.jpg", "b.mp3"}, {1000, 24}),
            kHead +
                "<Command type=\"send_file_req\">\r\n"
                "<Request file_num=\"2\" total_size=\"1024\" type=\"0\"> \r\n"
                "<file catolog=\"image\" name=\"a.jpg\" size=\"1000\" />\r\n"
                "<file catolog=\"music\" name=\"b.mp3\" size=\"24\" />\r\n"
                "</Request>\r\n" +
                kTail);
  // A name without its size gives no document at all, rather than one with a gap.
  EXPECT_EQ(TpActionParser::xmlSendFileFromFilePaths({"a.jpg"}, {}), std::nullopt);
  // 5000000000 is more than 32 bits can hold, so both the size and the total have to stay 64 bits
  // wide all the way.
  EXPECT_EQ(TpActionParser::xmlShareFileFromList(
                {{"R&D <1>.pdf", "http://s.example/share?id=1&k=a\"b", 5000000000ULL}}),
            kHead +
                "<Command type=\"send_file_req\">\r\n"
                "<Request file_num=\"1\" total_size=\"5000000000\" type=\"2\"> \r\n"
                "<file catolog=\"document\" name=\"R&amp;D &lt;1&gt;.pdf\" "
                "url=\"http://s.example/share?id=1&amp;k=a\"b\" size=\"5000000000\" />\r\n"
                "</Request>\r\n" +
                kTail);
}

TEST_F(TpActionParserTest, ReadsWhatItWrites) {
  auto sent = TpActionParser::parseRequestXml(
      *TpActionParser::xmlSendFileFromFilePaths({"a & b.jpg", "c.mp4", "d.txt"}, {1, 2, 3}));
  ASSERT_EQ(sent.mType, 2);
  ASSERT_NE(sent.mGroup, nullptr);
  EXPECT_EQ(sent.mGroup->mType, 0);
  ASSERT_EQ(sent.mGroup->mFileList.size(), 3u);
  EXPECT_EQ(sent.mGroup->mFileList[0]->mFilePath, "a & b.jpg");
  EXPECT_EQ(sent.mGroup->mFileList[0]->mCategory, 2);
  EXPECT_EQ(sent.mGroup->mFileList[1]->mCategoryName, "video");
  EXPECT_EQ(sent.mGroup->mFileList[2]->mCategory, 3);  // "document" reads as 3, "txt"
  EXPECT_EQ(sent.mGroup->mFileList[2]->mCategoryName, "txt");
  EXPECT_EQ(sent.mGroup->mFileList[2]->mFileSize, 3u);
  // A plain offer has no link at all, which is not the same as an empty one.
  EXPECT_FALSE(sent.mGroup->mFileList[2]->mDownloadURL.has_value());

  // Line breaks and tabs in a name arrive as they were, not as blanks.
  const std::vector<std::string> blanks = {"line\nbreak.jpg", "tab\tbed.txt", "cr\r.txt"};
  auto exact =
      TpActionParser::parseRequestXml(*TpActionParser::xmlSendFileFromFilePaths(blanks, {1, 2, 3}));
  ASSERT_NE(exact.mGroup, nullptr);
  ASSERT_EQ(exact.mGroup->mFileList.size(), blanks.size());
  // XML has a parser turn a raw line break or tab in an attribute into a blank, so these names
  // come back whole only if the writer escapes them.
  for (size_t i = 0; i < blanks.size(); ++i) {
    EXPECT_EQ(exact.mGroup->mFileList[i]->mFilePath, blanks[i]);
  }

  auto shared = TpActionParser::parseRequestXml(
      TpActionParser::xmlShareFileFromList({{"x.mp3", "http://h/s?a=1&b=2", 7}}));
  ASSERT_EQ(shared.mType, 2);
  ASSERT_EQ(shared.mGroup->mFileList.size(), 1u);  // a single file reads like several
  // The type stands on the request element, yet each file carries it too.
  EXPECT_EQ(shared.mGroup->mType, 2);
  EXPECT_EQ(shared.mGroup->mFileList[0]->mType, 2);
  EXPECT_EQ(shared.mGroup->mFileList[0]->mDownloadURL, "http://h/s?a=1&b=2");

  auto asked = TpActionParser::parseRequestXml(
      TpActionParser::xmlStringFromDevice(*card("\xE5\xBC\xA0\xE4\xB8\x89"), true), files_.get());
  ASSERT_EQ(asked.mType, 1);
  ASSERT_NE(asked.mPeer, nullptr);
  EXPECT_EQ(asked.mPeer->mPeerId, "02000000000a");
  // The name is compared with the original UTF-8 bytes, so the base64 of the card has been undone.
  EXPECT_EQ(asked.mPeer->mDeviceName, "\xE5\xBC\xA0\xE4\xB8\x89");
  EXPECT_EQ(asked.mPeer->mProductId, 25);

  // An answer sent as a command is nothing the engine acts on.
  auto answer = TpActionParser::parseRequestXml(
      TpActionParser::xmlStringFromDevice(*card("a"), false), files_.get());
  EXPECT_EQ(answer.mType, 0);
  EXPECT_EQ(answer.mPeer, nullptr);
}

TEST_F(TpActionParserTest, FileItemsFromHandWrittenRequests) {
  // file_num claims 5 but only four files follow: the list is built from the elements found, not
  // from the count.
  const std::string doc = kHead +
                          "<Command type=\"send_file_req\"><Request file_num=\"5\">"
                          "<file name=\"n1\" size=\"-5\"/>"
                          "<file catolog=\"other\" name=\"n2\" size=\"abc\"/>"
                          "<file catolog=\"image\" size=\"99999999999999999999999\"/>"
                          "<file catolog=\"music\" name=\"n4\" size=\" 12x\"/>"
                          "</Request>" +
                          kTail;
  auto r = TpActionParser::parseRequestXml(doc);
  ASSERT_EQ(r.mType, 2);
  EXPECT_EQ(r.mGroup->mType, 0);  // no type attribute
  const auto& f = r.mGroup->mFileList;
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0]->mCategory, 4);  // no catolog
  EXPECT_EQ(f[0]->mCategoryName, "other");
  EXPECT_EQ(f[0]->mFileSize, 0u);  // a negative size does not wrap
  EXPECT_EQ(f[1]->mCategory, 3);   // "other" written out reads as 3
  EXPECT_EQ(f[1]->mFileSize, 0u);
  EXPECT_EQ(f[2]->mFilePath, "");
  // A number too large for 64 bits stops at the maximum instead of wrapping to a small size.
  EXPECT_EQ(f[2]->mFileSize, UINT64_MAX);
  // From " 12x" the leading blank is skipped and reading stops at the 'x', which leaves 12.
  EXPECT_EQ(f[3]->mFileSize, 12u);

  // An offer without files still has a group, only with an empty list, unlike a document that is
  // refused.
  auto none = TpActionParser::parseRequestXml(
      kHead + "<Command type=\"send_file_req\"><Request type=\"2\"/>" + kTail);
  ASSERT_EQ(none.mType, 2);
  EXPECT_EQ(none.mGroup->mType, 2);
  EXPECT_TRUE(none.mGroup->mFileList.empty());
}

TEST_F(TpActionParserTest, HostileDocumentsGiveNothing) {
  // Besides text that is not XML, these are well-formed documents that fail on one point each: no
  // command, no type, an unknown type, another root name, or a type given through an entity of the
  // document's own.
  const std::vector<std::string> docs = {
      "",
      "not xml",
      "<Tarnwick",
      "<Tarnwick/>",
      "<Tarnwick><Command/></Tarnwick>",
      "<Tarnwick><Command type=\"reboot\"/></Tarnwick>",
      "<Other><Command type=\"send_file_req\"><Request/></Command></Other>",
      "<!DOCTYPE x [<!ENTITY a \"aaaa\">]><Tarnwick><Command type=\"&a;\"/></Tarnwick>",
      std::string(5000, '<'),
  };
  for (const auto& doc : docs) {
    auto r = TpActionParser::parseRequestXml(doc, files_.get());
    // Prints at most 80 characters, so that the document of 5000 does not flood the output.
    EXPECT_EQ(r.mType, 0) << doc.substr(0, 80);
    EXPECT_EQ(r.mPeer, nullptr);
    EXPECT_EQ(r.mGroup, nullptr);
    EXPECT_EQ(TpActionParser::deviceFromServerInfo(doc, files_.get()), nullptr);
  }
  // Requests as an attribute, files as an attribute, two Command elements: read what is there.
  auto r = TpActionParser::parseRequestXml(
      "<Tarnwick><Command type=\"send_file_req\" Request=\"x\"><Request file=\"y\">"
      "<file name=\"a\"/></Request></Command><Command type=\"x\"/></Tarnwick>");
  // The first Command is the one that counts, as the second has a type that would give 0. The
  // attributes named Request and file are not mistaken for the elements.
  ASSERT_EQ(r.mType, 2);
  ASSERT_EQ(r.mGroup->mFileList.size(), 1u);
  EXPECT_EQ(r.mGroup->mFileList[0]->mFilePath, "a");
  // A device request without a card is still a device request.
  auto bare =
      TpActionParser::parseRequestXml("<Tarnwick><Command type=\"server_info_req\"/></Tarnwick>");
  // So type 1 does not promise a card, and a caller has to check mPeer as well.
  EXPECT_EQ(bare.mType, 1);
  EXPECT_EQ(bare.mPeer, nullptr);
}

TEST_F(TpActionParserTest, AnswerCardSavesAnAvatarOfMoreThan64Bytes) {
  // 64 and 65 bytes both take 88 characters of base64, so the limit can only be told from the
  // decoded length: 64 is still too small, 65 is saved.
  std::string small = HTTPTools::base64StringFromData(std::string(64, 'a'));
  std::string large = HTTPTools::base64StringFromData(std::string(65, 'b'));
  auto peer = TpActionParser::deviceFromServerInfo(
      cardDocument("server_info_resp", "0", "5byg5LiJ", small), files_.get());
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(peer->mDeviceName, "\xE5\xBC\xA0\xE4\xB8\x89");
  EXPECT_EQ(peer->mIp, "10.0.0.2");
  // Too small an avatar does not spoil the card: the other fields are read, and only the icon is
  // left out.
  EXPECT_FALSE(peer->getIconPath().has_value());
  EXPECT_FALSE(files_->isAvatarExist("02000000000a"));

  // The answer's command type is not looked at, and the line breaks before the icon's text
  // are skipped by the decoder.
  peer = TpActionParser::deviceFromServerInfo(cardDocument("anything", "0", "5byg5LiJ", large),
                                              files_.get());
  ASSERT_NE(peer, nullptr);
  ASSERT_TRUE(peer->getIconPath().has_value());
  // The file holds the decoded bytes, not the base64 text, hence the binary read and the
  // comparison with the 65 original characters.
  std::ifstream in(*peer->getIconPath(), std::ios::binary);
  std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(saved, std::string(65, 'b'));

  // A peer id that could leave the avatar folder writes nothing.
  std::string hostile = cardDocument("server_info_resp", "0", "YQ==", large);
  // Puts a path in place of the 12 characters of the id. The icon is the large one, which would
  // otherwise be saved, so its absence is due to the id alone; the card is still returned.
  hostile.replace(hostile.find("02000000000a"), 12, "../../evil");
  peer = TpActionParser::deviceFromServerInfo(hostile, files_.get());
  ASSERT_NE(peer, nullptr);
  EXPECT_FALSE(peer->getIconPath().has_value());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "evil"));
}

}  // namespace
}  // namespace tw
