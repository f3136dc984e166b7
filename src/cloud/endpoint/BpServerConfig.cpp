#include "cloud/endpoint/BpServerConfig.h"

#include "rt/Settings.h"

namespace tw {
namespace {

std::string setting(const char* key, const char* tail) {
  auto& settings = rt::Settings::instance();
  if (auto own = settings.lookup(key)) return *own;
  std::string root = settings.string(
      "cloud.root", "http://127.0.0.1:" + std::to_string(BpServerConfig::kDefaultPort));
  return root + tail;
}

}  // namespace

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
// Ends in "?", ready for the caller to append its arguments.
std::string BpServerConfig::basicInfoUrl() { return userInfoRoot() + "/aboutUser/getBasicInfo?"; }
// The query has already begun here, so a further argument would need "&".
std::string BpServerConfig::netdiskUrl() {
  return portalRoot() + "/wireless_interface_netdisk?encrypt=1";
}
std::string BpServerConfig::hobcartUrl() {
  return portalRoot() + "/wireless_interface_hobcart?encrypt=1";
}

}  // namespace tw
