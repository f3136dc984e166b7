// One outgoing file's transfer in progress, as its transport started it.
#pragma once

namespace tw {

class ITpFileTransfer {
 public:
  virtual ~ITpFileTransfer() = default;
  // No event reaches the listener once this returns. A transport that cannot interrupt a send
  // only stops reporting it. May be called from inside one of the transfer's own events, and
  // after the transfer has ended.
  virtual void cancel() = 0;
};

}  // namespace tw
