/*
 * Resolves a setting by walking its sources from strongest to weakest and returning the first one
 * that yields text. The typed getters go through lookup(), so the precedence lives in one place,
 * and integer() parses the text afterwards. File values and registered defaults share one mutex;
 * the file is parsed lazily under it and kept until reload().
 */
#include "rt/Settings.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "rt/AppHome.h"

namespace tw::rt {

namespace {

// Reduces a JSON scalar to text, so that 8080 in the file reads like "8080" in the environment.
// When it gives nothing, lookup() moves on to the defaults.
std::optional<std::string> textOf(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number_integer() || value.is_number_unsigned()) return value.dump();
  if (value.is_number_float()) return value.dump();
  return std::nullopt;  // null, arrays and objects are not settings
}

}  // namespace

Settings& Settings::instance() {
  static Settings* settings = new Settings(FollowHome{});  // never destroyed: usable at exit
  return *settings;
}

Settings::Settings(std::optional<std::filesystem::path> file)
    : followsAppHome_(false), file_(std::move(file)) {}

Settings::Settings(FollowHome) : followsAppHome_(true) {}

std::string Settings::environmentName(const std::string& key) {
  std::string name = "TARNWICK_";
  for (unsigned char c : key) {
    name += std::isalnum(c) ? static_cast<char>(std::toupper(c)) : '_';
  }
  return name;
}

// The caller must hold mutex_. loaded_ is set before the read, so a missing or malformed file
// counts as loaded and empty, and is not tried again until reload().
void Settings::loadLocked() const {
  if (loaded_) return;
  loaded_ = true;
  fileValues_ = nlohmann::json::object();
  if (followsAppHome_) file_ = appHome() / "settings.json";
  if (!file_) return;
  std::ifstream in(*file_, std::ios::binary);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_discarded() && parsed.is_object()) fileValues_ = std::move(parsed);
}

std::optional<std::string> Settings::lookup(const std::string& key) const {
  // A variable that is set but empty still wins over the file and the defaults.
  if (const char* env = std::getenv(environmentName(key).c_str())) return std::string(env);
  std::lock_guard lock(mutex_);
  loadLocked();
  auto it = fileValues_.find(key);
  if (it != fileValues_.end()) {
    if (auto text = textOf(*it)) return text;
  }
  auto d = defaults_.find(key);
  if (d != defaults_.end()) return d->second;
  return std::nullopt;
}

std::string Settings::string(const std::string& key, const std::string& fallback) const {
  return lookup(key).value_or(fallback);
}

int64_t Settings::integer(const std::string& key, int64_t fallback) const {
  auto text = lookup(key);
  if (!text) return fallback;
  const char* begin = text->data();
  const char* end = begin + text->size();
  while (begin < end && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
  // from_chars accepts a minus sign but no plus, so one '+' is skipped: " +42 " gives 42, while
  // "4x" stops short of end and gives the fallback.
  if (begin < end && *begin == '+') ++begin;
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || ptr != end || begin == end) return fallback;
  return value;
}

void Settings::setDefault(const std::string& key, std::string value) {
  std::lock_guard lock(mutex_);
  defaults_[key] = std::move(value);
}

void Settings::reload() {
  std::lock_guard lock(mutex_);
  loaded_ = false;
  loadLocked();
}

}  // namespace tw::rt
