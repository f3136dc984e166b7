/*
 * Keeps a map of strings in memory and mirrors it in a JSON file. The constructor loads the file
 * once; later reads are answered from values_, while a change builds a new map, writes it out
 * through writeLocked() and takes it over after that. mutex_ covers both lookups and changes, so
 * the file is written in the same order as the map changes.
 */
#include "rt/CredentialStore.h"

#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "rt/AppHome.h"
#include "rt/AtomicFile.h"
#include "rt/Utf8.h"

namespace tw::rt {

namespace {

constexpr char kFileName[] = "credentials.json";
constexpr char kHexMember[] = "hex";

std::string toHex(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() * 2);
  // The bytes 0xff 0x41 give ff41. The loop variable is unsigned, since a negative char would
  // index outside digits.
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Accepts what toHex() writes, pairs of lower-case digits: 41 gives 4 << 4 | 1 = 65, the letter A.
// An odd length or another character gives nullopt.
std::optional<std::string> fromHex(const std::string& s) {
  if (s.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = nibble(s[i]), lo = nibble(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

// Values are JSON strings; bytes that are not UTF-8 are kept as {"hex": "..."} so nothing
// is altered on the way through.
std::map<std::string, std::string> readValues(const std::filesystem::path& file) {
  std::map<std::string, std::string> values;
  std::ifstream in(file, std::ios::binary);
  // A missing file is normal at the first start and yields an empty map; so does text that is not
  // a JSON object.
  if (!in) return values;
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return values;
  for (auto it = parsed.begin(); it != parsed.end(); ++it) {
    if (it->is_string()) {
      values[it.key()] = it->get<std::string>();
    } else if (it->is_object() && it->contains(kHexMember) && (*it)[kHexMember].is_string()) {
      // An entry whose hex cannot be decoded is skipped, and the others are still loaded.
      if (auto bytes = fromHex((*it)[kHexMember].get<std::string>())) values[it.key()] = *bytes;
    }
  }
  return values;
}

}  // namespace

CredentialStore& CredentialStore::standard() {
  // A heap object outlives the destruction of statics, so code running at exit can still use the
  // store.
  static CredentialStore* store =
      new CredentialStore(appHome() / "credentials");  // never destroyed
  return *store;
}

CredentialStore::CredentialStore(std::filesystem::path folder) : folder_(std::move(folder)) {
  values_ = readValues(file());
}

std::filesystem::path CredentialStore::file() const { return folder_ / kFileName; }

std::optional<std::string> CredentialStore::stringForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool CredentialStore::setString(const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  // The change is made on a copy: when the write fails, values_ is left as it was.
  auto next = values_;
  next[key] = value;
  if (!writeLocked(next)) return false;
  values_ = std::move(next);
  return true;
}

bool CredentialStore::removeKey(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (values_.find(key) == values_.end()) return true;
  auto next = values_;
  next.erase(key);
  if (!writeLocked(next)) return false;
  values_ = std::move(next);
  return true;
}

// The caller must hold mutex_, and passes the map it wants stored, not yet values_.
bool CredentialStore::writeLocked(const std::map<std::string, std::string>& values) {
  if (!ensureDirectory(folder_, 0700)) return false;
  // A folder made by someone else, or loosened since, is closed again before anything is put in.
  if (::chmod(folder_.c_str(), 0700) != 0) return false;
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [k, v] : values) {
    // dump() throws on strings that are not UTF-8, so each one is checked before it enters doc.
    if (isValidUtf8(v) && isValidUtf8(k)) {
      doc[k] = v;
    } else if (isValidUtf8(k)) {
      doc[k] = {{kHexMember, toHex(v)}};
    } else {
      return false;  // a key must be text
    }
  }
  return writeFileAtomically(file(), doc.dump(2) + "\n", 0600);
}

}  // namespace tw::rt
