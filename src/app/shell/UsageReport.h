// The usage report sent once per launch to the statistics endpoint (a setting, empty by
// default: then nothing is sent). The own device's fields are read on the main thread; the
// request runs on the cloud worker with a bounded time, so it cannot hold that thread long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tw {

class UsageReport {
 public:
  static constexpr const char* kEndpointSetting = "usage.endpoint";
  static constexpr long kTimeoutSeconds = 10;
  // Of the answer's body only this much is read (it is only logged).
  static constexpr size_t kMaxBodyBytes = 64 * 1024;

  struct Fields {
    std::string peerId;
    std::string swVersion;
    std::string osVersion;
  };

  // The address, its values percent-encoded; none when it would not fit in 1024 bytes.
  static std::optional<std::string> address(const std::string& endpoint, const Fields& fields,
                                            int64_t time, long draw);
  // Sends one GET and logs the answer's status (and its body for a 2xx); the status, 0 when
  // nothing answered.
  static int send(const std::string& address);

  // For the root screen's start (main thread): reads the endpoint setting and the own device
  // and queues the report on the cloud worker. Empty when the endpoint is not set.
  static std::function<void()> fromProcess();
};

}  // namespace tw
