/*
 * Keeps one peer's transfer state and reads its outgoing file piece by piece: devicePrepareSend
 * opens the file and resets the counters, then getNextFileBuffer is called until it returns
 * nothing. Incoming bytes are only counted and held here, not written to disk.
 */
#include "peer/bluetooth/Device.h"

#include <sys/stat.h>

namespace tw {

Device::Device(PeerSession* s, std::string id) : session(s), peerID(std::move(id)) {}

Device::~Device() { closeSendFile(); }

void Device::closeSendFile() {
  if (mSendFile) std::fclose(mSendFile);
  mSendFile = nullptr;
}

int Device::devicePrepareSend(const std::string& path) {
  closeSendFile();
  sendPath = path;
  sendOffset = 0;
  curSendLength = 0;
  sendTotalLength = 0;
  sendCancelled = false;
  struct stat st {};
  mSendFile = std::fopen(path.c_str(), "rb");
  if (!mSendFile) return 1;
  // Opening can succeed on a directory, so only a regular file is accepted.
  if (::fstat(fileno(mSendFile), &st) != 0 || !S_ISREG(st.st_mode)) {
    closeSendFile();
    return 1;
  }
  sendTotalLength = st.st_size;
  return 0;
}

std::optional<std::string> Device::getNextFileBuffer() {
  if (!mSendFile || sendCancelled) {
    closeSendFile();
    return std::nullopt;
  }
  std::string chunk(kFileChunkSize, '\0');
  const size_t n = std::fread(chunk.data(), 1, chunk.size(), mSendFile);
  // A file of 300000 bytes gives chunks of 131072, 131072 and 37856 bytes; the fourth call lands
  // here.
  if (n == 0) {
    closeSendFile();
    return std::nullopt;
  }
  chunk.resize(n);
  curSendLength = static_cast<int64_t>(n);
  sendOffset += curSendLength;
  return chunk;
}

void Device::devicePrepareReceive(const std::string& name) {
  receivePath = name;
  receiveOffset = 0;
}

void Device::storeNextFileBuffer(std::string bytes) {
  receiveOffset += static_cast<int64_t>(bytes.size());
  file_buf = std::move(bytes);
}

}  // namespace tw
