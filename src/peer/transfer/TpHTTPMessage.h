// The reply channel of one HTTP command: writes its one answer and then lets the request go.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "peer/action/ITpConnection.h"

namespace tw {

class HttpRequest;
class TpDevice;

class TpHTTPMessage : public ITpConnection {
 public:
  explicit TpHTTPMessage(std::shared_ptr<HttpRequest> request);  // initWithRequest
  void setMDevice(std::shared_ptr<TpDevice> device);
  std::shared_ptr<TpDevice> mDevice() const;

  // "OK" for 200, no message text otherwise; the bytes as body when given.
  bool responseToConntectionWithCode(int32_t code,
                                     const std::optional<std::string>& content) override;
  bool isAnswered() const;
  std::string senderAddress() const override { return mSenderAddress; }

 private:
  const std::string mSenderAddress;
  mutable std::mutex mMutex;
  std::shared_ptr<HttpRequest> mRequest;
  std::shared_ptr<TpDevice> mDevice_;
};

}  // namespace tw
