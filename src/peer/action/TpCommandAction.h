// An action carried by one XML command: the device-information exchange, the announcement of
// local files and the offer of drive files. It turns the peer's answer into the states of the
// batch's files and fails a batch that gets no answer in 20 s.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "peer/action/TpAction.h"

namespace tw {

namespace rt {
class Timer;
}  // namespace rt

class ITpCommunication;
class TpFile;

class TpCommandAction : public TpAction {
 public:
  static constexpr double kReplyTimeoutSeconds = 20.0;
  static constexpr const char* kCommandPath = "/qv_server_info?cmd";
  static constexpr size_t kReplyCapacity = 128;
  // A card answer is a small document: more than the server takes as a command is not kept.
  static constexpr size_t kMaxReplyBytes = size_t{4} << 20;

  explicit TpCommandAction(int32_t type) : TpAction(type) {}
  ~TpCommandAction() override;

  void doAction() override;
  void cancelAction() override;

  void onResponse(int32_t status, const rt::HttpConnection::Headers& header) override;
  void onReceive(std::string_view data) override;
  void onComplete(int32_t code) override;

  // Fails the files of the batch still awaiting the answer.
  void checkWaitReplyTimeout();
  std::vector<std::shared_ptr<TpFile>> mWaitForReplyFileList() const;

 private:
  void askDeviceInfo();
  void announce(bool share);
  bool send(const std::string& xml);
  // Moves every file that still waits on the answer (or timed out waiting for it) to `status`,
  // or fails it with `error`; files the user stopped stay stopped.
  void settleBatch(uint32_t status, int32_t error);

  std::shared_ptr<ITpCommunication> mExecutor;
  std::string mData;
  std::vector<std::shared_ptr<TpFile>> mWaitForReplyFileList_;
  int32_t mAnswerStatus = 0;  // 0 until the answer's head arrives
  bool mReported = false;
  bool mReplyTooLong = false;            // the answer outgrew kMaxReplyBytes and was dropped
  std::weak_ptr<rt::Timer> mReplyCheck;  // the loop holds it, and it holds the action
};

}  // namespace tw
