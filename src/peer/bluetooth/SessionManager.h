// Runs the peer session of the Bluetooth transport: connects to every peer that shows up,
// accepts every peer that connects, and keeps the device list in step with the peers' states.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "peer/bluetooth/PeerSession.h"

namespace tw {

class DataHandler;
class Device;
class DevicesManager;

// The states reported to the delegate.
enum BTPeerState : int32_t {
  BTPeerConnected = 0,
  BTPeerAvailable = 1,
  BTPeerUnavailable = 2,
  BTPeerDisconnected = 3,
};

class SessionManagerDelegate {
 public:
  virtual ~SessionManagerDelegate() = default;
  virtual void SessionManagerReceiveState(int32_t state, const std::shared_ptr<Device>& dev) = 0;
  virtual void SessionManagerReceiveError(int32_t code, const std::shared_ptr<Device>& dev) = 0;
};

class SessionManager : public PeerSession::Delegate {
 public:
  static constexpr const char* kSessionId = "korvin_uid";
  static constexpr double kDisconnectTimeout = 4.0;
  static constexpr double kConnectTimeout = 30.0;
  // Makes the platform session for a session id; nullptr when none can be made.
  using SessionFactory = std::function<std::unique_ptr<PeerSession>(const std::string& sessionId)>;

  SessionManager(DataHandler* receiveHandler, DevicesManager* devicesManager,
                 SessionFactory factory);
  ~SessionManager() override;

  void setDelegate(SessionManagerDelegate* delegate) { mDelegate = delegate; }
  void start();
  void stop();
  PeerSession* session() const { return mSession.get(); }

  void sessionPeerDidChangeState(PeerSession& session, const std::string& peer,
                                 PeerSession::PeerState state) override;
  void sessionDidReceiveConnectionRequest(PeerSession& session, const std::string& peer) override;
  void sessionConnectionWithPeerFailed(PeerSession& session, const std::string& peer,
                                       const std::string& error) override;
  void sessionDidFail(PeerSession& session, int code, const std::string& error) override;

 private:
  void report(int32_t state, const std::shared_ptr<Device>& device);

  DataHandler* const mReceiveHandler;
  DevicesManager* const mDevicesManager;
  SessionFactory mFactory;
  SessionManagerDelegate* mDelegate = nullptr;
  std::unique_ptr<PeerSession> mSession;
};

}  // namespace tw
