// Small helpers that both engines and the screens share.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tw {

namespace rt {
class CredentialStore;
class UserDefaults;
}  // namespace rt

class tw_common {
 public:
  static constexpr const char* kNickNameKey = "userDevNickName";
  // Where the password scrambler's 24-byte key lives, as 48 hex digits. It is made at random on
  // first use; values scrambled under it read back only while the store keeps it.
  static constexpr const char* kScramblerKeyName = "tw_scrambler_key";
  static constexpr size_t kScramblerKeySize = 24;

  // -1 for an empty name (the stored one stays); otherwise stores it, writes the store out at
  // once and returns 0.
  static int setNickName(std::string_view name);
  static int setNickName(std::string_view name, rt::UserDefaults& defaults);
  static std::optional<std::string> getNickName();
  static std::optional<std::string> getNickName(const rt::UserDefaults& defaults);

  // "512B", "1.4KB" ... "1.0PB", the value cut (not rounded) to one decimal; nullopt from 1024^6.
  static std::optional<std::string> formatFileSizeToString(uint64_t bytes);

  // Reversible scrambling of a remembered password (obfuscation: what protects it is the
  // credential store it is kept in). The text is read up to its first NUL; byte k is XOR-ed with
  // key byte k mod 24 and written as two upper-case hex digits. nullopt for an empty text, or
  // when the key cannot be had.
  static std::optional<std::string> encryptCString(std::string_view text);
  static std::optional<std::string> encryptCString(std::string_view text,
                                                   rt::CredentialStore& store);
  // Reads hex digit pairs (other characters skipped; a lone last digit is a high half) and undoes
  // the XOR. nullopt for an empty text, when no byte results, or when the key cannot be had.
  static std::optional<std::string> decryptCString(std::string_view text);
  static std::optional<std::string> decryptCString(std::string_view text,
                                                   rt::CredentialStore& store);

  // The 40-character content id, or nullopt when it cannot be computed.
  static std::optional<std::string> getCidWithFilePath(const std::string& path);
  static std::optional<std::string> getCidByNSData(std::span<const uint8_t> data);
};

}  // namespace tw
