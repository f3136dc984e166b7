#include "app/shell/UsageReport.h"

#include <curl/curl.h>

#include <cctype>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>

#include "cloud/task/BpThread.h"
#include "peer/ssdp/QvSsdpInterface.h"
#include "rt/Log.h"
#include "rt/Settings.h"

namespace tw {

namespace {

// Works byte by byte, so each byte of a UTF-8 character is escaped by itself. A space, 0x20,
// becomes "%20" from its high half 2 and low half 0. The unsigned type matters: a negative char
// would be invalid for isalnum and as a table index.
std::string encode(const std::string& value) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Stops at the first zero byte or at size, so an array filled to the end without a terminator is
// not overrun.
std::string field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

struct Body {
  std::string text;
  bool cut = false;
};

// Keeps the first bytes of the answer; past the bound the transfer ends (a short count
// stops libcurl), so an endless answer cannot hold the worker.
size_t collect(char* data, size_t size, size_t count, void* out) {
  auto* body = static_cast<Body*>(out);
  const size_t n = size * count;
  const size_t room = UsageReport::kMaxBodyBytes - body->text.size();
  if (n > room) {
    body->text.append(data, room);
    body->cut = true;
    return 0;
  }
  body->text.append(data, n);
  return n;
}

}  // namespace

std::optional<std::string> UsageReport::address(const std::string& endpoint, const Fields& f,
                                                int64_t time, long draw) {
  std::string url = endpoint + "/?u=zud_base_online&u1=" + encode(f.peerId) + "000V&u2=" +
                    encode(f.swVersion) + "&u3=" + encode(f.osVersion) + "&u4=10010&u5=25&u6=" +
                    std::to_string(time) + "&rd=" + std::to_string(draw);
  // One byte is left for a terminating zero: 1023 characters pass, 1024 do not.
  if (url.size() >= 1024) return std::nullopt;
  return url;
}

int UsageReport::send(const std::string& address) {
  CURL* curl = curl_easy_init();
  if (!curl) return 0;
  Body body;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/xml");
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  long status = 0;
  const CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && body.cut)) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  rt::logf("response code:%d", static_cast<int>(status));
  if (status >= 200 && status <= 299) {
    rt::logLine("response:" + body.text + (body.cut ? " (cut)" : ""));
  }
  return static_cast<int>(status);
}

std::function<void()> UsageReport::fromProcess() {
  return [] {
    std::string endpoint = rt::Settings::instance().string(kEndpointSetting);
    if (endpoint.empty()) return;
    auto cookie = QvSsdpInterface::instance()->cle().cookie();
    Fields f{field(cookie.peer_id, sizeof cookie.peer_id),
             field(cookie.sw_version, sizeof cookie.sw_version),
             field(cookie.os_version, sizeof cookie.os_version)};
    int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    // Seeded once and shared by later runs without a lock, so the closure belongs on one thread.
    // The remainder gives a draw from 0 to 999.
    static std::mt19937 draws{std::random_device{}()};
    long draw = static_cast<long>(draws() % 1000);
    auto url = address(endpoint, f, now, draw);
    if (!url) {
      rt::logf("usage report not sent: its address is too long");
      return;
    }
    BpThread::instance().perform([url = *url] { send(url); });
  };
}

}  // namespace tw
