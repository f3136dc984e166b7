/*
 * Takes a platform session from the factory and turns its callbacks into device list changes,
 * message session clean-up and reports to the delegate. start() wires the session to the message
 * layer before making it available; stop() undoes this in an order that keeps the list and the
 * session usable until the last step needing them. In between, peer states drive the rest: a new
 * peer is added and dialled, and a lost one has its half-done messages dropped.
 */
#include "peer/bluetooth/SessionManager.h"

#include "peer/bluetooth/DataHandler.h"
#include "peer/bluetooth/Device.h"
#include "peer/bluetooth/DevicesManager.h"
#include "peer/bluetooth/TCSession.h"
#include "rt/Log.h"

namespace tw {

SessionManager::SessionManager(DataHandler* receiveHandler, DevicesManager* devicesManager,
                               SessionFactory factory)
    : mReceiveHandler(receiveHandler),
      mDevicesManager(devicesManager),
      mFactory(std::move(factory)) {}

SessionManager::~SessionManager() { stop(); }

void SessionManager::start() {
  // A second start is a restart: the running session is torn down first, even when the factory
  // then yields none.
  if (mSession) stop();
  if (!mFactory) return;
  mSession = mFactory(kSessionId);
  if (!mSession) return;
  // The message layer and the delegate are attached before setAvailable, so that nothing a peer
  // sends or does on seeing us goes unheard.
  mReceiveHandler->session().setSession(mSession.get());
  mSession->setDelegate(this);
  mSession->setDisconnectTimeout(kDisconnectTimeout);
  mSession->setAvailable(true);
}

void SessionManager::stop() {
  if (!mSession) return;
  mSession->setAvailable(false);
  // Cleared before disconnecting, so the disconnects do not come back here as state changes while
  // the device list is being taken down.
  mSession->setDelegate(nullptr);
  mSession->disconnectFromAllPeers();
  // Must come before the reset below: setSession still calls the old session to clear its data
  // handler.
  mReceiveHandler->session().setSession(nullptr);
  // The list is what names the peers to drop, so it is emptied after this loop.
  for (const auto& d : mDevicesManager->sortedDevices())
    mReceiveHandler->session().dropPeer(d->peerID);
  mSession.reset();
  mDevicesManager->cleanDevice();
}

void SessionManager::report(int32_t state, const std::shared_ptr<Device>& device) {
  if (mDelegate) mDelegate->SessionManagerReceiveState(state, device);
}

void SessionManager::sessionPeerDidChangeState(PeerSession& session, const std::string& peer,
                                               PeerSession::PeerState state) {
  auto d = mDevicesManager->deviceWithID(peer);
  switch (state) {
    case PeerSession::kPeerStateAvailable:
    case PeerSession::kPeerStateConnecting:
      rt::logLine("state GKPeerStateAvailable");
      // A peer already listed is not dialled again, just reported again; Available followed by
      // Connecting thus makes one connect call.
      if (!d) {
        d = std::make_shared<Device>(&session, peer);
        if (!mDevicesManager->addDevice(d)) {
          rt::logLine("bluetooth: the device list is full");
          break;
        }
        session.connectToPeer(peer, kConnectTimeout);
      }
      report(BTPeerAvailable, d);
      break;
    case PeerSession::kPeerStateUnavailable:
      rt::logLine("state GKPeerStateUnavailable");
      if (d) mDevicesManager->removeDevice(d);
      mReceiveHandler->session().dropPeer(peer);
      // The device is null when the peer was never listed, as after a full list, so the delegate
      // has to cope with null here and on a disconnect.
      report(BTPeerUnavailable, d);
      break;
    case PeerSession::kPeerStateConnected:
      rt::logLine("state GKPeerStateConnected");
      if (!d) {
        d = std::make_shared<Device>(&session, peer);
        if (!mDevicesManager->addDevice(d)) {
          // No room for it: its messages are dropped as an unknown sender's.
          rt::logLine("bluetooth: the device list is full");
          break;
        }
      }
      d->state = 1;
      report(BTPeerConnected, d);
      break;
    case PeerSession::kPeerStateDisconnected:
      rt::logLine("state GKPeerStateDisconnected");
      // A disconnected device stays in the list, unlike an unavailable one.
      if (d) d->state = 0;
      mReceiveHandler->session().dropPeer(peer);
      report(BTPeerDisconnected, d);
      break;
  }
}

void SessionManager::sessionDidReceiveConnectionRequest(PeerSession& session,
                                                        const std::string& peer) {
  rt::logLine("didReceiveConnectionRequestFromPeer");
  session.acceptConnectionFromPeer(peer);
}

void SessionManager::sessionConnectionWithPeerFailed(PeerSession&, const std::string&,
                                                     const std::string& error) {
  rt::logf("connectionWithPeerFailed %s", error.c_str());
}

void SessionManager::sessionDidFail(PeerSession&, int code, const std::string& error) {
  rt::logf("didFailWithError %d %s", code, error.c_str());
  if (code == PeerSession::kErrorSwitchedOff) rt::logLine("bluetooth not open");
}

}  // namespace tw
