// Events of the discovery receiver, called on the discovery threads (the receiver's, the one
// that watches the network), never under the table's lock.
#pragma once

#include <memory>
#include <string>

namespace tw {

class TpPeer;

class QvSsdpListener {
 public:
  virtual ~QvSsdpListener() = default;
  // An alive or an answer stored `peer`; `isNew` when its id was not in the table.
  virtual void onPeerStored(const std::shared_ptr<TpPeer>& /*peer*/, bool /*isNew*/) {}
  // A byebye, the end of its max-age or a newcomer in a full table removed `peerId`.
  virtual void onPeerRemoved(const std::string& /*peerId*/) {}
  // A search from `ip` was answered.
  virtual void onSearchAnswered(const std::string& /*ip*/) {}
  // A datagram from `source` was dropped for `reason`.
  virtual void onDatagramDropped(const std::string& /*source*/, const std::string& /*reason*/) {}
  // The receiving socket is open (`listening`) or cannot be opened (`error` says why).
  virtual void onReceiverState(bool /*listening*/, const std::string& /*error*/) {}
};

}  // namespace tw
