// Carries messages of any length over a peer session: the sender announces the length, the
// receiver answers ready ("ok  "), and the sender then sends the message in blocks of at most
// 512 bytes, which the receiver puts back together and delivers whole. Main thread only.
//
// Input from peers is bounded: an announce above kMaxMessageLength is refused as not handled,
// each peer has at most kMaxMessagesPerPeer messages in progress, a block counts only for the
// message of the same id from the same peer, and dropPeer() forgets a peer's messages. A
// message takes memory as its blocks arrive, and all messages in progress together hold at
// most kMaxHeldBytes: a block beyond it drops its message, refused as not handled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "peer/bluetooth/TCFile.h"

namespace tw {

class PeerSession;
class TCSession;

class TCSessionDelegate {
 public:
  virtual ~TCSessionDelegate() = default;
  virtual void tcsessionRecievedData(TCSession& /*session*/, std::string&& /*data*/,
                                     const std::string& /*peer*/) {}
  virtual void tcsessionCouldNotHandleDataFromPeer(TCSession& /*session*/,
                                                   const std::string& /*peer*/) {}
  virtual void tcsessionFinishedSendingData(TCSession& /*session*/) {}
  virtual void tcsessionStartGettingDataFromPeer(TCSession& /*session*/,
                                                 const std::string& /*peer*/) {}
};

class TCSession {
 public:
  // The largest message the engine sends: a command document up to the command limit (4 MiB)
  // or a 128 KiB file chunk with its command, whichever is larger.
  static constexpr uint64_t kMaxMessageLength = (uint64_t{4} << 20) + 4;
  static constexpr size_t kMaxMessagesPerPeer = 4;
  // Outgoing messages waiting for their ready answer, per peer; the oldest goes first.
  static constexpr size_t kMaxWaitingPerPeer = 16;
  static constexpr size_t kMaxHeldBytes = size_t{32} << 20;

  using IdSource = std::function<uint32_t()>;
  explicit TCSession(IdSource ids = {});

  void setDelegate(TCSessionDelegate* delegate) { mDelegate = delegate; }
  // Keeps the session (not owned) and becomes its data receive handler.
  void setSession(PeerSession* session);
  PeerSession* session() const { return mSession; }

  void sendData(std::string data, const std::string& peer);
  void receiveData(std::string_view unit, const std::string& peer);
  // Forgets every message to or from the peer (it disconnected or went away).
  void dropPeer(const std::string& peer);

  size_t incomingCount() const { return mFiles.size(); }
  size_t waitingCount() const { return mRequests.size(); }
  size_t heldBytes() const { return mHeld; }

 private:
  struct Request {
    uint32_t uid;
    std::string peer;
    std::string data;
  };

  void onReady(uint32_t id, const std::string& peer);
  void onAnnounce(uint32_t id, std::string_view payload, const std::string& peer);
  void onBlock(uint32_t id, uint32_t address, std::string_view payload, const std::string& peer);
  void send(std::string_view unit, const std::string& peer);

  IdSource mIds;
  PeerSession* mSession = nullptr;
  TCSessionDelegate* mDelegate = nullptr;
  std::deque<std::unique_ptr<TCFile>> mFiles;
  std::deque<Request> mRequests;
  std::string mUnit;             // one block's encoding, reused for every block
  std::vector<std::string> mTo;  // the one peer a unit goes to, reused for every unit
  size_t mHeld = 0;              // bytes of the messages in progress
};

}  // namespace tw
