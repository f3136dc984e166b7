// The device registry: switches the transports on and off by a type mask, merges their
// tables into one list, hands out the own device, and asks each newly seen peer for its card
// once while it stays listed, so that its avatar lands in the avatar folder. Which cards
// failed is told to Wi-Fi discovery, whose full table makes room from those peers first.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peer/model/TpDeviceContext.h"
#include "peer/model/TpIconStatus.h"
#include "peer/model/TpPeer.h"

namespace tw {

class TpFileManager;

class TpSpider {
 public:
  enum SpiderType : uint32_t { SpiderTypeWifi = 1, SpiderTypeBluetooth = 2 };
  // The mask with Bluetooth on beside Wi-Fi, as the transfer screens' Bluetooth switch sets it.
  static constexpr uint32_t kWifiAndBlueTooth = SpiderTypeWifi | SpiderTypeBluetooth;

  // Gives the transport of a factory number (TpDeviceContext::getContextByType by default).
  using ContextProvider = std::function<std::shared_ptr<TpDeviceContext>(unsigned)>;
  // Starts a device-information request for a peer; its outcome comes back through
  // onGetDeviceInfoAction, with the peer's id as user data. Set by the outgoing actions once
  // they exist.
  using DeviceInfoRequester = std::function<void(const std::shared_ptr<TpPeer>&)>;

  static std::shared_ptr<TpSpider> defaultSpider();
  explicit TpSpider(ContextProvider contexts = TpDeviceContext::getContextByType);

  // Nothing while running; else starts the transports of the mask and rebuilds the list.
  void startDiscover();
  // Nothing while stopped; else stops the transports of the mask and empties the list.
  void stopDiscover();
  bool isRunning() const;
  uint32_t getSpiderType() const;
  // While running, starts or stops only the transport whose bit changed.
  void setSpiderType(uint32_t mask);
  // Every network-status reading: starts discovery when stopped (a running one is left as
  // it is) and lets the transports retry what the network kept them from.
  void networkStatusChanged();
  // The own nick name or avatar changed: the running transports announce the new card.
  void ownCardChanged();
  // The own avatar changed. Announcements carry no sign of an avatar, so peers would keep the
  // old one until they meet this device anew; instead each listed peer is asked for its card
  // once now, and that request carries the own card with the new avatar, which the peer keeps.
  void ownAvatarChanged();

  // The merged list, rebuilt now, ordered by peer id.
  std::vector<std::shared_ptr<TpPeer>> getDeviceList();
  // The own device with its avatar path, or nullptr when no transport has one.
  std::shared_ptr<TpPeer> getMyDevice();

  void setDeviceInfoRequester(DeviceInfoRequester requester);
  // `userData`, when a string, is the id of the asked peer; the card failed unless `code` is 0
  // and `device` is that peer. The Wi-Fi transport is told either way.
  void onGetDeviceInfoAction(int32_t code, const std::shared_ptr<TpDevice>& device,
                             const std::any& userData = {});
  std::optional<TpIconStatus> iconStatus(const std::string& peerId) const;

  void setDeviceName(const std::string& name);
  void setOsVersion(const std::string& os, const std::string& ui);

 private:
  std::shared_ptr<TpDeviceContext> context(uint32_t bit) const;
  void refreshDeviceList();
  void loadIconIfNeccessary(const std::shared_ptr<TpPeer>& peer,
                            std::vector<std::shared_ptr<TpPeer>>* toAsk);

  const ContextProvider contexts_;
  mutable std::mutex stateMutex_;  // the texts, the running flag, the mask, the requester
  std::string mDeviceName;
  std::string mOsVersion;
  std::string mUiVersion;
  bool mSpiderStatus = false;
  uint32_t mType = SpiderTypeWifi;
  DeviceInfoRequester requester_;

  mutable std::mutex peersMutex_;  // mPeers and mTempPeers
  TpPeerTable mTempPeers;
  TpPeerTable mPeers;

  mutable std::mutex iconMutex_;
  std::map<std::string, TpIconStatus> mIconTable;
  // The name and address each peer had when its card was asked for: a peer that renames
  // itself may have a new avatar too, and one that moved is asked where it is now, so either
  // change asks for its card again.
  struct AskedAs {
    std::optional<std::string> name;
    std::optional<std::string> ip;
    bool operator==(const AskedAs&) const = default;
  };
  std::map<std::string, AskedAs> mAskedAs;
};

}  // namespace tw
