// The one transfer task of a peer: its device, every file to and from it in the order added,
// and the queue that sends outgoing files one at a time. Any thread may look files up and add
// them (each use of the list holds its lock); starting files, transport events and the
// watchdog run on the thread whose loop the task was made on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "peer/task/ITpCommunicationListener.h"
#include "rt/NotificationCenter.h"

namespace tw {

namespace rt {
class RunLoop;
class Timer;
}  // namespace rt

class ITpFileSender;
class ITpFileTransfer;
class TpDevice;
class TpFile;
class TpTransports;

class TpTaskInfo : public ITpCommunicationListener,
                   public std::enable_shared_from_this<TpTaskInfo> {
  struct PassKey {};

 public:
  static constexpr double kWatchdogSeconds = 30.0;
  static constexpr size_t kInitialCapacity = 16;
  static constexpr const char* kDidEnterBackgroundNotification =
      "UIApplicationDidEnterBackgroundNotification";
  static constexpr const char* kTaskDidFinishedNotification = "Task_Did_Finished_Notification";

  // What a task works with; each empty member means the process's own.
  struct Context {
    std::shared_ptr<TpTransports> transports;  // TpTransports::shared()
    rt::NotificationCenter* center = nullptr;  // the default centre
    std::shared_ptr<rt::RunLoop> loop;         // the calling thread's loop
  };

  // Files of the list are copied in but not pointed at the task; the caller does that.
  static std::shared_ptr<TpTaskInfo> initWithDevice(
      std::shared_ptr<TpDevice> device, const std::vector<std::shared_ptr<TpFile>>& files,
      Context context);
  static std::shared_ptr<TpTaskInfo> initWithDevice(
      std::shared_ptr<TpDevice> device, const std::vector<std::shared_ptr<TpFile>>& files = {}) {
    return initWithDevice(std::move(device), files, Context());
  }
  TpTaskInfo(PassKey, std::shared_ptr<TpDevice> device,
             const std::vector<std::shared_ptr<TpFile>>& files, Context context);
  ~TpTaskInfo() override;
  TpTaskInfo(const TpTaskInfo&) = delete;
  TpTaskInfo& operator=(const TpTaskInfo&) = delete;

  const std::shared_ptr<TpDevice>& mDevice() const { return mDevice_; }
  uint32_t mStatus() const { return mStatus_.load(); }
  void setMStatus(uint32_t status) { mStatus_.store(status); }
  // Set at each watchdog tick; incoming data of the peer clears it.
  bool mTimeBomb() const { return mTimeBomb_.load(); }
  void setMTimeBomb(bool value) { mTimeBomb_.store(value); }

  // The list as it is now, for traversals that must not hold the lock.
  std::vector<std::shared_ptr<TpFile>> mFileList() const;
  void addFiles(const std::vector<std::shared_ptr<TpFile>>& files);  // appended in order
  bool removeFile(const std::shared_ptr<TpFile>& file);
  size_t fileCount() const;
  // How many files the list holds, and how many of them are done and failed, counted under
  // the lock without copying the list: pollers of a long history must not hold up receives.
  struct StatusCounts {
    size_t files = 0;
    size_t done = 0;
    size_t failed = 0;
  };
  StatusCounts statusCounts() const;
  // Moves on at every addition to or removal from the list: a reader that kept what it saw
  // knows without walking the list whether it is still the same.
  uint64_t listVersion() const { return mListVersion.load(); }

  // The incoming files the host at `from` announced under `name` that are still waiting or
  // transferring, in the order added, and whether any such file has ended already. Costs the
  // same however long the list grows: an upload must not walk the history.
  struct ReceiveMatch {
    std::vector<std::shared_ptr<TpFile>> open;
    bool anyEnded = false;
  };
  ReceiveMatch receivingFiles(std::string_view name, std::string_view from);
  // Adds the local paths of the files still waiting or transferring. Costs what those files
  // cost, not what the history does: every batch's choice of free names asks it.
  void addUnfinishedPaths(std::unordered_set<std::string>& paths);

  void startTimer();  // the 30 s watchdog; nothing when it runs already
  void stopTimer();
  // Starts the first waiting outgoing file unless one is transferring; with none waiting the
  // task is done (status 1).
  void startTask();
  // Fails an unfinished file as stopped and ends its transfer; the next file does not start
  // here (the caller calls startTask()).
  void stopFileTask(const std::shared_ptr<TpFile>& file);
  void stopAllFileTask();
  // The peer is gone (the registry dropped it): the outgoing file in flight and the files of
  // its batch still waiting fail as stopped at once, rather than each after its own attempt.
  // Any thread; the work runs on the task's loop.
  void peerGone();
  // A transport failure that says the peer cannot be reached at all (refused, unreachable, no
  // answer to connecting), as opposed to one that cut a single transfer short.
  static bool saysPeerGone(int32_t code);
  // Answers the peer's running upload of the file with the stop code 25602.
  void cancelReceive(const std::shared_ptr<TpFile>& file);
  void checkBomb();  // one watchdog tick

  // The first outgoing file in that status.
  std::shared_ptr<TpFile> fileWithType(uint32_t status) const;
  std::shared_ptr<TpFile> fileWithPath(std::string_view path) const;
  std::shared_ptr<TpFile> fileWithPathAndStatus(std::string_view path, uint32_t status) const;
  bool isFileExistPath(std::string_view path) const;
  bool isTaskComplete() const;  // no file above 3; an empty task is complete
  bool haveFileInProcessing() const;

  // Events of the running outgoing file. Only the transfer that is current reaches them: once
  // a file has ended or been stopped, its transfer's late events go nowhere.
  void onResponse(int32_t status, const rt::HttpConnection::Headers& header) override;
  void onSent(int64_t bytes, int64_t allSentSize, int64_t totalSize) override;
  void onReceive(std::string_view data) override;
  void onComplete(int32_t code) override;

 private:
  class TransferListener;

  struct ReceiveEntry {
    std::vector<std::shared_ptr<TpFile>> open;  // pruned of ended files at each look-up
    bool anyEnded = false;
  };
  static std::string receiveKey(std::string_view from, std::string_view name);
  void indexLocked(const std::shared_ptr<TpFile>& file);
  std::shared_ptr<TpFile> findLocked(uint32_t type, uint32_t status, size_t from = 0) const;
  void skipEndedSendsLocked();
  bool sendingLocked();
  void finishTransfer(const TransferListener* listener, int32_t code);
  // Sets the first waiting outgoing files up to go out one after another, each the moment the
  // one before it is stored, where the transport can: the gap between two small files is then
  // the transport's alone. Two ahead, so that the loop has a whole exchange to prepare the next
  // one after a take-over, not only what is left of the running one.
  void prepareNext(ITpFileSender& sender);
  static constexpr size_t kPreparedAhead = 2;
  // On the transport's thread, when the running file (reporting to `ended`) has been stored:
  // ends it as done and makes the prepared file (reporting to `next`) the running one, as the
  // end of a file and the start of the next would on the task's loop, if nothing has changed
  // since it was prepared (the running file, the prepared one still first in the queue).
  static bool takeOver(std::shared_ptr<TpTaskInfo> task,
                       const std::weak_ptr<TransferListener>& ended,
                       const std::weak_ptr<TransferListener>& next);
  // What is left on the task's loop after a take-over: the ended file's notification, and the
  // next file prepared.
  void afterTakeOver(const std::shared_ptr<TpFile>& file);
  // Lets the prepared files go, when the running one ends or stops any other way.
  void dropNext();
  // Fails the waiting outgoing files of the file's batch as stopped.
  void failWaitingOfBatch(const TpFile& file);
  std::shared_ptr<TpFile> currentUpload() const;

  const std::shared_ptr<TpDevice> mDevice_;
  const std::shared_ptr<TpTransports> mTransports;
  rt::NotificationCenter* const mCenter;
  const std::weak_ptr<rt::RunLoop> mLoop;

  mutable std::mutex mListMutex;
  std::vector<std::shared_ptr<TpFile>> mFileList_;
  // Beside the list, under its lock: incoming files by sender and announced name.
  std::unordered_map<std::string, ReceiveEntry> mReceiving;
  // No outgoing file before this position is waiting or transferring: the queue resumes
  // here instead of walking every file sent before.
  size_t mSendCursor = 0;
  // The outgoing file the queue started last. Only the queue starts outgoing files, one at a
  // time, so whether one is transferring is this file's status: no walk of the batch.
  std::shared_ptr<TpFile> mSendingFile;
  // Every file that may still be waiting or transferring, pruned as files end: a superset of
  // the unfinished files, kept small by the pruning.
  std::vector<std::shared_ptr<TpFile>> mMaybeUnfinished;

  std::atomic<uint64_t> mListVersion{0};
  std::atomic<uint32_t> mStatus_{0};
  std::atomic<bool> mTimeBomb_{false};

  // The running outgoing file: its transfer, the listener that transfer reports to (dropped
  // when the file ends, which silences the transfer), and the file.
  mutable std::mutex mTransferMutex;
  std::shared_ptr<ITpFileTransfer> mUploader;
  std::shared_ptr<TransferListener> mTransferListener;
  std::shared_ptr<TpFile> mUploadFile;
  // The files prepared to follow the running one (prepareNext), in the order they go: the
  // first follows the running file, each other the one before it.
  struct NextUpload {
    std::shared_ptr<TransferListener> listener;
    std::shared_ptr<ITpFileTransfer> transfer;
  };
  std::vector<NextUpload> mNext;

  std::mutex mTimerMutex;
  std::shared_ptr<rt::Timer> mTimer;
  rt::NotificationCenter::Subscription mBackground;
};

}  // namespace tw
