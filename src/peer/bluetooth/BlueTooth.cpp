/*
 * Passes traffic between one delegate and the layers below it. Outgoing calls go to the data
 * handler for a given device, and what comes of them returns later as callbacks with a state,
 * sorted here into buffer, file and peer calls on the delegate. The delegate is a raw pointer
 * checked before use, so events that arrive while none is set go nowhere, and whoever sets it must
 * clear it before going away.
 */
#include "peer/bluetooth/BlueTooth.h"

#include "peer/bluetooth/Device.h"
#include "rt/RunLoop.h"

namespace tw {

// The data handler and the session manager receive pointers to members built before them, so the
// declaration order in the class has to stay as it is.
BlueTooth::BlueTooth(const std::string& physicalPeerID, const std::string& deviceName,
                     SessionManager::SessionFactory factory, std::shared_ptr<rt::RunLoop> loop,
                     TCSession::IdSource ids)
    : mDataHandler(&mDevicesManager, std::move(ids)),
      mSessionManager(&mDataHandler, &mDevicesManager, std::move(factory)),
      mLoop(std::move(loop)) {
  mDataHandler.setPhysicalPeerID(physicalPeerID);
  mDataHandler.setDeviceName(deviceName);
  mDataHandler.setDelegate(this);
  mSessionManager.setDelegate(this);
}

// The delayed identify task holds a raw pointer to this object and is filed under it, so it is
// cancelled first. The delegate is cleared before the stop, so that state changes caused by
// stopping do not call into an object being destroyed.
BlueTooth::~BlueTooth() {
  mLoop->cancelAll(this);
  mSessionManager.setDelegate(nullptr);
  mSessionManager.stop();
}

int BlueTooth::sendBuffer(const std::string& text, const std::shared_ptr<Device>& device) {
  mDataHandler.sendToDevice(device);
  mDataHandler.sendBufferData(device, text);
  return 0;
}

int BlueTooth::sendFilePath(const std::string& path, const std::shared_ptr<Device>& device,
                            const std::string& announced) {
  mDataHandler.sendToDevice(device);
  device->devicePrepareSend(path);
  mDataHandler.sendFileInfo(device, announced.empty() ? path : announced);
  return 0;
}

int BlueTooth::sendNextFileBuffer(const std::shared_ptr<Device>& device) {
  mDataHandler.sendFileData(device);
  return 0;
}

void BlueTooth::sendAcceptFileCommand(const std::shared_ptr<Device>& device) {
  mDataHandler.sendAcceptFileCommand(device);
}

void BlueTooth::sendRejectFileCommand(const std::shared_ptr<Device>& device) {
  mDataHandler.sendRejectFileCommand(device);
}

bool BlueTooth::sendPhysicalPeerID(const std::shared_ptr<Device>& device) {
  return mDataHandler.sendPhysicalPeerID(device);
}

std::vector<std::shared_ptr<Device>> BlueTooth::getDevicesInfo() const {
  return mDevicesManager.sortedDevices();
}

void BlueTooth::SessionManagerReceiveState(int32_t state, const std::shared_ptr<Device>& dev) {
  if (state == BTPeerConnected && dev) {
    // Held weakly, so the waiting task does not keep a lost device alive.
    std::weak_ptr<Device> weak = dev;
    mLoop->after(
        kIdentifyDelay,
        [this, weak] {
          if (auto d = weak.lock())
            mDataHandler.sendPhysicalPeerID(d);  // only when still connected
        },
        this);
  }
  if (mDelegate) {
    mDelegate->BlueToothPeerState(state, dev);
    // The error callback gets ordinary state changes too, with an empty text.
    mDelegate->BlueToothStateRecievedError(state, {});
  }
}

void BlueTooth::SessionManagerReceiveError(int32_t, const std::shared_ptr<Device>&) {}

void BlueTooth::DataHandlerReceiveBufferCallback(const std::shared_ptr<Device>& device,
                                                 int32_t state) {
  if (!mDelegate) return;
  if (state == BTStateComplete) {
    mDelegate->BlueToothReceiveBuffer(state, device->buf, device);
  } else if (state == BTStateDelivered) {
    mDelegate->BlueToothReceiveBuffer(state, {}, device);
  }
}

void BlueTooth::DataHandlerReceiveIdentity(const std::shared_ptr<Device>& device,
                                           std::string_view command) {
  if (mDelegate) mDelegate->BlueToothPeerIdentified(command, device);
}

// The answers to text commands also arrive here, as BTStateAccepted and BTStateRejected, so the
// delegate must work out whether a refusal meant a command or a file.
void BlueTooth::DataHandlerReceiveFileCallback(const std::shared_ptr<Device>& device,
                                               int32_t state) {
  if (!mDelegate) return;
  switch (state) {
    case BTStateFileData:
      mDelegate->BlueToothReceiveFile(state, device->file_buf, device);
      break;
    case BTStateComplete:
    case BTStateFileInfo:
    case BTStateChunkAcked:
    case BTStateDelivered:
    case BTStateAccepted:
    case BTStateRejected:
      mDelegate->BlueToothReceiveFile(state, {}, device);
      break;
    default:
      break;
  }
}

}  // namespace tw
