/*
 * Reads the file being sent chunk by chunk and counts the bytes of the one being received.
 * devicePrepareSend must succeed before chunks can be read, and the handle is closed at the end,
 * on a stop, on a new prepare or with the device.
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
  // Opening a directory for reading can succeed, so the type is checked on the open handle.
  if (::fstat(fileno(mSendFile), &st) != 0 || !S_ISREG(st.st_mode)) {
    closeSendFile();
    return 1;
  }
  sendTotalLength = st.st_size;
  return 0;
}

std::optional<std::string> Device::getNextFileBuffer() {
  std::string chunk;
  if (!appendNextFileBuffer(chunk)) return std::nullopt;
  return chunk;
}

bool Device::appendNextFileBuffer(std::string& out) {
  if (!mSendFile || sendCancelled) {
    closeSendFile();
    return false;
  }
  const size_t before = out.size();
  // Room for a full chunk is made first and cut to what was read: 300000 bytes go out as 131072,
  // 131072 and 37856, and the next call reads 0 and ends the file.
  out.resize(before + kFileChunkSize);
  const size_t n = std::fread(out.data() + before, 1, kFileChunkSize, mSendFile);
  out.resize(before + n);
  if (n == 0) {
    closeSendFile();
    return false;
  }
  curSendLength = static_cast<int64_t>(n);
  sendOffset += curSendLength;
  return true;
}

void Device::devicePrepareReceive(const std::string& name) {
  receivePath = name;
  receiveOffset = 0;
}

void Device::storeNextFileBuffer(std::string bytes) {
  // The size is taken before the move, which may leave bytes empty.
  receiveOffset += static_cast<int64_t>(bytes.size());
  file_buf = std::move(bytes);
}

}  // namespace tw
