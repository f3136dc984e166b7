// One peer of the Bluetooth session: its session peer id, its own peer id and name once it has
// told them, its connection state, and the file it is being sent or is sending. Sizes and
// offsets are 64-bit so that nothing wraps at 2 GiB.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace tw {

class PeerSession;

class Device {
 public:
  static constexpr size_t kFileChunkSize = 131072;

  Device(PeerSession* session, std::string peerID);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  bool operator==(const Device& other) const { return peerID == other.peerID; }

  // Opens the file to send: 1 when it cannot be opened (then no chunk follows), else 0.
  int devicePrepareSend(const std::string& path);
  // The next chunk of up to 128 KiB, or nothing at the end (the file is then closed).
  std::optional<std::string> getNextFileBuffer();
  // The same chunk appended to `out` (a command put in front of it costs no copy of the chunk);
  // false, `out` unchanged, at the end.
  bool appendNextFileBuffer(std::string& out);
  void closeSendFile();
  void devicePrepareReceive(const std::string& name);
  void storeNextFileBuffer(std::string bytes);
  void storeBuffer(std::string text) { buf = std::move(text); }

  PeerSession* const session;
  const std::string peerID;
  std::optional<std::string> PhysicalPeerID;
  std::optional<std::string> deviceName;
  uint8_t state = 0;
  std::string buf;
  std::string file_buf;
  std::string sendPath;
  int64_t sendTotalLength = 0;
  int64_t sendOffset = 0;
  int64_t curSendLength = 0;
  std::string receivePath;
  int64_t receiveOffset = 0;
  uint32_t receiveFinished = 1;
  // Set by a stop of the file being sent: the next chunk is not read and the file ends at once.
  bool sendCancelled = false;
  // Set when this side stopped (or refused) the file coming from the device: its stop was the
  // answer to the file's outstanding message, so the file's remaining messages get none.
  bool receiveStopped = false;
  // Own peer ids sent to the device and names heard back: each "PHPE" gets one "NAME", so a
  // name heard after a given "PHPE" shows that everything sent before it has been answered.
  uint64_t namesAsked = 0;
  uint64_t namesHeard = 0;

 private:
  std::FILE* mSendFile = nullptr;
};

}  // namespace tw
