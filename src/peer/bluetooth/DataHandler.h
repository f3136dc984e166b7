// Speaks the four-letter command messages of the Bluetooth transport over the message session:
// sends them, dispatches received ones, answers those that need an answer, and reports each
// event to its delegate with a state code. Every sender names the device it goes to, so an
// answer always reaches the peer that asked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "peer/bluetooth/TCSession.h"

namespace tw {

class Device;
class DevicesManager;

enum BTState : int32_t {
  BTStateFileData = 11,
  BTStateComplete = 12,
  BTStateFileInfo = 13,
  BTStateChunkAcked = 21,
  BTStateDelivered = 22,
  BTStateAccepted = 24,
  BTStateRejected = 25,
};

class DataHandlerDelegate {
 public:
  virtual ~DataHandlerDelegate() = default;
  virtual void DataHandlerReceiveBufferCallback(const std::shared_ptr<Device>& device,
                                                int32_t state) = 0;
  virtual void DataHandlerReceiveFileCallback(const std::shared_ptr<Device>& device,
                                              int32_t state) = 0;
  // The device told its own peer id ("PHPE") or its name ("NAME").
  virtual void DataHandlerReceiveIdentity(const std::shared_ptr<Device>& /*device*/,
                                          std::string_view /*command*/) {}
};

class DataHandler : public TCSessionDelegate {
 public:
  enum State : int32_t { DataHandlerIdle = 0, DataHandlerReceiving = 1, DataHandlerSending = 2 };
  // The longest name a peer may give; longer ones are ignored.
  static constexpr size_t kMaxDeviceNameBytes = 59;

  explicit DataHandler(DevicesManager* devicesManager, TCSession::IdSource ids = {});

  void setDelegate(DataHandlerDelegate* delegate) { mDelegate = delegate; }
  void setPhysicalPeerID(std::string id) { mPhysicalPeerID = std::move(id); }
  void setDeviceName(std::string name) { mDeviceName = std::move(name); }
  TCSession& session() { return mTCSession; }
  int32_t currentState() const { return mCurrentState; }
  const std::shared_ptr<Device>& currentStateRelatedDevice() const { return mCurrent; }

  // Sent only when the own peer id is one: an empty id would name no device.
  bool sendPhysicalPeerID(const std::shared_ptr<Device>& device);
  void sendDeviceName(const std::shared_ptr<Device>& device);
  void sendToDevice(const std::shared_ptr<Device>& device);
  // Each is sent only when the device is connected.
  void sendCommandData(const std::shared_ptr<Device>& device, std::string_view command,
                       std::string_view value = {});
  void sendBufferData(const std::shared_ptr<Device>& device, std::string_view text);
  void sendFileInfo(const std::shared_ptr<Device>& device, std::string_view path);
  // The device's next chunk as "FILE", or "COFI" when there is none.
  void sendFileData(const std::shared_ptr<Device>& device);
  void sendAcceptFileCommand(const std::shared_ptr<Device>& device);
  void sendRejectFileCommand(const std::shared_ptr<Device>& device);

  void tcsessionRecievedData(TCSession& session, std::string&& data,
                             const std::string& peer) override;

 private:
  void receive(std::string&& message, const std::string& peer);
  void bufferEvent(const std::shared_ptr<Device>& device, int32_t state);
  void fileEvent(const std::shared_ptr<Device>& device, int32_t state);

  DevicesManager* const mDevicesManager;
  TCSession mTCSession;
  DataHandlerDelegate* mDelegate = nullptr;
  int32_t mCurrentState = DataHandlerIdle;
  std::shared_ptr<Device> mCurrent;
  std::string mPhysicalPeerID;
  std::string mDeviceName;
};

}  // namespace tw
