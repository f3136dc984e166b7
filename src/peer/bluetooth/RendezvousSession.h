// A peer session between instances of the program on one machine, also across network
// namespaces: a rendezvous folder (per user, mode 0700) with one sub-folder per session id.
// Each available instance listens on a UNIX stream socket there named by its session peer id
// and keeps a presence record beside it with its display name. Peers are found by watching the
// folder (inotify, and a rescan every few seconds); units travel length-prefixed on one stream
// per pair of peers, whole and in order. The socket is read on a thread of its own; everything
// the delegate and the data handler see is posted to the run loop given.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "peer/bluetooth/PeerSession.h"

namespace tw {

namespace rt {
class RunLoop;
}

class RendezvousSession : public PeerSession {
 public:
  struct Options {
    std::filesystem::path root;  // the rendezvous folder; the session id's folder goes inside
    std::string sessionId;
    std::string displayName;
    std::shared_ptr<rt::RunLoop> loop;  // where callbacks run
    bool enabled = true;                // false: the session fails as a radio switched off
    double rescanSeconds = 2.0;
  };
  // The largest unit carried; a peer sending a larger one is cut off.
  static constexpr size_t kMaxUnitBytes = size_t{1} << 20;

  // $XDG_RUNTIME_DIR/tarnwick-rendezvous, else tarnwick-rendezvous-<uid> in the temporary folder.
  static std::filesystem::path defaultRoot();
  // Options from the settings `bluetooth.rendezvous` and `bluetooth.enabled`.
  static Options optionsFromSettings(std::string sessionId, std::string displayName,
                                     std::shared_ptr<rt::RunLoop> loop);

  explicit RendezvousSession(Options options);
  ~RendezvousSession() override;

  const std::string& peerID() const override;
  std::string displayNameForPeer(const std::string& peer) const override;
  void setDelegate(Delegate* delegate) override;
  void setDataReceiveHandler(DataReceiveHandler handler) override;
  void setDisconnectTimeout(double seconds) override;
  void setAvailable(bool available) override;
  void connectToPeer(const std::string& peer, double timeoutSeconds) override;
  void acceptConnectionFromPeer(const std::string& peer) override;
  void disconnectFromAllPeers() override;
  bool sendData(std::string_view unit, const std::vector<std::string>& peers) override;

 private:
  class Impl;
  std::shared_ptr<Impl> mImpl;
};

}  // namespace tw
