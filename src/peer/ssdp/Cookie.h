// The peer descriptor as it travels between devices: nine fixed-width, NUL-terminated text
// fields, passed and copied whole by value. Each field holds at most its width less one byte.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace tw {

struct _COOKIE {
  char server_type[20];
  char tw_ip[16];
  char tw_port[8];
  char tw_auth[4];
  char peer_id[20];
  char device_name[60];  // own record: Base64 of the nick name; parsed record: the name itself
  char os_version[20];
  char sw_version[10];
  char product_id[10];  // empty in the own record: writers put "25" in its place
};

inline constexpr const char* kServerType = "tarn_wick";
inline constexpr const char* kPeerHttpPort = "2146";
inline constexpr const char* kOwnProductId = "25";

// The text of a field, up to its NUL or its width, whichever comes first, so that a record
// filled by someone else can never make a reader run past the field.
template <size_t N>
std::string_view cookieField(const char (&field)[N]) {
  const void* nul = std::memchr(field, '\0', N);
  return std::string_view(field, nul ? static_cast<const char*>(nul) - field : N);
}

// Stores `value` when it fits (width less one); otherwise leaves the field empty and answers
// false. Values that do not fit are refused rather than cut, so a peer id or address is never
// turned into another one.
template <size_t N>
bool setCookieField(char (&field)[N], std::string_view value) {
  std::memset(field, 0, N);
  if (value.size() > N - 1 || value.find('\0') != std::string_view::npos) return false;
  std::memcpy(field, value.data(), value.size());
  return true;
}

}  // namespace tw
