// Carries a command to a Wi-Fi peer as one HTTP POST, with the own card as cookie, and passes
// the answer's head, body and end to the observer on the calling thread.
#pragma once

#include <memory>
#include <mutex>

#include "peer/action/ITpCommunication.h"
#include "peer/http/TpURLLoaderDelegate.h"

namespace tw {

class TpURLLoader;

class TpHTTPExecutor : public ITpCommunication,
                       public TpURLLoaderDelegate,
                       public std::enable_shared_from_this<TpHTTPExecutor> {
 public:
  explicit TpHTTPExecutor(std::shared_ptr<TpDevice> ownDevice);
  ~TpHTTPExecutor() override;

  bool sendCommitWithData(const std::optional<std::string>& data, const std::string& url,
                          const std::shared_ptr<TpDevice>& device, const std::any& userData,
                          std::weak_ptr<ITpCommunicationListener> observer) override;
  void cancelExecut() override;

  void onResponse(int32_t status, const rt::HttpConnection::Headers& header,
                  TpURLLoader& loader) override;
  void onReceive(std::string_view data, TpURLLoader& loader) override;
  void onComplete(int32_t code, TpURLLoader& loader) override;

 private:
  const std::shared_ptr<TpDevice> mOwnDevice;
  std::weak_ptr<ITpCommunicationListener> mDelegate;
  std::shared_ptr<TpURLLoader> mLoader;
};

}  // namespace tw
