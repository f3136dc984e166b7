/*
 * Follows the way from a file's bytes to the plain text shown for it. Bytes are decoded by trying
 * encodings, pages then lose their markup and lyrics their time marks, and read() chooses among
 * these by file type while capping how much it takes in. A failed read gives an error code and
 * empty text.
 */
#include <gtest/gtest.h>

#include "platform/DocumentReader.h"
#include "platform/PictureFiles.h"
#include "support/TempHome.h"

namespace tw::plat {
namespace {

TEST(DocumentReader, DecodesUtf8ElseGb18030) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> text;
    const char* encoding;
  };
  // D6 D0 is not valid UTF-8, so those bytes fall through to GB18030. In the UTF-16 rows '-' and
  // 'N' are the bytes 2D and 4E: low byte first, they make U+4E2D, which is 中.
  const Case cases[] = {
      {"utf-8", "中文 text", "中文 text", "UTF-8"},
      {"utf-8 with its mark", "\xEF\xBB\xBF中文", "中文", "UTF-8"},
      {"gbk", "\xD6\xD0\xCE\xC4 ok", "中文 ok", "GB18030"},
      {"gb18030 four-byte form", "\x81\x30\x81\x30", "\u0080", "GB18030"},
      {"utf-16le with its mark", std::string("\xFF\xFE-N\x87\x65", 6), "中文", "UTF-16LE"},
      {"utf-16be with its mark", std::string("\xFE\xFFN-e\x87", 6), "中文", "UTF-16BE"},
      {"neither", "\xFF\xFF\xFF\xFF", std::nullopt, ""},
      {"empty", "", "", "UTF-8"},
  };
  for (const Case& c : cases) {
    std::string encoding;
    EXPECT_EQ(DocumentReader::decodeText(c.bytes, false, &encoding), c.text) << c.name;
    // The encoding is compared only when decoding worked; what the out parameter holds after a
    // failure is left open.
    if (c.text) {
      EXPECT_EQ(encoding, c.encoding) << c.name;
    }
  }
  // A character cut at the end of a truncated read is dropped, not an error.
  EXPECT_EQ(DocumentReader::decodeText("ab\xE4\xB8", true), "ab");
  // D6 can begin a two-byte character in UTF-8 as well as in GB18030, so by either reading it is a
  // cut character.
  EXPECT_EQ(DocumentReader::decodeText("ab\xD6", true), "ab");
  // Without the truncation flag the tail must not vanish silently. E4 B8 is also a valid GB18030
  // pair, so another text is an acceptable answer here, and the test rules out just "ab".
  EXPECT_FALSE(DocumentReader::decodeText("ab\xE4\xB8", false) == std::optional<std::string>("ab"));
}

TEST(DocumentReader, ShowsPagesAsTextWithoutScripts) {
  // Awkward markup on purpose: a quoted > inside an attribute, an upper-case script whose end tag
  // has a space, a lone < that is text, and a script that never closes and so swallows the rest.
  const std::string page =
      "<!DOCTYPE html><html><head><title>T&amp;T</title><style>p{color:red}</style>"
      "<script>document.write('<p>evil</p>'); fetch('http://x/')</script></head>"
      "<body><!-- <p>hidden</p> --><p>第一 &lt;段&gt;&nbsp;&#x4E2D;&#25991;</p>"
      "<p a=\"x>y\">second\n   line</p><SCRIPT type='x'>alert(1)</SCRIPT >a < b<br/>end"
      "<script>never closed";
  EXPECT_EQ(DocumentReader::htmlToText(page), "T&T\n\n第一 <段> 中文\n\nsecond line\na < b\nend");
  // Numeric references out of range or to NUL become replacement marks.
  EXPECT_EQ(DocumentReader::htmlToText("&#0;&#9999999;&bogus;"), "\uFFFD\uFFFD&bogus;");
}

TEST(DocumentReader, ShowsTheWordsOfLyrics) {
  const std::string lyrics =
      "[ti:月亮]\r\n[ar:歌手]\n[offset:500]\n[00:01.00]第一句\n[00:05.10][01:05.10]副歌\n\nplain";
  // Title and artist keep their values while the offset is dropped. A line with two time marks
  // appears once, and the blank line survives.
  EXPECT_EQ(DocumentReader::lyricsToText(lyrics), "月亮\n歌手\n第一句\n副歌\n\nplain");
}

TEST(DocumentReader, ReadsFilesByTypeWithinTheLimit) {
  support::TempHome home;
  const auto dir = home.path();
  testing::writeFile(dir / "a.TXT", std::string("\xD6\xD0\xCE\xC4"));
  testing::writeFile(dir / "b.lrc", std::string("[00:01.00]词"));
  testing::writeFile(dir / "c.php", std::string("<?php echo 1; ?><b>粗</b>"));
  // 62 bytes plus the 3 of 中 make 65. A limit of 64 leaves two bytes of that character, which are
  // dropped, so 62 letters remain.
  testing::writeFile(dir / "big.txt", std::string(62, 'x') + "中");
  testing::writeFile(dir / "bad.txt", std::string("\xFF\xFF\xFF"));
  struct Case {
    const char* file;
    int error;
    std::string text;
    bool truncated;
  };
  // song.mp3, film.MOV and doc.pdf are never written, yet they report their type and not a missing
  // file: the type is judged first.
  const Case cases[] = {
      {"a.TXT", 0, "中文", false},
      {"b.lrc", 0, "词", false},
      {"c.php", 0, "粗", false},
      {"big.txt", 0, std::string(62, 'x'), true},  // cut at 64 bytes, inside the last character
      {"bad.txt", DocumentReader::kCannotDecodeContent, "", false},
      {"song.mp3", DocumentReader::kPlugInHandledLoad, "", false},
      {"film.MOV", DocumentReader::kPlugInHandledLoad, "", false},
      {"doc.pdf", DocumentReader::kCannotShowType, "", false},
      {"missing.txt", DocumentReader::kFileDoesNotExist, "", false},
      {"", DocumentReader::kCannotShowType, "", false},
  };
  for (const Case& c : cases) {
    const auto doc = DocumentReader::read(dir / c.file, 64);
    EXPECT_EQ(doc.error, c.error) << c.file;
    EXPECT_EQ(doc.text, c.text) << c.file;
    EXPECT_EQ(doc.truncated, c.truncated) << c.file;
  }
  // A folder named like a document is not a file.
  std::filesystem::create_directories(dir / "folder.txt");
  EXPECT_EQ(DocumentReader::read(dir / "folder.txt").error, DocumentReader::kFileDoesNotExist);
}

}  // namespace
}  // namespace tw::plat
