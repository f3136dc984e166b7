// A peer session between instances of the program on one machine, also across network
// namespaces: a rendezvous folder (per user, mode 0700; inside a folder of others or one open
// to others, a private sub-folder of ours) with one sub-folder per session id. Each available
// instance listens on a UNIX stream socket there named by its session peer id and keeps a
// presence record beside it with its display name. Peers are found by watching the folder
// (inotify, and a rescan every few seconds); units travel length-prefixed on one stream per
// pair of peers, whole and in order; a stream that drops is dialled again, with a back-off.
//
// Any process of the same user may write into the folder and connect to the socket, so all of
// it happens on a thread of its own, never blocking the owning loop: connects, reads and
// queued writes are non-blocking, records are read bounded and without following links, only
// sockets that are themselves in the folder are dialled, rescans are coalesced and bounded,
// and streams, bytes held and the time to say hello are bounded. Everything the delegate and
// the data handler see is posted to the run loop given.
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
  // The largest unit carried; a peer sending a larger one is cut off.
  static constexpr size_t kMaxUnitBytes = size_t{1} << 20;
  // Streams of any state, so the rest of the process keeps its descriptors.
  static constexpr size_t kMaxStreams = 64;
  // Streams accepted that have not said hello yet; the oldest goes first when more come.
  static constexpr size_t kMaxHelloWaiting = 16;
  // A stream that has not said hello by then is closed.
  static constexpr double kHelloSeconds = 5.0;
  // Bytes waiting to go out on one stream: a peer that stops reading is cut off beyond it.
  static constexpr size_t kMaxQueuedBytes = size_t{16} << 20;
  // Bytes of frames not yet whole, all streams together; the stream holding most is cut off.
  static constexpr size_t kMaxHeldBytes = size_t{16} << 20;
  // Frames read but not yet handled on the owning loop; reading pauses beyond it.
  static constexpr size_t kMaxPostedBytes = size_t{8} << 20;
  // Peers listed at once, and entries a rescan looks at.
  static constexpr size_t kMaxPeers = 64;
  static constexpr size_t kMaxScanEntries = 1 << 16;

  // The folder the session folders go into for a rendezvous root: the root itself when it is
  // ours and closed to others (made so when missing), else a private sub-folder of ours in it.
  // Empty when neither can be had.
  static std::filesystem::path privateBase(const std::filesystem::path& root);

  struct Options {
    std::filesystem::path root;  // the rendezvous folder; the session id's folder goes inside
    std::string sessionId;
    std::string displayName;
    std::shared_ptr<rt::RunLoop> loop;  // where callbacks run
    bool enabled = true;                // false: the session fails as a radio switched off
    double rescanSeconds = 2.0;
    double helloSeconds = kHelloSeconds;
    double redialSeconds = 0.5;  // the first re-dial's delay; it doubles up to 30 s
  };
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
