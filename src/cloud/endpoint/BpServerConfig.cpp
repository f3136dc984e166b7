#include "cloud/endpoint/BpServerConfig.h"

#include <cctype>
#include <optional>

#include "rt/Settings.h"

namespace tw {
namespace {

std::string local(const char* tail) {
  return "http://127.0.0.1:" + std::to_string(BpServerConfig::kDefaultPort) + tail;
}

std::string setting(const char* key, const char* tail) {
  return rt::Settings::instance().string(key, local(tail));
}

struct Origin {
  bool secure = false;
  std::string host;
};

// The scheme and lower-cased host of an address; none for an address whose authority holds
// anything but a plain host and port (user information, a backslash, a percent sign), which a
// request could read as another host.
std::optional<Origin> originOf(std::string_view url) {
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(colon + 3);
  std::string authority(rest.substr(0, rest.find_first_of("/?#")));
  for (char& c : authority) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '.' && c != '-' && c != ':' && c != '[' && c != ']')
      return std::nullopt;
    c = static_cast<char>(std::tolower(u));
  }
  const size_t bracket = authority.rfind(']');
  const size_t portColon = authority.rfind(':');
  if (portColon != std::string::npos && (bracket == std::string::npos || portColon > bracket))
    authority.resize(portColon);
  if (authority.empty()) return std::nullopt;
  return Origin{scheme == "https", std::move(authority)};
}

}  // namespace

bool BpServerConfig::isServiceAddress(std::string_view url) {
  const auto origin = originOf(url);
  if (!origin) return false;
  for (const std::string& root : {loginRoot(), pictureRoot(), userInfoRoot(), portalRoot()}) {
    // As a browser scopes a cookie: by host, whatever the port, and what came over https
    // never goes out in plain text.
    const auto server = originOf(root);
    if (server && server->host == origin->host && (origin->secure || !server->secure)) return true;
  }
  return false;
}

std::string BpServerConfig::loginRoot() { return setting("cloud.login_root", ""); }
std::string BpServerConfig::pictureRoot() { return setting("cloud.picture_root", "/"); }
std::string BpServerConfig::userInfoRoot() { return setting("cloud.user_info_root", ""); }
std::string BpServerConfig::portalRoot() { return setting("cloud.portal_root", ""); }
std::string BpServerConfig::siteRoot() { return setting("cloud.site_root", "/"); }

std::string BpServerConfig::checkUrl() { return loginRoot() + "/check/"; }
std::string BpServerConfig::sec2loginUrl() { return loginRoot() + "/sec2login/"; }
std::string BpServerConfig::unregisterUrl() { return loginRoot() + "/unregister/"; }
std::string BpServerConfig::imageUrl(unsigned long long cacheTime) {
  return pictureRoot() + "/image?cachetime=" + std::to_string(cacheTime);
}
std::string BpServerConfig::basicInfoUrl() { return userInfoRoot() + "/aboutUser/getBasicInfo?"; }
std::string BpServerConfig::netdiskUrl() {
  return portalRoot() + "/wireless_interface_netdisk?encrypt=1";
}
std::string BpServerConfig::hobcartUrl() {
  return portalRoot() + "/wireless_interface_hobcart?encrypt=1";
}

}  // namespace tw
