#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tw::rt {

// The protected credential store: text values under string keys in one file of mode 0600
// inside a folder of mode 0700. Every change is written through at once and replaces the
// file atomically. Values are never logged. Thread-safe.
class CredentialStore {
 public:
  static CredentialStore& standard();  // <appHome()>/credentials/, fixed at first call

  explicit CredentialStore(std::filesystem::path folder);
  CredentialStore(const CredentialStore&) = delete;
  CredentialStore& operator=(const CredentialStore&) = delete;

  std::optional<std::string> stringForKey(const std::string& key) const;
  bool setString(const std::string& key, const std::string& value);  // false when not stored
  bool removeKey(const std::string& key);  // true when the key is absent afterwards

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path file() const;  // <folder>/credentials.json

 private:
  bool writeLocked(const std::map<std::string, std::string>& values);

  const std::filesystem::path folder_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> values_;
};

}  // namespace tw::rt
