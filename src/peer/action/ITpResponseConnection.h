// The answer to a peer's send request, given once by whoever asked the user.
#pragma once

namespace tw {

class ITpResponseConnection {
 public:
  virtual ~ITpResponseConnection() = default;
  // True accepts the batch, false refuses it. Later calls do nothing.
  virtual bool responseToConnectionWithChoise(bool accept) = 0;
};

}  // namespace tw
