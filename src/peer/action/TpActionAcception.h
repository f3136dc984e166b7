// The answer to one send request of a peer. The request's worker waits on it while the user is
// asked on the main thread; the answer, given once, makes the receive and download files,
// writes 200 or 400 on the request's channel and releases exactly that worker.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "peer/action/ITpResponseConnection.h"

namespace tw {

class ITpConnection;
class TpActionExecutor;
class TpDevice;
class TpSendFileGroup;

class TpActionAcception : public ITpResponseConnection {
 public:
  explicit TpActionAcception(std::shared_ptr<ITpConnection> connection);  // initWithConnection
  ~TpActionAcception() override;  // refuses a request nobody answered
  TpActionAcception(const TpActionAcception&) = delete;
  TpActionAcception& operator=(const TpActionAcception&) = delete;

  void setFileGroup(std::shared_ptr<TpSendFileGroup> group);
  const std::shared_ptr<TpSendFileGroup>& fileGroup() const { return mFileGroup; }
  void setDevice(std::shared_ptr<TpDevice> device);
  const std::shared_ptr<TpDevice>& device() const { return mDevice; }
  void setExecutor(std::weak_ptr<TpActionExecutor> executor);
  // The address the request came from, which the prompt shows beside the sender's own claims;
  // empty for a channel without addresses.
  std::string senderAddress() const;

  // On the main thread. Accepting puts the batch into the sender's task (200, or 400 when no
  // item could be accepted); refusing answers 400. Only the first answer counts. True when
  // this call took the batch (answered 200).
  bool responseToConnectionWithChoise(bool accept) override;
  // Any thread: refuses unless answered. True when this call gave the answer.
  bool refuse();
  // How long the worker waits for an answer someone has begun to give (real seconds). Giving
  // it is quick; a main thread held up elsewhere must not hold the worker for ever.
  static constexpr double kClaimedAnswerWaitSeconds = 10.0;

  // The waiting worker: returns once the answer is written, or refuses when none has begun
  // within `limitSeconds`, or when one begun is not out within `claimedLimitSeconds` (the
  // first answer on the channel is the one that counts, so the late one then writes nothing).
  // True when answered by someone else.
  bool waitForAnswer(double limitSeconds, double claimedLimitSeconds = kClaimedAnswerWaitSeconds);
  bool isAnswered() const;

 private:
  enum class State { kOpen, kAnswering, kAnswered };
  bool claim();
  void answer(int32_t code);

  const std::shared_ptr<ITpConnection> connection;
  std::shared_ptr<TpSendFileGroup> mFileGroup;
  std::shared_ptr<TpDevice> mDevice;
  std::weak_ptr<TpActionExecutor> mExecutor;

  mutable std::mutex mMutex;
  std::condition_variable mAnswered;
  State mState = State::kOpen;
};

}  // namespace tw
