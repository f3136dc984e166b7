// One POST in progress on the peer HTTP server: a command whose body is being collected, or an
// upload whose file is open.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace tw {

class HttpRequest;
class TpPeer;

class TpHTTPSession {
 public:
  static constexpr size_t kInitialCapacity = 256;

  // Everything but a command's body is known before the session is shown to other threads,
  // and never changes after: a stop may look for it the moment it is in the table.
  TpHTTPSession(uint64_t id, std::shared_ptr<HttpRequest> request, std::shared_ptr<TpPeer> device,
                std::string url, std::string transferId)
      : mId(id),
        mRequest(std::move(request)),
        mTransferID(std::move(transferId)),
        mDevice(std::move(device)),
        mURL(std::move(url)) {
    mData.reserve(kInitialCapacity);
  }

  // Names the request to the executor, which keeps its open file under it.
  std::string opener() const { return "http:" + std::to_string(mId); }

  const uint64_t mId;
  std::string mData;  // a command's body
  const std::shared_ptr<HttpRequest> mRequest;
  const std::string mTransferID;  // uploads: the peer id followed by the URL path
  const std::shared_ptr<TpPeer> mDevice;
  const std::string mURL;
};

}  // namespace tw
