// Where tasks find the transports that move their files: a file sender per device type and the
// canceller of incoming uploads. The transports register themselves when they start; a task
// whose transport is missing fails the file rather than waiting for ever.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "peer/task/ITpFileSender.h"
#include "peer/task/ITpReceiveCanceller.h"

namespace tw {

class TpTransports {
 public:
  static std::shared_ptr<TpTransports> shared();  // the process's table

  void setFileSender(int32_t deviceType, std::shared_ptr<ITpFileSender> sender);
  std::shared_ptr<ITpFileSender> fileSender(int32_t deviceType) const;
  // Held weakly: the listener goes when the server stops. One per device type; 1 is Wi-Fi.
  void setReceiveCanceller(std::weak_ptr<ITpReceiveCanceller> canceller, int32_t deviceType = 1);
  std::shared_ptr<ITpReceiveCanceller> receiveCanceller(int32_t deviceType = 1) const;

 private:
  mutable std::mutex mMutex;
  std::map<int32_t, std::shared_ptr<ITpFileSender>> mSenders;
  std::map<int32_t, std::weak_ptr<ITpReceiveCanceller>> mCancellers;
};

}  // namespace tw
