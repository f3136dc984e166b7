// What the web view shows of a local document: the text of plain-text files, lyrics and web
// pages. Pages are shown as their text only: no script runs and nothing is fetched, because
// documents come from peers and from the cloud. Audio and video are left to the player, and
// every other type fails, so that the caller can offer the file to another program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw::plat {

class DocumentReader {
 public:
  // More than this is not read: the text shown ends there (Document::truncated).
  static constexpr uint64_t kMaxBytes = uint64_t{4} << 20;

  // Load failures, as the web view reports them.
  static constexpr int kPlugInHandledLoad = 204;      // audio or video: a player takes it
  static constexpr int kCannotShowType = 102;         // a type the reader does not show
  static constexpr int kFileDoesNotExist = -1100;     // missing, unreadable, or not a file
  static constexpr int kCannotDecodeContent = -1016;  // no text could be made of it

  enum class Kind { kText, kLyrics, kHtml, kMedia, kUnsupported };

  struct Document {
    int error = 0;  // 0 on success
    Kind kind = Kind::kUnsupported;
    std::string text;      // UTF-8
    std::string encoding;  // what the bytes were read as: "UTF-8", "GB18030", "UTF-16LE"...
    bool truncated = false;
  };

  // By the name's ending, case-insensitively.
  static Kind kindOf(const std::filesystem::path& path);
  static Document read(const std::filesystem::path& path, uint64_t maxBytes = kMaxBytes);

  // UTF-8 text from bytes: a UTF-8 or UTF-16 byte-order mark is followed; else valid UTF-8 is
  // taken as it is, else GB18030 (which covers GBK and GB2312). `truncated` says the bytes were
  // cut, so a character cut at the end is dropped rather than shown as an error. nullopt when
  // neither reading fits.
  static std::optional<std::string> decodeText(std::string_view bytes, bool truncated,
                                               std::string* encoding = nullptr);
  // The text of a page: tags, comments, scripts and styles removed, entities decoded, blank
  // runs folded, a line break for each block element.
  static std::string htmlToText(std::string_view html);
  // The words of a lyrics file: time tags removed; the title, artist and album tags shown as
  // their values; other tags dropped.
  static std::string lyricsToText(std::string_view lyrics);
};

}  // namespace tw::plat
