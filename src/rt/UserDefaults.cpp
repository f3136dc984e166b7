/*
 * Keeps a JSON object in memory and writes it to disk as a whole. Getters and setters work on
 * values_ under mutex_, and changes bump a counter that synchronizeIfChanged() compares with the
 * count last saved. synchronize() takes the text and the counter together, then writes the file
 * without holding mutex_, so readers do not wait for the disk.
 */
#include "rt/UserDefaults.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "rt/AppHome.h"
#include "rt/AtomicFile.h"

namespace tw::rt {

namespace {

// The result is an object whatever the file holds; with an array in values_, the keyed write in
// setObject() would throw.
nlohmann::json readObject(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nlohmann::json::object();
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return nlohmann::json::object();
  return parsed;
}

}  // namespace

UserDefaults& UserDefaults::standard() {
  // Never destroyed, so that code running at exit can still use it; changes still unsaved
  // when the process exits normally are written then.
  static UserDefaults* defaults = [] {
    auto* made = new UserDefaults(appHome() / "user-defaults.json");
    std::atexit([] { standard().synchronizeIfChanged(); });
    return made;
  }();
  return *defaults;
}

bool UserDefaults::synchronizeIfChanged() {
  {
    // The inner block releases mutex_ before synchronize() locks it again; std::mutex is not
    // recursive, so holding it would deadlock.
    std::lock_guard lock(mutex_);
    if (changeCount_ == savedCount_) return true;
  }
  return synchronize();
}

UserDefaults::UserDefaults(std::filesystem::path file)
    : file_(std::move(file)), values_(readObject(file_)) {}

UserDefaults::~UserDefaults() { synchronizeIfChanged(); }

std::optional<nlohmann::json> UserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<int64_t> UserDefaults::integerForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  // is_number_integer() is also true for unsigned values, so this test comes first; otherwise 2^63
  // would come back as a negative number instead of none.
  if (it->is_number_unsigned()) {
    uint64_t v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) {
    double d = it->get<double>();
    // 2^63 itself is out of range; every double below it converts exactly.
    if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 &&
        d < 9223372036854775808.0) {
      return static_cast<int64_t>(d);
    }
  }
  return std::nullopt;
}

bool UserDefaults::boolForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0.0;
  if (it->is_string()) {
    const auto& s = it->get_ref<const std::string&>();
    return s == "YES" || s == "yes" || s == "true" || s == "1";
  }
  return false;
}

void UserDefaults::setObject(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  values_[key] = std::move(value);
  // Counts as a change even when the new value equals the old one.
  ++changeCount_;
}

void UserDefaults::removeObjectForKey(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (values_.erase(key) > 0) ++changeCount_;
}

bool UserDefaults::synchronize() {
  // Taken before mutex_ and held through the write, so that an older snapshot cannot replace a
  // newer one on disk.
  std::lock_guard write(writeMutex_);
  std::string text;
  uint64_t count;
  {
    std::lock_guard lock(mutex_);
    // Text that is not UTF-8 cannot go into JSON as it is; it is replaced, not lost wholesale.
    text = values_.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    // A change made during the write raises changeCount_ past this value, say 6 against 5, and so
    // stays marked as unsaved.
    count = changeCount_;
  }
  text += '\n';
  // On failure savedCount_ stays as it was, so the next synchronizeIfChanged() tries again.
  if (!writeFileAtomically(file_, text, 0600)) return false;
  std::lock_guard lock(mutex_);
  savedCount_ = count;
  return true;
}

}  // namespace tw::rt
