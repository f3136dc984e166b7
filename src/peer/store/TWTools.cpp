/*
 * Classifies files by extension alone, without opening them, and turns byte counts into short
 * texts. A path is reduced to a code, its position in the extension table plus one, and the groups
 * and categories are ranges over these codes. Code 0 means no match; it belongs to no group and so
 * ends in the "other" category. No state is kept between calls.
 */
#include "peer/store/TWTools.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string_view>

namespace tw {

namespace {

// The order matters: the ranges in the predicates below are written against it, and an entry
// inserted in the middle would shift the codes after it. An entry added at the end needs a larger
// kFileTypeCount and a place in a predicate.
constexpr const char* kExtensions[TWTools::kFileTypeCount] = {
    "png",     "jpg",  "gif", "bmp",  "jpeg", "tif",  "tiff", "m4v", "mov", "mp4",
    "mp3",     "ra",   "ram", "wav",  "ape",  "acc",  "ogg",  "aac", "txt", "pdf",
    "doc",     "docx", "xls", "xlsx", "ppt",  "pptx", "flv",  "rar", "zip", "7z",
    "torrent", "rmvb", "3gp", "rm",   "wmv",  "avi",  "ts",   "asf", "mpg", "mkv",
    "mpv",     "lrc",  "wma", "flac", "f4v",  "exe",  "msi",  "bat", "com"};

// The longest of the extensions above ("torrent").
constexpr size_t kLongestExtension = 7;
// A longer entry would be turned away by the length check in detectFileType and never match, so it
// stops the build instead.
static_assert(std::all_of(std::begin(kExtensions), std::end(kExtensions), [](const char* e) {
  return std::string_view(e).size() <= kLongestExtension;
}));

bool isImage(int32_t c) { return c >= 1 && c <= 7; }
bool isVideo(int32_t c) {
  // 27 is flv, 32 to 41 run from rmvb to mpv, and 45 is f4v.
  return (c >= 8 && c <= 10) || c == 27 || (c >= 32 && c <= 41) || c == 45;
}
bool isAudio(int32_t c) { return (c >= 11 && c <= 18) || c == 43 || c == 44; }
bool isDocument(int32_t c) { return (c >= 19 && c <= 26) || c == 42; }
bool isArchive(int32_t c) { return c >= 28 && c <= 31; }
bool isProgram(int32_t c) { return c >= 46 && c <= 49; }

}  // namespace

int32_t TWTools::detectFileType(std::optional<std::string_view> path) {
  if (!path) return 0;
  std::string_view name = *path;
  // Dots in directory names must not count: "/a.b/README" gives 0.
  if (const size_t slash = name.rfind('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return 0;
  const std::string_view ext = name.substr(dot + 1);
  // Folded to lower case once, in ASCII as the table is, rather than compared case-blind
  // against every entry of its length: a batch names thousands of files.
  char lower[kLongestExtension];
  // This check also bounds the writes into `lower` below. A name ending in a dot has an empty
  // extension.
  if (ext.empty() || ext.size() > sizeof lower) return 0;
  for (size_t i = 0; i < ext.size(); ++i) {
    const char c = ext[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view folded(lower, ext.size());
  for (int32_t i = 0; i < kFileTypeCount; ++i) {
    if (folded == kExtensions[i]) return i + 1;
  }
  return 0;
}

std::string_view TWTools::extensionOfType(int32_t code) {
  if (code < 1 || code > kFileTypeCount) return {};
  return kExtensions[code - 1];
}

bool TWTools::isImageFile(std::optional<std::string_view> p) { return isImage(detectFileType(p)); }
bool TWTools::isVedioFile(std::optional<std::string_view> p) { return isVideo(detectFileType(p)); }
bool TWTools::isAudioFile(std::optional<std::string_view> p) { return isAudio(detectFileType(p)); }
bool TWTools::isDocumentFile(std::optional<std::string_view> p) {
  return isDocument(detectFileType(p));
}
bool TWTools::isArchiveFile(std::optional<std::string_view> p) {
  return isArchive(detectFileType(p));
}
bool TWTools::isAppFile(std::optional<std::string_view> p) { return isProgram(detectFileType(p)); }

int32_t TWTools::categoryWithFileName(std::optional<std::string_view> name) {
  const int32_t code = detectFileType(name);
  if (isAudio(code)) return kCategoryMusic;
  if (isVideo(code)) return kCategoryVideo;
  if (isImage(code)) return kCategoryImage;
  if (isDocument(code)) return kCategoryDocument;
  // Archives and programs land here too, along with code 0.
  return kCategoryOther;
}

std::optional<std::string> TWTools::formattedFileSize(uint64_t n) {
  char text[32];
  if (n < 1024) {
    std::snprintf(text, sizeof(text), "%dB", static_cast<int>(n));
    return std::string(text);
  }
  static constexpr char kUnits[] = {'K', 'M', 'G', 'T', 'P'};
  int unit = 0;
  uint64_t power = 1024;
  // Stops at the largest unit that leaves a whole part below 1024: 1536 stays at K and gives 15
  // tenths, "1.5K". `power` reaches 1024^6 at most, which still fits 64 bits.
  while (unit < 5 && n / power >= 1024) {
    ++unit;
    power *= 1024;
  }
  if (unit == 5) return std::nullopt;  // 1024^6 and more
  // Tenths in integer arithmetic: a double would round 1024^6 - 1 bytes up to "1024.0P".
  const unsigned __int128 tenths = static_cast<unsigned __int128>(n) * 10 / power;
  std::snprintf(text, sizeof(text), "%llu.%llu%c", static_cast<unsigned long long>(tenths / 10),
                static_cast<unsigned long long>(tenths % 10), kUnits[unit]);
  return std::string(text);
}

}  // namespace tw
