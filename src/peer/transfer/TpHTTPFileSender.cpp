#include "peer/transfer/TpHTTPFileSender.h"

#include "peer/model/TpDevice.h"
#include "peer/task/TpFile.h"
#include "peer/transfer/TpHTTPFileUploader.h"

namespace tw {

TpHTTPFileSender::TpHTTPFileSender(OwnDeviceSource ownDevice) : mOwnDevice(std::move(ownDevice)) {}

std::shared_ptr<ITpFileTransfer> TpHTTPFileSender::sendFile(
    const std::shared_ptr<TpFile>& file, const std::shared_ptr<TpDevice>& device,
    const std::weak_ptr<ITpCommunicationListener>& listener) {
  if (!file || !device) return nullptr;
  // The card is asked for anew with each file; without a source it is null and the request carries
  // no cookie.
  auto uploader = std::make_shared<TpHTTPFileUploader>(mOwnDevice ? mOwnDevice() : nullptr);
  uploader->setMDelegate(listener);
  uploader->setFile(file);
  uploader->setMDevice(device);
  if (!uploader->sendFile(file->mFullLocalPath(), file->mCloudPath(), file->mSize(),
                          device->getIp().value_or(""))) {
    return nullptr;
  }
  return uploader;
}

std::shared_ptr<ITpFileTransfer> TpHTTPFileSender::sendFileAfter(
    const std::shared_ptr<ITpFileTransfer>& previous, const std::shared_ptr<TpFile>& file,
    const std::shared_ptr<TpDevice>& device,
    const std::weak_ptr<ITpCommunicationListener>& listener, std::function<bool()> take) {
  auto before = std::dynamic_pointer_cast<TpHTTPFileUploader>(previous);
  if (!before || !file || !device) return nullptr;
  auto uploader = std::make_shared<TpHTTPFileUploader>(mOwnDevice ? mOwnDevice() : nullptr);
  uploader->setMDelegate(listener);
  uploader->setFile(file);
  uploader->setMDevice(device);
  if (!uploader->sendFileAfter(*before, file->mFullLocalPath(), file->mCloudPath(), file->mSize(),
                               device->getIp().value_or(""), std::move(take))) {
    return nullptr;
  }
  return uploader;
}

}  // namespace tw
