#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tw::rt {

// Values a deployment may change (service addresses, interface names, version texts).
// Precedence, highest first: environment TARNWICK_<KEY> (the key upper-cased, every character
// other than a letter or digit turned into '_', so "cloud.root" is TARNWICK_CLOUD_ROOT), then
// the top-level member of <home>/settings.json, then a default registered with setDefault(),
// then the caller's fallback. The environment is read on every call; the file at first use
// and on reload().
class Settings {
 public:
  static Settings& instance();  // any thread; file <appHome()>/settings.json

  explicit Settings(std::optional<std::filesystem::path> file);  // none: no file layer
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  std::string string(const std::string& key, const std::string& fallback = "") const;
  // A text that is not a whole number in range gives the fallback.
  int64_t integer(const std::string& key, int64_t fallback) const;
  std::optional<std::string> lookup(const std::string& key) const;
  void setDefault(const std::string& key, std::string value);
  void reload();  // re-reads the file (and, for instance(), the application home)

  static std::string environmentName(const std::string& key);

 private:
  struct FollowHome {};
  explicit Settings(FollowHome);
  void loadLocked() const;

  const bool followsAppHome_;
  mutable std::mutex mutex_;
  mutable std::optional<std::filesystem::path> file_;
  mutable bool loaded_ = false;
  mutable nlohmann::json fileValues_;
  std::map<std::string, std::string> defaults_;
};

}  // namespace tw::rt
