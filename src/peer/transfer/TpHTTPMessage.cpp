/*
 * Holds one request until it is answered. Answering moves the request out under the mutex, so of
 * several callers only the first writes a reply and the others get false.
 */
#include "peer/transfer/TpHTTPMessage.h"

#include "peer/http/HttpRequest.h"
#include "peer/http/HttpResponse.h"

namespace tw {

// The address is read first because mSenderAddress is declared before mRequest, whose initializer
// moves the pointer away. It stays readable after the answer.
TpHTTPMessage::TpHTTPMessage(std::shared_ptr<HttpRequest> request)
    : mSenderAddress(request ? HttpRequest::remoteAddress(*request) : std::string()),
      mRequest(std::move(request)) {}

void TpHTTPMessage::setMDevice(std::shared_ptr<TpDevice> device) {
  std::lock_guard lock(mMutex);
  mDevice_ = std::move(device);
}

std::shared_ptr<TpDevice> TpHTTPMessage::mDevice() const {
  std::lock_guard lock(mMutex);
  return mDevice_;
}

bool TpHTTPMessage::responseToConntectionWithCode(int32_t code,
                                                  const std::optional<std::string>& content) {
  std::shared_ptr<HttpRequest> request;
  {
    std::lock_guard lock(mMutex);
    request = std::move(mRequest);
  }
  if (!request) return false;
  HttpResponse answer(request);
  answer.setStatusCodeWithMessage(code, code == 200 ? "OK" : "");
  if (content) answer.setBody(*content);
  return answer.response();
}

bool TpHTTPMessage::isAnswered() const {
  std::lock_guard lock(mMutex);
  return mRequest == nullptr;
}

}  // namespace tw
