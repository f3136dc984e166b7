/*
 * Sorts paths into kinds by extension and hands out file names that are not in use. The kind tests
 * look up the extension's code and compare it with ranges, so the order of the extension table,
 * the enum values and those ranges must change together. Name making keeps its state in one
 * process-wide object behind a mutex: it tries random numbers first, then a counter, and remembers
 * recent names because it creates no file itself.
 */
#include "common/TWFileUtility.h"

#include <sys/stat.h>

#include <array>
#include <ctime>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <random>
#include <vector>

namespace tw {

namespace {

// Index i holds the extension of code i + 1.
constexpr std::array<std::string_view, TWFileUtility::kKnownTypes> kExtensions = {
    "png",  "jpg", "gif",  "bmp", "jpeg", "tif", "tiff", "m4v", "mov", "mp4",     "xv",
    "mp3",  "ra",  "ram",  "wav", "ape",  "acc", "ogg",  "aac", "txt", "pdf",     "doc",
    "docx", "xls", "xlsx", "ppt", "pptx", "flv", "rar",  "zip", "7z",  "torrent", "rmvb",
    "3gp",  "rm",  "wmv",  "avi", "ts",   "asf", "mpg",  "mkv", "mpv", "lrc",     "wma",
    "flac", "f4v", "exe",  "msi", "bat",  "com", "html", "htm", "php"};

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Unknown is 0 and lies outside the ranges tested below, so an unrecognised file belongs to no
// kind. Each known code belongs to exactly one kind.
int code(std::string_view path) { return static_cast<int>(TWFileUtility::detectFileType(path)); }

bool inRange(int c, int low, int high) { return c >= low && c <= high; }

// Everything the fresh-name maker shares between threads, under one lock.
struct NameState {
  // Held for the whole of a name search, including the looks at the disk, so that check and
  // reservation are one step for other threads.
  std::mutex mutex;
  TWFileUtility::DateSource dateSource;
  std::mt19937_64 random{std::random_device{}()};
  // Normalised path -> when it was handed out.
  std::map<std::string, std::chrono::steady_clock::time_point> recent;
  // Normalised folder, date prefix and extension whose random numbers were all taken -> the
  // counter's next number to try. Once full, a prefix is not searched at random again: that
  // would cost kNumbersPerPrefix looks per name.
  std::map<std::string, int64_t> nextCounted;
};

NameState& nameState() {
  static NameState state;
  return state;
}

// "2012-05-1" of 2012-05-17 08:30:12: year, month and the tens digit of the day.
std::string datePrefix(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  // Nine characters keep just the tens digit of the day, so the 10th to the 19th share one prefix.
  // Without separators it becomes "2012051".
  return std::string(text, n).substr(0, 9);
}

std::string withoutSeparators(std::string name) {
  std::erase_if(name, [](char c) { return c == ' ' || c == '_' || c == '-' || c == ':'; });
  return name;
}

std::string collapseSlashes(std::string path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path)
    if (c != '/' || out.empty() || out.back() != '/') out += c;
  return out;
}

// lstat, so that a dangling symbolic link also counts as taken: a writer would follow it.
bool anythingAt(const std::string& path) {
  // A failing lstat counts as free, so a folder that does not exist makes its names look free too.
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Trailing slashes are dropped first, so "a/b.zip/" is judged as "b.zip". The last dot decides:
// "x.tar.gz" is looked up as "gz" and is Unknown, while ".png" counts as Png.
TWFileType TWFileUtility::detectFileType(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return TWFileType::Unknown;
  std::string_view ext = last.substr(dot + 1);
  if (ext.empty()) return TWFileType::Unknown;
  for (size_t i = 0; i < kExtensions.size(); ++i)
    if (equalsIgnoringCase(ext, kExtensions[i])) return static_cast<TWFileType>(i + 1);
  return TWFileType::Unknown;
}

bool TWFileUtility::isImageFile(std::string_view path) { return inRange(code(path), 1, 7); }

// m4v to xv, flv, rmvb to mpv, and f4v; the gaps in the numbering are codes of other kinds.
bool TWFileUtility::isVedioFile(std::string_view path) {
  int c = code(path);
  return inRange(c, 8, 11) || c == 28 || inRange(c, 33, 42) || c == 46;
}

// mp3 to aac, then wma and flac, which stand apart in the table.
bool TWFileUtility::isAudioFile(std::string_view path) {
  int c = code(path);
  return inRange(c, 12, 19) || c == 44 || c == 45;
}

// txt to pptx, and lrc, which is counted as a document and not as audio.
bool TWFileUtility::isDocumentFile(std::string_view path) {
  int c = code(path);
  return inRange(c, 20, 27) || c == 43;
}

bool TWFileUtility::isArchiveFile(std::string_view path) { return inRange(code(path), 29, 32); }

bool TWFileUtility::isAppFile(std::string_view path) { return inRange(code(path), 47, 50); }

bool TWFileUtility::isWWWWebFile(std::string_view path) { return inRange(code(path), 51, 53); }

// Unlike anythingAt(), this is false for a dangling symbolic link, because stat follows the link
// to its target.
bool TWFileUtility::isFileExist(std::string_view path) {
  if (path.empty()) return false;
  struct stat st;
  return ::stat(std::string(path).c_str(), &st) == 0;
}

std::optional<std::string> TWFileUtility::createRandomFileName(std::string_view folder,
                                                               std::string_view ext) {
  NameState& state = nameState();
  std::lock_guard<std::mutex> lock(state.mutex);

  auto now = std::chrono::steady_clock::now();
  // Runs before each search, so the record holds about a minute's worth of names. The steady clock
  // keeps the period right when the system time is changed.
  std::erase_if(state.recent, [now](const auto& entry) {
    return now - entry.second >= std::chrono::seconds(kRecentNameSeconds);
  });

  // The date source runs with the lock held, so it must not call createRandomFileName() or
  // setDateSource(): the mutex is not recursive and the thread would block itself.
  const std::string prefix =
      datePrefix(state.dateSource ? state.dateSource() : std::chrono::system_clock::now());

  auto pathOf = [&](int64_t n) {
    // With prefix "2012-05-1", n = 42 and "jpg" the name is "201205142.jpg". n is not padded, and
    // separators in the extension are removed as well.
    std::string name = withoutSeparators(prefix + "_" + std::to_string(n) + "." + std::string(ext));
    return collapseSlashes(std::string(folder) + "/" + name);
  };
  // Takes the path when it is free; false when it is on disk or was handed out lately.
  auto take = [&](const std::string& path) {
    // The normalised form makes "a/./x.jpg" and "a/x.jpg" one reservation.
    std::string key = std::filesystem::path(path).lexically_normal().string();
    if (state.recent.count(key) || anythingAt(path)) return false;
    state.recent.emplace(std::move(key), now);
    return true;
  };

  // The slash added to the folder makes "pics" and "pics/" share one counter.
  const std::string series = std::filesystem::path(collapseSlashes(std::string(folder) + "/"))
                                 .lexically_normal()
                                 .string() +
                             '\n' + withoutSeparators(prefix) + '\n' + std::string(ext);
  auto counted = state.nextCounted.find(series);
  if (counted == state.nextCounted.end()) {
    // Draw without putting back, so that 10,000 draws try every number once and the search ends.
    std::vector<int> numbers(kNumbersPerPrefix);
    std::iota(numbers.begin(), numbers.end(), 0);
    for (int i = 0; i < kNumbersPerPrefix; ++i) {
      // Picks from the numbers not tried yet, at positions i and up. If the first draw swaps 0
      // with 57, then 57 is tried and 0 waits at position 57 for a later draw.
      std::uniform_int_distribution<int> pick(i, kNumbersPerPrefix - 1);
      std::swap(numbers[i], numbers[pick(state.random)]);
      std::string path = pathOf(numbers[i]);
      if (take(path)) return path;
    }
    // Reached when all 10,000 numbers were refused. The entry stays for the life of the process,
    // so numbers below 10,000 that become free later are not used again for this series.
    counted = state.nextCounted.emplace(series, kNumbersPerPrefix).first;
  }
  for (int64_t n = counted->second; n < std::numeric_limits<int64_t>::max(); ++n) {
    std::string path = pathOf(n);
    if (!take(path)) continue;
    // If 10000 is taken and 10001 is free, 10001 is returned and 10002 stored; skipped numbers are
    // not looked at again.
    counted->second = n + 1;
    return path;
  }
  return std::nullopt;
}

void TWFileUtility::setDateSource(DateSource source) {
  NameState& state = nameState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.dateSource = std::move(source);
}

}  // namespace tw
