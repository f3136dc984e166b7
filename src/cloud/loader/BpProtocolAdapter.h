#pragma once

#include <string>
#include <string_view>

namespace tw {

class BpUrlLoader;

// What every request of the service carries: the argument type=ipad and, when the entry
// object holds them at the moment the loader is made, the cookies vantorid and sessionid.
class BpProtocolAdapter {
 public:
  static void adapteCommonUrlArguments(BpUrlLoader& loader);
  static void adapteDefaultCookies(BpUrlLoader& loader);
  // False for drive paths under "/_auto_sync_".
  static bool isNetDiskPath(std::string_view path);
  // The portal address that serves a drive path.
  static std::string getUrlByPath(std::string_view path);
};

}  // namespace tw
