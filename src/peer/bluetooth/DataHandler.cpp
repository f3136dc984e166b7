/*
 * Sends and receives messages made of four command letters followed directly by a value. Outgoing
 * calls put the two together and hand them to the session, which this object also serves as
 * delegate. An incoming message is matched to a listed device, its value is stored in that device,
 * the delegate is told, and an answer goes back where the command needs one. That order matters,
 * because the delegate finds the data in the device during the call.
 */
#include "peer/bluetooth/DataHandler.h"

#include "peer/bluetooth/Device.h"
#include "peer/bluetooth/DevicesManager.h"
#include "peer/model/TpPeer.h"
#include "rt/Log.h"

namespace tw {

DataHandler::DataHandler(DevicesManager* devicesManager, TCSession::IdSource ids)
    : mDevicesManager(devicesManager), mTCSession(std::move(ids)) {
  mTCSession.setDelegate(this);
}

void DataHandler::sendCommandData(const std::shared_ptr<Device>& device, std::string_view command,
                                  std::string_view value) {
  // A device that is null or not in state 1 gets nothing, and the caller is not told.
  if (!device || device->state != 1) return;
  std::string message;
  message.reserve(command.size() + value.size());
  message.append(command).append(value);
  mTCSession.sendData(std::move(message), device->peerID);
}

bool DataHandler::sendPhysicalPeerID(const std::shared_ptr<Device>& device) {
  if (!TpPeer::isSystemPeerId(mPhysicalPeerID) || !device || device->state != 1) return false;
  // Counted after the same checks sendCommandData makes, so namesAsked rises only when a "PHPE" is
  // really handed to the session.
  ++device->namesAsked;
  sendCommandData(device, "PHPE", mPhysicalPeerID);
  return true;
}

void DataHandler::sendDeviceName(const std::shared_ptr<Device>& device) {
  sendCommandData(device, "NAME", mDeviceName);
}

// Sends nothing itself. The sending mark stays through other incoming messages until a "COFI" or
// "SUFI" from a listed device sets the state back to idle.
void DataHandler::sendToDevice(const std::shared_ptr<Device>& device) {
  mCurrentState = DataHandlerSending;
  mCurrent = device;
}

void DataHandler::sendBufferData(const std::shared_ptr<Device>& device, std::string_view text) {
  sendCommandData(device, "BUFF", text);
}

void DataHandler::sendFileInfo(const std::shared_ptr<Device>& device, std::string_view path) {
  sendCommandData(device, "FIPA", path);
}

void DataHandler::sendFileData(const std::shared_ptr<Device>& device) {
  if (!device) return;
  // The chunk is read behind its command, so the message is not put together from a copy.
  std::string message = "FILE";
  // On false the message still holds just "FILE" and is dropped in favour of "COFI". A full chunk
  // makes a message of 4 + 131072 = 131076 bytes.
  if (!device->appendNextFileBuffer(message)) {
    sendCommandData(device, "COFI");
  } else if (device->state == 1) {
    mTCSession.sendData(std::move(message), device->peerID);
  }
}

void DataHandler::sendAcceptFileCommand(const std::shared_ptr<Device>& device) {
  sendCommandData(device, "ACFI");
}

void DataHandler::sendRejectFileCommand(const std::shared_ptr<Device>& device) {
  sendCommandData(device, "REFI");
}

void DataHandler::tcsessionRecievedData(TCSession&, std::string&& data, const std::string& peer) {
  rt::logDetail("receive callback");
  receive(std::move(data), peer);
}

void DataHandler::bufferEvent(const std::shared_ptr<Device>& device, int32_t state) {
  if (mDelegate) mDelegate->DataHandlerReceiveBufferCallback(device, state);
}

void DataHandler::fileEvent(const std::shared_ptr<Device>& device, int32_t state) {
  if (mDelegate) mDelegate->DataHandlerReceiveFileCallback(device, state);
}

void DataHandler::receive(std::string&& message, const std::string& peer) {
  auto device = mDevicesManager->deviceWithID(peer);
  // A message of exactly four bytes passes and has an empty value, as the plain answers do.
  if (!device || message.size() < 4) return;
  if (mCurrentState == DataHandlerIdle) mCurrentState = DataHandlerReceiving;
  mCurrent = device;
  const std::string command = message.substr(0, 4);
  rt::logDetailf("receive command %s", command.c_str());
  // Values of up to a file chunk: taking them out of the message is one copy of at most 128 KiB.
  auto value = [&message] { return message.substr(4); };
  if (command == "PHPE") {
    const std::string id = value();
    if (!TpPeer::isSystemPeerId(id)) return;
    if (id == mPhysicalPeerID) {
      // Its commands and files would be taken as this device's own.
      rt::logf(
          "bluetooth: a peer has this instance's own peer id %s; two instances need "
          "different hardware addresses (peer.interface)",
          id.c_str());
    } else if (auto holder = mDevicesManager->deviceWithPhysicalPeerID(id);
               holder && holder != device) {
      // The id belongs to the session that told it first, for as long as that one is listed.
      rt::logf("bluetooth: peer id %s is already held by another session", id.c_str());
    } else {
      device->PhysicalPeerID = id;
    }
    // The name goes back even when the id was not taken over, since the other side counts one name
    // for each id it sent.
    sendDeviceName(device);
    if (mDelegate) mDelegate->DataHandlerReceiveIdentity(device, command);
  } else if (command == "NAME") {
    // Counted before the length check: a name of 60 bytes leaves the old one in place but still
    // counts as the answer.
    ++device->namesHeard;
    if (message.size() - 4 <= kMaxDeviceNameBytes) device->deviceName = value();
    if (mDelegate) mDelegate->DataHandlerReceiveIdentity(device, command);
  } else if (command == "BUFF") {
    device->storeBuffer(value());
    bufferEvent(device, BTStateComplete);
    sendCommandData(device, "SUBF");
  } else if (command == "SUBF") {
    bufferEvent(device, BTStateDelivered);
  } else if (command == "FIPA") {
    const std::string path = value();
    const auto slash = path.rfind('/');
    // Cleared for each new file; otherwise the chunks of a file announced after a stopped one
    // would be dropped as well.
    device->receiveStopped = false;
    // Only the last path component is kept, so "docs/a.txt" is received as "a.txt" and a value
    // without a slash is taken whole.
    device->devicePrepareReceive(slash == std::string::npos ? path : path.substr(slash + 1));
    fileEvent(device, BTStateFileInfo);
  } else if (command == "FILE") {
    // A stopped file's stop was its answer: the rest of it gets none.
    if (device->receiveStopped) return;
    message.erase(0, 4);
    device->storeNextFileBuffer(std::move(message));
    fileEvent(device, BTStateFileData);
    // The chunk is in file_buf only while the file event runs, so the delegate has to use or copy
    // it there.
    device->file_buf.clear();
    // Tested again because the delegate may have stopped the file during the event; "FIED" would
    // then be a second answer to the same chunk.
    if (!device->receiveStopped) sendCommandData(device, "FIED");
  } else if (command == "FIED") {
    fileEvent(device, BTStateChunkAcked);
  } else if (command == "COFI") {
    mCurrentState = DataHandlerIdle;
    // The end of a stopped file uses up the mark: no event and no "SUFI" follow, and the next file
    // starts unmarked.
    if (device->receiveStopped) {
      device->receiveStopped = false;
      return;
    }
    fileEvent(device, BTStateComplete);
    sendCommandData(device, "SUFI");
  } else if (command == "SUFI") {
    mCurrentState = DataHandlerIdle;
    device->receiveFinished = 1;
    fileEvent(device, BTStateDelivered);
  } else if (command == "ACFI") {
    fileEvent(device, BTStateAccepted);
  } else if (command == "REFI") {
    fileEvent(device, BTStateRejected);
  }
}

}  // namespace tw
