/*
 * Keeps a nick name in the user defaults, formats byte counts, scrambles text with a stored key
 * and gives content ids as hex text. The forms without a store argument forward to those that take
 * one, passing the standard store. Scrambling and unscrambling get their key from the same locked
 * helper, which makes it when none can be read. The store and hex functions turn an out-of-memory
 * exception into their ordinary failure result.
 */
#include "common/tw_common.h"

#include <openssl/rand.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <new>

#include "common/tw_cid.h"
#include "rt/CredentialStore.h"
#include "rt/Log.h"
#include "rt/UserDefaults.h"

namespace tw {
namespace {

using ScramblerKey = std::array<uint8_t, tw_common::kScramblerKeySize>;

// Gives -1 for anything but a hex digit, which parseKey takes as a reason to reject and
// decryptCString as a character to skip.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// All or nothing: a wrong length or a single bad character rejects the whole key. The pair "3F"
// becomes 3 * 16 + 15 = 63.
std::optional<ScramblerKey> parseKey(const std::string& hex) {
  if (hex.size() != 2 * tw_common::kScramblerKeySize) return std::nullopt;
  ScramblerKey key;
  for (size_t i = 0; i < key.size(); ++i) {
    int hi = hexValue(hex[2 * i]), lo = hexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    key[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return key;
}

// The string gets its full length first, because tw_str2hex fills existing room and adds no
// terminator.
std::string toHex(const uint8_t* bytes, size_t n) {
  std::string hex(2 * n, '\0');
  tw_str2hex(bytes, n, hex.data(), hex.size());
  return hex;
}

// Reads the key, or makes and stores one when the store has none. Serialised so that two first
// uses cannot store different keys.
std::optional<ScramblerKey> scramblerKey(rt::CredentialStore& store) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  // A malformed entry does not end the call: control falls through to the code that makes a key,
  // and the new one overwrites it.
  if (auto stored = store.stringForKey(tw_common::kScramblerKeyName)) {
    if (auto key = parseKey(*stored)) return key;
    rt::logf("password scrambler key is malformed; making a new one");
  }
  ScramblerKey key;
  // A zero key byte would leave that byte of the password as it is.
  for (auto& b : key) {
    do {
      // Bytes are drawn one at a time so that a zero costs one redraw. If the generator fails,
      // nothing has been stored yet.
      if (RAND_bytes(&b, 1) != 1) return std::nullopt;
    } while (b == 0);
  }
  // The key is handed out only once it is stored; text scrambled under a lost key could not be
  // read back.
  if (!store.setString(tw_common::kScramblerKeyName, toHex(key.data(), key.size()))) {
    rt::logf("password scrambler key could not be stored");
    return std::nullopt;
  }
  return key;
}

}  // namespace

int tw_common::setNickName(std::string_view name) {
  return setNickName(name, rt::UserDefaults::standard());
}

int tw_common::setNickName(std::string_view name, rt::UserDefaults& defaults) {
  if (name.empty()) return -1;
  try {
    // Read before the overwrite, since a failed write to disk has to restore it.
    auto previous = defaults.objectForKey(kNickNameKey);
    defaults.setObject(kNickNameKey, std::string(name));
    if (defaults.synchronize()) return 0;
    // Not on disk: put the earlier name back so that memory and file agree.
    if (previous)
      defaults.setObject(kNickNameKey, *previous);
    else
      defaults.removeObjectForKey(kNickNameKey);
    rt::logf("nick name could not be saved");
    return -1;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

std::optional<std::string> tw_common::getNickName() {
  return getNickName(rt::UserDefaults::standard());
}

std::optional<std::string> tw_common::getNickName(const rt::UserDefaults& defaults) {
  try {
    return defaults.stringForKey(kNickNameKey);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<std::string> tw_common::formatFileSizeToString(uint64_t bytes) {
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%dB", static_cast<int>(bytes));
    return std::string(text);
  }
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
  double x = static_cast<double>(bytes);
  double divisor = 1024.0;
  // The divisor is the size of the current unit, and the first unit that keeps the value below
  // 1024 wins. For 1536000 bytes KB is too small, as 1048576 is the limit there; in MB the value
  // is 1.46, cut to "1.4MB".
  for (const char* unit : kUnits) {
    if (x < divisor * 1024.0) {
      // Cut, not rounded: 1535 bytes is 1.4KB. The divisors are powers of two, so v is exact.
      double v = std::floor(x / divisor * 10.0) / 10.0;
      std::snprintf(text, sizeof text, "%.1f%s", v, unit);
      return std::string(text);
    }
    divisor *= 1024.0;
  }
  return std::nullopt;
}

std::optional<std::string> tw_common::encryptCString(std::string_view text) {
  return encryptCString(text, rt::CredentialStore::standard());
}

std::optional<std::string> tw_common::encryptCString(std::string_view text,
                                                     rt::CredentialStore& store) {
  // Without a NUL, find gives npos and substr keeps the whole text.
  text = text.substr(0, text.find('\0'));
  if (text.empty()) return std::nullopt;
  try {
    auto key = scramblerKey(store);
    if (!key) return std::nullopt;
    std::string bytes(text);
    // The key repeats, so byte 24 meets key byte 0 again. A text byte 0x41 under a key byte 0x0F
    // becomes 0x4E and is written as "4E".
    for (size_t k = 0; k < bytes.size(); ++k)
      bytes[k] ^= static_cast<char>((*key)[k % key->size()]);
    return toHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<std::string> tw_common::decryptCString(std::string_view text) {
  return decryptCString(text, rt::CredentialStore::standard());
}

std::optional<std::string> tw_common::decryptCString(std::string_view text,
                                                     rt::CredentialStore& store) {
  text = text.substr(0, text.find('\0'));
  if (text.empty()) return std::nullopt;
  try {
    std::string bytes;
    bytes.reserve(text.size() / 2 + 1);
    // Holds the first digit of a pair until its partner arrives; -1 means none is waiting. From
    // "4E 5" come 0x4E and, as the 5 is left alone at the end, 0x50.
    int high = -1;
    for (char c : text) {
      int v = hexValue(c);
      if (v < 0) continue;
      if (high < 0) {
        high = v;
      } else {
        bytes += static_cast<char>(high * 16 + v);
        high = -1;
      }
    }
    if (high >= 0) bytes += static_cast<char>(high * 16);
    if (bytes.empty()) return std::nullopt;
    // Asked for after the text has yielded a byte, so that text without hex digits cannot cause a
    // key to be created.
    auto key = scramblerKey(store);
    if (!key) return std::nullopt;
    // Every byte is kept, a NUL among them too, as the C form's buffer held them.
    for (size_t k = 0; k < bytes.size(); ++k)
      bytes[k] ^= static_cast<char>((*key)[k % key->size()]);
    return bytes;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<std::string> tw_common::getCidWithFilePath(const std::string& path) {
  uint8_t digest[kCidDigestSize] = {};
  // Each error code becomes nullopt, that of an empty file included.
  if (tw_calc_file_cid(path.c_str(), digest) != 0) return std::nullopt;
  try {
    return toHex(digest, sizeof digest);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// Unlike the file form, empty data is no failure here: it gives the digest of nothing.
std::optional<std::string> tw_common::getCidByNSData(std::span<const uint8_t> data) {
  uint8_t digest[kCidDigestSize] = {};
  if (tw_calc_buf_cid(data, digest) != 0) return std::nullopt;
  try {
    return toHex(digest, sizeof digest);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace tw
