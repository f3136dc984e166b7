/*
 * Gives a new URL loader the shared argument and cookies, and picks the portal address from a
 * drive path's prefix.
 */
#include "cloud/loader/BpProtocolAdapter.h"

#include "cloud/box/BpFeedBox.h"
#include "cloud/endpoint/BpServerConfig.h"
#include "cloud/loader/BpUrlLoader.h"

namespace tw {

void BpProtocolAdapter::adapteCommonUrlArguments(BpUrlLoader& loader) {
  loader.addArgWithKey("type", std::string("ipad"));
}

void BpProtocolAdapter::adapteDefaultCookies(BpUrlLoader& loader) {
  const BpFeedBox& box = BpFeedBox::instance();
  if (auto id = box.getVantorId()) loader.addCookieWithKey("vantorid", *id);
  if (auto sid = box.getSessionId()) loader.addCookieWithKey("sessionid", *sid);
}

bool BpProtocolAdapter::isNetDiskPath(std::string_view path) {
  // The prefix is 12 characters long. A shorter path is compared whole, so it counts as a net disk
  // path, as does an empty one.
  return path.substr(0, 12) != "/_auto_sync_";
}

std::string BpProtocolAdapter::getUrlByPath(std::string_view path) {
  return isNetDiskPath(path) ? BpServerConfig::netdiskUrl() : BpServerConfig::hobcartUrl();
}

}  // namespace tw
