// Events of one exchange with a peer (a command, or an outgoing file), delivered on the thread
// that started it. Every operation is optional.
#pragma once

#include <cstdint>
#include <string_view>

#include "rt/HttpConnection.h"

namespace tw {

class ITpCommunicationListener {
 public:
  virtual ~ITpCommunicationListener() = default;
  // The answer's head; a transport without statuses does not call it.
  virtual void onResponse(int32_t /*status*/, const rt::HttpConnection::Headers& /*header*/) {}
  // Bytes of this step, bytes so far, bytes in all.
  virtual void onSent(int64_t /*bytes*/, int64_t /*allSentSize*/, int64_t /*totalSize*/) {}
  // A piece of the answer's body.
  virtual void onReceive(std::string_view /*data*/) {}
  // 0 when the exchange ended, else the transport's failure code. The last event.
  virtual void onComplete(int32_t /*code*/) {}
};

}  // namespace tw
