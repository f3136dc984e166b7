// The Bluetooth stack: builds the device list, the command layer and the session manager, and
// turns their events into calls on its delegate (the transport interface).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "peer/bluetooth/DataHandler.h"
#include "peer/bluetooth/DevicesManager.h"
#include "peer/bluetooth/SessionManager.h"

namespace tw {

namespace rt {
class RunLoop;
}

class Device;

class BlueToothDelegate {
 public:
  virtual ~BlueToothDelegate() = default;
  virtual void BlueToothReceiveBuffer(int32_t state, std::string_view data,
                                      const std::shared_ptr<Device>& device) = 0;
  virtual void BlueToothReceiveFile(int32_t state, std::string_view data,
                                    const std::shared_ptr<Device>& device) = 0;
  virtual void BlueToothStateRecievedError(int32_t /*state*/, const std::string& /*error*/) {}
  // A peer's state changed (BTPeerState), with its device when it has one.
  virtual void BlueToothPeerState(int32_t /*state*/, const std::shared_ptr<Device>& /*device*/) {}
  // The device told its own peer id ("PHPE") or its name ("NAME").
  virtual void BlueToothPeerIdentified(std::string_view /*command*/,
                                       const std::shared_ptr<Device>& /*device*/) {}
};

class BlueTooth : public SessionManagerDelegate, public DataHandlerDelegate {
 public:
  // After a connection, this long before the own peer id goes to the new peer.
  static constexpr double kIdentifyDelay = 3.0;

  BlueTooth(const std::string& physicalPeerID, const std::string& deviceName,
            SessionManager::SessionFactory factory, std::shared_ptr<rt::RunLoop> loop,
            TCSession::IdSource ids = {});
  ~BlueTooth() override;

  void setDelegate(BlueToothDelegate* delegate) { mDelegate = delegate; }
  void discoverStart() { mSessionManager.start(); }
  void discoverStop() { mSessionManager.stop(); }
  int sendBuffer(const std::string& text, const std::shared_ptr<Device>& device);
  // Opens the file at `path` and announces it under `announced` (the path itself when empty).
  int sendFilePath(const std::string& path, const std::shared_ptr<Device>& device,
                   const std::string& announced = {});
  int sendNextFileBuffer(const std::shared_ptr<Device>& device);
  void sendAcceptFileCommand(const std::shared_ptr<Device>& device);
  void sendRejectFileCommand(const std::shared_ptr<Device>& device);
  bool sendPhysicalPeerID(const std::shared_ptr<Device>& device);
  std::vector<std::shared_ptr<Device>> getDevicesInfo() const;

  DataHandler& dataHandler() { return mDataHandler; }
  SessionManager& sessionManager() { return mSessionManager; }

  void SessionManagerReceiveState(int32_t state, const std::shared_ptr<Device>& dev) override;
  void SessionManagerReceiveError(int32_t code, const std::shared_ptr<Device>& dev) override;
  void DataHandlerReceiveBufferCallback(const std::shared_ptr<Device>& device,
                                        int32_t state) override;
  void DataHandlerReceiveFileCallback(const std::shared_ptr<Device>& device,
                                      int32_t state) override;
  void DataHandlerReceiveIdentity(const std::shared_ptr<Device>& device,
                                  std::string_view command) override;

 private:
  DevicesManager mDevicesManager;
  DataHandler mDataHandler;
  SessionManager mSessionManager;
  std::shared_ptr<rt::RunLoop> mLoop;
  BlueToothDelegate* mDelegate = nullptr;
};

}  // namespace tw
