#pragma once

#include <cstdint>
#include <string>

namespace tw {

// Where the cloud service's servers are. Each root is a setting (see rt::Settings) whose
// default follows cloud.root (TARNWICK_CLOUD_ROOT, one address such as "http://host:port" for a
// service whose servers are all there; by default the stand-in service on 127.0.0.1, port
// kDefaultPort), with "/" after it for the picture and site roots:
//   cloud.login_root      TARNWICK_CLOUD_LOGIN_ROOT      login server
//   cloud.picture_root    TARNWICK_CLOUD_PICTURE_ROOT    picture server; ends in "/"
//   cloud.user_info_root  TARNWICK_CLOUD_USER_INFO_ROOT  user-information server
//   cloud.portal_root     TARNWICK_CLOUD_PORTAL_ROOT     drive portal
//   cloud.site_root       TARNWICK_CLOUD_SITE_ROOT       the "Referer" of every request
// The roots other than the picture and site roots end without "/". Read on every call, so a
// test can point them elsewhere through the environment.
class BpServerConfig {
 public:
  static constexpr int kDefaultPort = 8701;

  static std::string loginRoot();
  static std::string pictureRoot();
  static std::string userInfoRoot();
  static std::string portalRoot();
  static std::string siteRoot();

  static std::string checkUrl();                              // GET  login server "/check/"
  static std::string sec2loginUrl();                          // POST login server "/sec2login/"
  static std::string unregisterUrl();                         // GET  login server "/unregister/"
  static std::string imageUrl(unsigned long long cacheTime);  // GET picture "/image?cachetime="
  static std::string basicInfoUrl();                          // GET  "/aboutUser/getBasicInfo?"
  static std::string netdiskUrl();  // POST portal "/wireless_interface_netdisk?encrypt=1"
  static std::string hobcartUrl();  // POST portal "/wireless_interface_hobcart?encrypt=1"
};

}  // namespace tw
