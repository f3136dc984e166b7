// The reply channel of one incoming command (an HTTP request, or a Bluetooth exchange).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tw {

class ITpConnection {
 public:
  virtual ~ITpConnection() = default;
  // Writes the one answer; a second call writes nothing and answers false.
  virtual bool responseToConntectionWithCode(int32_t code,
                                             const std::optional<std::string>& content) = 0;
  // The address the command came from (dotted IPv4); empty for a channel without addresses.
  virtual std::string senderAddress() const { return {}; }
};

}  // namespace tw
