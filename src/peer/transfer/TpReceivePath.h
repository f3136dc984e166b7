// Where a file a peer names lands on this device. One join serves every route a name comes by
// (the accepted name "a.jpg", the upload path "/a.jpg", a Bluetooth name), so that the three
// always meet at the same local path, and none of them can leave its category folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw {

class TpFileManager;

class TpReceivePath {
 public:
  // The name an upload path carries: the path without its one leading "/".
  static std::string_view nameOfPath(std::string_view path);
  // True for valid UTF-8 made of non-empty components other than "." and those beginning with
  // "..", without control bytes or backslashes: exactly the names whose upload path the HTTP
  // server takes as it was sent.
  static bool isSafeName(std::string_view name);
  // The category folder of the name joined with the name; nullopt for an unsafe name or a
  // result outside that folder.
  static std::optional<std::string> join(const TpFileManager& files, std::string_view name);
};

}  // namespace tw
