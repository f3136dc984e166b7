#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tw::rt {

// String keys to JSON values, kept in one JSON object file. Thread-safe. A missing or corrupt
// file reads as empty. Changes stay in memory until synchronize(), which replaces the file
// atomically (temporary file, fsync, rename); the destructor synchronizes unsaved changes.
class UserDefaults {
 public:
  // <appHome()>/user-defaults.json, fixed at first call; never destroyed, and written at a
  // normal exit when it has unsaved changes.
  static UserDefaults& standard();

  explicit UserDefaults(std::filesystem::path file);
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  std::optional<nlohmann::json> objectForKey(const std::string& key) const;
  std::optional<std::string> stringForKey(const std::string& key) const;  // none unless text
  // Integers, and floating values that are whole numbers within range; none otherwise.
  std::optional<int64_t> integerForKey(const std::string& key) const;
  // true for true, a non-zero number, or the texts "YES"/"yes"/"true"/"1"; false otherwise.
  bool boolForKey(const std::string& key) const;
  void setObject(const std::string& key, nlohmann::json value);
  void removeObjectForKey(const std::string& key);
  bool synchronize();           // false when the file could not be written; memory keeps the values
  bool synchronizeIfChanged();  // writes only when something changed since the last write

  const std::filesystem::path& file() const { return file_; }

 private:
  const std::filesystem::path file_;
  mutable std::mutex mutex_;
  nlohmann::json values_;
  uint64_t changeCount_ = 0;  // bumped on every change
  uint64_t savedCount_ = 0;   // changeCount_ as of the last successful write
  std::mutex writeMutex_;     // keeps concurrent synchronize() calls in order
};

}  // namespace tw::rt
