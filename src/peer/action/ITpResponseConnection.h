// The answer to a peer's send request, given once by whoever asked the user.
#pragma once

namespace tw {

class ITpResponseConnection {
 public:
  virtual ~ITpResponseConnection() = default;
  // True accepts the batch, false refuses it. Later calls do nothing. Answers whether the
  // batch was taken: an accept that took at least one file; not a refusal, not an accept
  // the engine had to turn into one (no file could be taken), not a later call.
  virtual bool responseToConnectionWithChoise(bool accept) = 0;
};

}  // namespace tw
