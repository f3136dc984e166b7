/*
 * Sets up a loader with the peer's address, headers and optional body, runs it, and passes the
 * loader's events on to the observer given with the send. The observer is held weakly, so events
 * are dropped once it is gone. A loader still held is used again by the next send.
 */
#include "peer/action/TpHTTPExecutor.h"

#include "peer/http/TpURLLoader.h"
#include "peer/model/HTTPTools.h"
#include "peer/model/TpDevice.h"
#include "peer/task/ITpCommunicationListener.h"
#include "rt/RunLoop.h"

namespace tw {

TpHTTPExecutor::TpHTTPExecutor(std::shared_ptr<TpDevice> ownDevice)
    : mOwnDevice(std::move(ownDevice)) {}

TpHTTPExecutor::~TpHTTPExecutor() {
  if (mLoader) mLoader->cancel();
}

bool TpHTTPExecutor::sendCommitWithData(const std::optional<std::string>& data,
                                        const std::string& url,
                                        const std::shared_ptr<TpDevice>& device, const std::any&,
                                        std::weak_ptr<ITpCommunicationListener> observer) {
  if (!device) return false;
  // Set before run(), so that even the first event finds its observer.
  mDelegate = std::move(observer);
  if (!mLoader) mLoader = std::make_shared<TpURLLoader>();
  mLoader->setUrl("http://" + device->getIp().value_or("") + ":" + device->getPort().value_or("") +
                  url);
  mLoader->addArgWithKey("User-Agent", "Mozilla/4.0");
  mLoader->addArgWithKey("Connection", "Keep-Alive");
  mLoader->addArgWithKey("Accept", "*/*");
  if (mOwnDevice) HTTPTools::setCookiesToLoader(*mLoader, *mOwnDevice);
  // Without data no method is chosen here, and the loader keeps its own setting.
  if (data) mLoader->setHttpMethodPostWithData(*data);
  // This object must be owned by a shared_ptr: otherwise weak_from_this() is empty and no event
  // finds its way back.
  mLoader->setMDelegate(weak_from_this());
  mLoader->run();
  return true;
}

void TpHTTPExecutor::cancelExecut() {
  if (!mLoader) return;
  TpURLLoader::cancelAndRelease(mLoader);
}

void TpHTTPExecutor::onResponse(int32_t status, const rt::HttpConnection::Headers& header,
                                TpURLLoader&) {
  if (auto d = mDelegate.lock()) d->onResponse(status, header);
}

void TpHTTPExecutor::onReceive(std::string_view data, TpURLLoader&) {
  if (auto d = mDelegate.lock()) d->onReceive(data);
}

void TpHTTPExecutor::onComplete(int32_t code, TpURLLoader&) {
  if (auto d = mDelegate.lock()) d->onComplete(code);
}

}  // namespace tw
