/*
 * Serves reads from a list of strings through a cursor of piece and offset, and gathers writes in
 * one string. One mutex guards the cursor, the text and the flags, so a test can look at the
 * result while another thread drives the connection. No call waits for input, so time-outs are
 * ignored.
 */
#include "peer/http/MemoryHttpTransport.h"

#include <algorithm>
#include <cstring>

namespace tw {

MemoryHttpTransport::MemoryHttpTransport(std::vector<std::string> pieces)
    : pieces_(std::move(pieces)) {}

int64_t MemoryHttpTransport::read(char* buffer, size_t capacity, double) {
  std::lock_guard lock(mutex_);
  if (receiveShut_ || closed_) return 0;
  // Steps over used-up and empty pieces, since a 0 would read as the end of the stream. Pieces
  // "ab", "" and "c" give 2, 1 and then 0.
  while (piece_ < pieces_.size() && offset_ >= pieces_[piece_].size()) {
    ++piece_;
    offset_ = 0;
  }
  if (piece_ >= pieces_.size()) return 0;
  const std::string& p = pieces_[piece_];
  size_t n = std::min(capacity, p.size() - offset_);
  std::memcpy(buffer, p.data() + offset_, n);
  offset_ += n;
  return static_cast<int64_t>(n);
}

bool MemoryHttpTransport::writeAll(const char* data, size_t length) {
  std::lock_guard lock(mutex_);
  if (sendShut_ || closed_) return false;
  written_.append(data, length);
  return true;
}

void MemoryHttpTransport::shutdownSend() {
  std::lock_guard lock(mutex_);
  sendShut_ = true;
}

void MemoryHttpTransport::drain() {}

void MemoryHttpTransport::shutdownReceive() {
  std::lock_guard lock(mutex_);
  receiveShut_ = true;
}

void MemoryHttpTransport::linger(double) {}

void MemoryHttpTransport::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

std::string MemoryHttpTransport::written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

bool MemoryHttpTransport::sendShut() const {
  std::lock_guard lock(mutex_);
  return sendShut_;
}

bool MemoryHttpTransport::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace tw
