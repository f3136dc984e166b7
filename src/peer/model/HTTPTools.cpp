/*
 * Turns a device's description into an ordered list of cookie pairs, which goes either into a
 * loader or into one header text, so both carry the same fields. The parser runs the other way: it
 * splits such text into pairs, and a table can be built from them. Base64 keeps a device name free
 * of semicolons and blanks that the parser would cut at; parsing leaves the value encoded, and
 * decoding it is a separate call. No state is kept between calls.
 */
#include "peer/model/HTTPTools.h"

#include "peer/http/TpURLLoader.h"
#include "peer/model/TpDevice.h"
#include "peer/ssdp/Cookie.h"

namespace tw {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// A field the device lacks becomes an empty value, so the list has the same names in the same
// order for every device.
HTTPTools::CookiePairs HTTPTools::cookiePairs(const TpDevice& device) {
  const std::string name = device.getDeviceName().value_or("");
  return {
      {"server_type", kServerType},
      {"ip", device.getIp().value_or("")},
      {"tw_port", device.getPort().value_or("")},
      {"tw_auth", "1"},
      {"peer_id", device.getPeerId().value_or("")},
      {"device_name", base64StringFromData(name)},
      {"os_version", device.getOsVersion().value_or("")},
      {"sw_version", device.getUiVersion().value_or("")},
      {"product_id", TpDevice::getProductId()},
  };
}

void HTTPTools::setCookiesToLoader(TpURLLoader& loader, const TpDevice& device) {
  for (const auto& [name, value] : cookiePairs(device)) loader.addCookieWithKey(name, value);
}

std::string HTTPTools::cookieHeader(const TpDevice& device) {
  std::string header;
  for (const auto& [name, value] : cookiePairs(device)) {
    if (!header.empty()) header += "; ";
    header += name;
    header += '=';
    header += value;
  }
  return header;
}

// Splits at semicolons, then at the first "=" of each piece, so Base64 padding stays in the value:
// "a=1; b=Zg==" gives ("a", "1") and ("b", "Zg=="). A piece without "=" is dropped; order and
// duplicates are kept.
HTTPTools::CookiePairs HTTPTools::cookieTokens(std::string_view text) {
  CookiePairs pairs;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = trim(text.substr(start, end - start));
    const size_t eq = piece.find('=');
    if (eq != std::string_view::npos) {
      pairs.emplace_back(std::string(piece.substr(0, eq)), std::string(piece.substr(eq + 1)));
    }
    start = end + 1;
  }
  return pairs;
}

// Null or empty text gives nullopt, but text without a single pair gives an empty table. A
// repeated name keeps its last value.
std::optional<TpFieldTable> HTTPTools::cookieWithString(std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::nullopt;
  TpFieldTable table;
  for (auto& [name, value] : cookieTokens(*text)) table[name] = std::move(value);
  return table;
}

std::string HTTPTools::base64StringFromData(std::string_view bytes) {
  return base64StringFromData(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string HTTPTools::base64StringFromData(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero bits: "f" (0x66) makes the indexes 25 and 32, so "Zg==".
    uint32_t v = uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Collects six bits per character and writes three bytes for every four characters.
std::string HTTPTools::base64DataFromString(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t group = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') {
      // Padding ends the text; what the group holds so far is complete.
      if (count == 2) {
        // Two characters hold 12 bits, the low four being filler: "Zg==" gives 1632, and 1632 >> 4
        // is 102, "f".
        out += static_cast<char>((group >> 4) & 0xFF);
      } else if (count == 3) {
        out += static_cast<char>((group >> 10) & 0xFF);
        out += static_cast<char>((group >> 2) & 0xFF);
      }
      return out;
    }
    const int v = valueOf(c);
    // Characters outside the alphabet, such as line breaks, are skipped without counting towards
    // the group.
    if (v < 0) continue;
    group = (group << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      out += static_cast<char>((group >> 16) & 0xFF);
      out += static_cast<char>((group >> 8) & 0xFF);
      out += static_cast<char>(group & 0xFF);
      group = 0;
      count = 0;
    }
  }
  return out;  // a final group without its padding is dropped
}

}  // namespace tw
