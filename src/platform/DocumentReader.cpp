#include "platform/DocumentReader.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <vector>

#include "rt/Utf8.h"

namespace tw::plat {

namespace {

constexpr std::array<std::string_view, 10> kTextEndings = {
    ".txt", ".text", ".log", ".csv", ".md", ".json", ".xml", ".ini", ".conf", ".cfg"};
constexpr std::array<std::string_view, 5> kHtmlEndings = {".htm", ".html", ".xhtml", ".shtml",
                                                          ".php"};
constexpr std::array<std::string_view, 19> kMediaEndings = {
    ".mp3", ".wav", ".aac", ".m4a", ".wma", ".amr", ".ogg",  ".flac", ".caf", ".aiff",
    ".mov", ".mp4", ".m4v", ".3gp", ".avi", ".mkv", ".webm", ".wmv",  ".rmvb"};

// The comparison is exact and the lists are in lower case, so callers must lower the value first.
template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Works byte by byte and keeps the length, so a position found in the lowered copy is also right
// in the original; htmlToText() relies on this.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Converts with iconv; nullopt on an invalid sequence. An incomplete sequence at the end is
// dropped when the input was cut, an error otherwise.
std::optional<std::string> convert(std::string_view bytes, const char* from, bool truncated) {
  iconv_t cd = ::iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  std::vector<char> buffer(16384);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  bool ok = true;
  // Each call moves `in` and `inLeft` past what it consumed, and its output is appended before the
  // error is looked at, so nothing converted is lost when a call stops early.
  while (inLeft > 0) {
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    const size_t r = ::iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer.data(), buffer.size() - outLeft);
    if (r != static_cast<size_t>(-1)) continue;
    // The output buffer was full. It has just been emptied into `out`, so the next round goes on
    // from the same input position.
    if (errno == E2BIG) continue;
    if (errno == EINVAL && truncated) break;  // the cut fell inside a character
    ok = false;
    break;
  }
  ::iconv_close(cd);
  if (!ok) return std::nullopt;
  return out;
}

// Length of a UTF-8 text without an incomplete sequence cut off at its end.
size_t withoutCutSequence(std::string_view bytes) {
  size_t n = bytes.size();
  // Three bytes back are enough: a UTF-8 character has at most four, so a cut one has at most
  // three.
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const unsigned char c = static_cast<unsigned char>(bytes[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // continuation: look further back for the lead
    // The lead byte tells how long the character should be. For an ending of E2 82 the lead is
    // found at back = 2 and needs 3, so two bytes are dropped; with E2 82 AC it is found at back =
    // 3 and all is kept.
    const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return need > back ? n - back : n;
  }
  // Reached for empty input, for a complete four-byte character, and for stray continuation bytes,
  // which are left for the validity check to judge.
  return n;
}

void appendUtf8(std::string& out, uint32_t cp) {
  // Zero, surrogates and numbers beyond Unicode become the replacement character, so a numeric
  // entity cannot put a NUL or invalid UTF-8 into the text.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // U+00A9, for example, becomes C2 A9: 0xA9 >> 6 is 2, and the low six bits are 0x29.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// "&amp;" and the like at text[pos] (which is '&'); the decoded text and the length used, or
// nothing when it is not an entity.
bool decodeEntity(std::string_view text, size_t pos, std::string& out, size_t& used) {
  // Only as far as the longest entity: a page of '&' without ';' stays linear.
  const size_t end = text.substr(pos, 11).find(';');
  if (end == std::string_view::npos) return false;
  const std::string_view name = text.substr(pos + 1, end - 1);
  used = end + 1;
  if (name.size() > 1 && name[0] == '#') {
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return false;
    uint32_t cp = 0;
    for (char c : digits) {
      const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                    : hex && std::isxdigit(static_cast<unsigned char>(c))
                        ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                        : -1;
      if (d < 0) return false;
      cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
      if (cp > 0x10FFFF) cp = 0x110000;  // stays out of range, never overflows
    }
    appendUtf8(out, cp);
    return true;
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kNamed = {{
      {"amp", "&"},
      {"lt", "<"},
      {"gt", ">"},
      {"quot", "\""},
      {"apos", "'"},
      {"nbsp", " "},
      {"copy", "\u00A9"},
      {"reg", "\u00AE"},
      {"hellip", "\u2026"},
  }};
  for (const auto& [key, value] : kNamed) {
    if (name == key) {
      out += value;
      return true;
    }
  }
  return false;
}

// Where "</name" begins at or after `from`, the name in any case; npos when it does not. Each
// byte is looked at once, so a page of many such tags is read in linear time.
size_t findClosingTag(std::string_view html, size_t from, std::string_view name) {
  for (size_t at = html.find("</", from); at != std::string_view::npos;
       at = html.find("</", at + 2)) {
    const std::string_view candidate = html.substr(at + 2, name.size());
    if (candidate.size() == name.size() &&
        std::equal(candidate.begin(), candidate.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      return at;
    }
  }
  return std::string_view::npos;
}

bool isBlockTag(std::string_view tag) {
  static constexpr std::array<std::string_view, 22> kBlocks = {
      "br", "p",  "div", "li", "ul",  "ol",         "tr",    "table", "h1", "h2",      "h3",
      "h4", "h5", "h6",  "hr", "pre", "blockquote", "title", "dt",    "dd", "section", "article"};
  return contains(kBlocks, tag);
}

// Folds blank runs to one space, trims the lines, and keeps at most one empty line in a row.
std::string foldBlanks(std::string_view text) {
  std::string out;
  // A blank is only remembered until the next visible character, and `newlines` counts the breaks
  // written since the last one. "a", a blank, three line breaks, a blank and "b" thus become "a",
  // two breaks and "b".
  bool pendingSpace = false;
  int newlines = 0;
  for (char c : text) {
    if (c == '\n') {
      pendingSpace = false;
      // Breaks before the first visible character are dropped, and so is a third one in a row.
      if (!out.empty() && newlines < 2) {
        out += '\n';
        ++newlines;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      pendingSpace = true;
      continue;
    }
    if (pendingSpace && newlines == 0 && !out.empty()) out += ' ';
    pendingSpace = false;
    newlines = 0;
    out += c;
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

// Only the last ending counts, and a name that is nothing but ".txt" has no extension, so it is
// unsupported.
DocumentReader::Kind DocumentReader::kindOf(const std::filesystem::path& path) {
  const std::string ext = lower(path.extension().string());
  if (ext == ".lrc") return Kind::kLyrics;
  if (contains(kTextEndings, ext)) return Kind::kText;
  if (contains(kHtmlEndings, ext)) return Kind::kHtml;
  if (contains(kMediaEndings, ext)) return Kind::kMedia;
  return Kind::kUnsupported;
}

std::optional<std::string> DocumentReader::decodeText(std::string_view bytes, bool truncated,
                                                      std::string* encoding) {
  // Called only once a reading has succeeded; on failure the caller's string is left as it was.
  auto named = [&](const char* name) {
    if (encoding) *encoding = name;
  };
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
    bytes.remove_prefix(3);
  else if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF") {
    const char* name = bytes[0] == '\xFF' ? "UTF-16LE" : "UTF-16BE";
    // The mark is cut off first, because a converter told the byte order treats it as text. Once a
    // mark is seen its encoding is final: if the conversion fails, GB18030 is not tried.
    auto text = convert(bytes.substr(2), name, truncated);
    if (text) named(name);
    return text;
  }
  // Trimmed for the UTF-8 test only. GB18030 below gets all the bytes, since its characters are
  // cut by other rules and convert() deals with the end itself.
  const std::string_view whole = truncated ? bytes.substr(0, withoutCutSequence(bytes)) : bytes;
  if (rt::isValidUtf8(whole)) {
    named("UTF-8");
    return std::string(whole);
  }
  auto text = convert(bytes, "GB18030", truncated);
  if (text) named("GB18030");
  return text;
}

std::string DocumentReader::htmlToText(std::string_view html) {
  std::string out;
  size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    if (c == '&') {
      size_t used = 0;
      if (decodeEntity(html, i, out, used)) {
        i += used;
      } else {
        out += c;
        ++i;
      }
      continue;
    }
    if (c != '<') {
      // Line breaks in the source are blanks; only block elements break lines.
      out += c == '\n' || c == '\r' ? ' ' : c;
      ++i;
      continue;
    }
    if (html.substr(i, 4) == "<!--") {
      const size_t end = html.find("-->", i + 4);
      i = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    if (html.substr(i, 2) == "<?") {  // server code in a saved page is not text either
      const size_t end = html.find("?>", i + 2);
      i = end == std::string_view::npos ? html.size() : end + 2;
      continue;
    }
    // A tag: its name, then up to its '>' outside quoted attribute values.
    size_t j = i + 1;
    const bool closing = j < html.size() && html[j] == '/';
    if (closing) ++j;
    const size_t nameStart = j;
    while (j < html.size() && (std::isalnum(static_cast<unsigned char>(html[j])) || html[j] == '!'))
      ++j;
    const std::string name = lower(html.substr(nameStart, j - nameStart));
    if (name.empty() && !closing) {  // a lone '<' is text
      out += c;
      ++i;
      continue;
    }
    char quote = 0;
    while (j < html.size() && (quote || html[j] != '>')) {
      if (quote && html[j] == quote)
        quote = 0;
      else if (!quote && (html[j] == '"' || html[j] == '\''))
        quote = html[j];
      ++j;
    }
    i = j < html.size() ? j + 1 : html.size();
    if (!closing && (name == "script" || name == "style")) {
      // Their content is never text; it ends at the matching closing tag, whatever is inside.
      const size_t end = findClosingTag(html, i, name);
      if (end == std::string_view::npos) {
        i = html.size();
      } else {
        const size_t close = html.find('>', end);
        i = close == std::string_view::npos ? html.size() : close + 1;
      }
      continue;
    }
    if (isBlockTag(name))
      out += '\n';
    else if (name == "td" || name == "th")
      out += ' ';
  }
  return foldBlanks(out);
}

std::string DocumentReader::lyricsToText(std::string_view lyrics) {
  std::string out;
  size_t start = 0;
  // The test includes the size itself, so a last line without a line break is handled like the
  // others; `start` then becomes size + 1 and ends the loop.
  while (start <= lyrics.size()) {
    size_t end = lyrics.find('\n', start);
    if (end == std::string_view::npos) end = lyrics.size();
    std::string_view line = lyrics.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string shown;
    bool tagged = false;
    // A line may start with several tags: "[00:01.00][00:09.50]la" loses both and shows "la".
    // Brackets further on in the line are kept.
    while (!line.empty() && line.front() == '[') {
      const size_t close = line.find(']');
      if (close == std::string_view::npos) break;
      const std::string_view tag = line.substr(1, close - 1);
      line.remove_prefix(close + 1);
      tagged = true;
      const size_t colon = tag.find(':');
      // A leading tag without a colon, such as "[chorus]", is removed as well.
      if (colon == std::string_view::npos) continue;
      const std::string key = lower(tag.substr(0, colon));
      if (key == "ti" || key == "ar" || key == "al") {
        if (!shown.empty()) shown += ' ';
        shown += tag.substr(colon + 1);
      }
      // A time tag ("01:02.50") or another tag shows nothing.
    }
    shown += line;
    // A line that held nothing but hidden tags leaves no trace, while a line empty from the start
    // stays as a gap between verses.
    if (!tagged || !shown.empty()) {
      out += shown;
      out += '\n';
    }
    start = end + 1;
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

DocumentReader::Document DocumentReader::read(const std::filesystem::path& path,
                                              uint64_t maxBytes) {
  Document doc;
  doc.kind = kindOf(path);
  // Decided by the name before the file is touched, so a missing ".mp3" reports
  // kPlugInHandledLoad, not kFileDoesNotExist.
  if (doc.kind == Kind::kMedia) {
    doc.error = kPlugInHandledLoad;
    return doc;
  }
  if (doc.kind == Kind::kUnsupported) {
    doc.error = kCannotShowType;
    return doc;
  }
  // O_NONBLOCK keeps the open from hanging on a named pipe without a writer. The type is then
  // checked on the open descriptor, so it belongs to the very file that will be read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    doc.error = kFileDoesNotExist;
    return doc;
  }
  std::string bytes;
  const uint64_t want = std::min<uint64_t>(static_cast<uint64_t>(st.st_size), maxBytes);
  bytes.resize(want);
  size_t got = 0;
  while (got < want) {
    const ssize_t n = ::read(fd, bytes.data() + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file became shorter after fstat; the buffer is cut to `got` below.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // The file may have grown since fstat: one byte more says whether it was cut.
  char extra;
  // With a limit of 4194304 bytes, a file of 4194305 is known to be cut from its size alone, and
  // the extra read is skipped.
  const bool more =
      static_cast<uint64_t>(st.st_size) > maxBytes || (got == want && ::read(fd, &extra, 1) == 1);
  ::close(fd);
  bytes.resize(got);
  doc.truncated = more;
  auto text = decodeText(bytes, doc.truncated, &doc.encoding);
  if (!text) {
    doc.error = kCannotDecodeContent;
    return doc;
  }
  // Done after decoding, since zero bytes are halves of ordinary characters in UTF-16, and before
  // the parsers, so that a NUL inside a tag name cannot hide the tag from them.
  text->erase(std::remove(text->begin(), text->end(), '\0'), text->end());
  switch (doc.kind) {
    case Kind::kHtml:
      doc.text = htmlToText(*text);
      break;
    case Kind::kLyrics:
      doc.text = lyricsToText(*text);
      break;
    // Only plain text gets here, as media and unsupported files have returned above.
    default:
      doc.text = std::move(*text);
  }
  return doc;
}

}  // namespace tw::plat
