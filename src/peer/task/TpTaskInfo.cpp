/*
 * Sends a peer's outgoing files one at a time and keeps the books on the files coming in.
 * startTask picks the first waiting outgoing file and starts it; the transfer's listener reports
 * back, and finishTransfer settles the file and calls startTask again. Meanwhile prepareNext
 * chains further transfers behind the running one, so that takeOver can move the queue on from the
 * transport's thread and leave the rest to the task's loop. mListMutex guards the file list and
 * its indexes, mTransferMutex the running and prepared transfers; code that needs both takes
 * mTransferMutex first, and transfers are cancelled with neither held.
 */
#include "peer/task/TpTaskInfo.h"

#include <utility>

#include "peer/model/TpDevice.h"
#include "peer/model/TpPeer.h"
#include "peer/task/ITpFileSender.h"
#include "peer/task/TpFile.h"
#include "peer/task/TpStopCode.h"
#include "peer/task/TpTransports.h"
#include "rt/HttpConnection.h"
#include "rt/Log.h"
#include "rt/RunLoop.h"

namespace tw {

// What one transfer reports to. The task keeps the current one alive; the transport holds it
// weakly, so dropping it is what silences a transfer that has ended or been stopped.
class TpTaskInfo::TransferListener : public ITpCommunicationListener {
 public:
  TransferListener(std::weak_ptr<TpTaskInfo> task, std::shared_ptr<TpFile> file)
      : task_(std::move(task)), file_(std::move(file)) {}

  // Only remembered here: the verdict waits for onComplete, which weighs the status against the
  // transport's own code.
  void onResponse(int32_t status, const rt::HttpConnection::Headers&) override {
    status_.store(status);
  }
  void onSent(int64_t, int64_t allSentSize, int64_t totalSize) override {
    if (auto task = task_.lock()) {
      // A report of a transfer that is no longer the current one must not move the progress of a
      // file already settled.
      if (task->currentUpload() != file_) return;
      file_->setMProgress(allSentSize > 0 ? static_cast<uint64_t>(allSentSize) : 0);
      // The transport's total replaces the size the file was announced with; negative counts
      // become 0 before the unsigned cast, which would otherwise make them huge.
      file_->setMSize(totalSize > 0 ? static_cast<uint64_t>(totalSize) : 0);
    }
  }
  void onReceive(std::string_view data) override {
    // A receiver stops an upload by answering with its stop code as the body.
    const int32_t code = TpPeer::integerOf(data);
    // A body that reads as 0 carries no stop code and is ignored. With "25602" the transfer ends
    // here, and the onComplete that may follow finds its listener no longer current.
    if (code == 0) return;
    if (auto task = task_.lock()) task->finishTransfer(this, code);
  }
  void onComplete(int32_t code) override {
    // A finished request is not a stored file unless the receiver said so: an answer other
    // than 200 (where the transport has statuses at all) fails the file.
    const int32_t status = status_.load();
    // The transport's own failure code wins over the status. Code 0 with status 500 becomes 500
    // and fails the file; code 0 with status 0 or 200 stays 0 and the file is done.
    if (code == 0 && status != 0 && status != 200) code = status;
    if (auto task = task_.lock()) task->finishTransfer(this, code);
  }

  const std::shared_ptr<TpFile>& file() const { return file_; }

 private:
  // Weak, because the task owns its listeners: a strong pointer back would keep both alive for
  // ever.
  const std::weak_ptr<TpTaskInfo> task_;
  const std::shared_ptr<TpFile> file_;
  std::atomic<int32_t> status_{0};  // 0 until an answer's head arrives
};

// The observer and the timer are set up here and not in the constructor, since both need a weak
// pointer to the task, which exists only once a shared_ptr owns it.
std::shared_ptr<TpTaskInfo> TpTaskInfo::initWithDevice(
    std::shared_ptr<TpDevice> device, const std::vector<std::shared_ptr<TpFile>>& files,
    Context context) {
  auto task = std::make_shared<TpTaskInfo>(PassKey{}, std::move(device), files, context);
  std::weak_ptr<TpTaskInfo> weak = task;
  task->mBackground =
      task->mCenter->addObserver(kDidEnterBackgroundNotification, [weak](const rt::Notification&) {
        if (auto t = weak.lock()) t->stopAllFileTask();
      });
  task->startTimer();
  return task;
}

// Parts left out of the context fall back to the shared transports, the default notification
// center and the calling thread's run loop. The files given here must not be null, as each is
// indexed at once. No lock is taken because no other thread can know the task yet.
TpTaskInfo::TpTaskInfo(PassKey, std::shared_ptr<TpDevice> device,
                       const std::vector<std::shared_ptr<TpFile>>& files, Context context)
    : mDevice_(std::move(device)),
      mTransports(context.transports ? std::move(context.transports) : TpTransports::shared()),
      mCenter(context.center ? context.center : &rt::NotificationCenter::defaultCenter()),
      mLoop(context.loop ? context.loop : rt::RunLoop::currentShared()) {
  mFileList_.reserve(std::max(kInitialCapacity, files.size()));
  mFileList_ = files;
  for (const auto& file : mFileList_) indexLocked(file);
}

// The sources of new calls, observer and timer, go first. The transfers are then moved out under
// the lock and cancelled after it is released, so no transport code runs while the mutex is held.
TpTaskInfo::~TpTaskInfo() {
  mBackground.reset();
  stopTimer();
  std::shared_ptr<ITpFileTransfer> uploader;
  std::vector<NextUpload> next;
  {
    std::lock_guard lock(mTransferMutex);
    uploader = std::move(mUploader);
    mTransferListener.reset();
    next = std::move(mNext);
  }
  if (uploader) uploader->cancel();
  for (auto& n : next) n.transfer->cancel();
}

std::vector<std::shared_ptr<TpFile>> TpTaskInfo::mFileList() const {
  std::lock_guard lock(mListMutex);
  return mFileList_;
}

// Appends and indexes the files, skipping null ones; it starts nothing by itself, so new outgoing
// files wait until startTask or prepareNext next looks at the queue.
void TpTaskInfo::addFiles(const std::vector<std::shared_ptr<TpFile>>& files) {
  std::lock_guard lock(mListMutex);
  for (const auto& file : files) {
    if (!file) continue;
    mFileList_.push_back(file);
    indexLocked(file);
  }
  ++mListVersion;
}

// Takes the first entry for this very object out of the list and its indexes. A transfer of the
// file that is running is not cancelled here.
bool TpTaskInfo::removeFile(const std::shared_ptr<TpFile>& file) {
  std::lock_guard lock(mListMutex);
  for (auto it = mFileList_.begin(); it != mFileList_.end(); ++it) {
    if (*it == file) {
      mFileList_.erase(it);
      std::erase(mMaybeUnfinished, file);
      ++mListVersion;
      // Erasing shifts later files down. With the cursor at 5 and the file at index 2 erased, the
      // file that was at 5 is now at 4 and would be passed over, so the scan starts again from 0.
      mSendCursor = 0;
      if (mSendingFile == file) mSendingFile.reset();
      if (file->mTaskType() == TpTaskTypeReceive) {
        // The key is built from the file's present address and name, so the entry is found only if
        // neither has changed since the file was indexed.
        auto entry = mReceiving.find(receiveKey(file->mSenderAddress(), file->mCloudPath()));
        if (entry != mReceiving.end()) std::erase(entry->second.open, file);
      }
      return true;
    }
  }
  return false;
}

// The separator keeps different pairs apart: "ab" with "c" and "a" with "bc" would both join to
// "abc" without it.
std::string TpTaskInfo::receiveKey(std::string_view from, std::string_view name) {
  std::string key;
  key.reserve(from.size() + 1 + name.size());
  key.append(from).append(1, '\n').append(name);  // neither an address nor a name holds one
  return key;
}

// Enters one file in the indexes that spare later calls a walk of the whole list. The caller holds
// mListMutex, except in the constructor.
void TpTaskInfo::indexLocked(const std::shared_ptr<TpFile>& file) {
  if (isUnfinishedStatus(file->mStatus())) mMaybeUnfinished.push_back(file);
  if (file->mTaskType() == TpTaskTypeSend && file->mStatus() == TpFileStatusTransferring) {
    mSendingFile = file;  // came in moving already: the queue waits for it
  }
  if (file->mTaskType() != TpTaskTypeReceive) return;
  auto& entry = mReceiving[receiveKey(file->mSenderAddress(), file->mCloudPath())];
  const uint32_t status = file->mStatus();
  if (status == TpFileStatusWaiting || status == TpFileStatusTransferring) {
    entry.open.push_back(file);
  } else {
    entry.anyEnded = true;
  }
}

// Looks up incoming files by sender and name without walking the list. Status changes do not
// update the index, so files that have left waiting and transferring are dropped here, at the next
// lookup. Of two open files with one key, after one is done the answer is one open file and
// anyEnded true.
TpTaskInfo::ReceiveMatch TpTaskInfo::receivingFiles(std::string_view name, std::string_view from) {
  ReceiveMatch match;
  std::lock_guard lock(mListMutex);
  auto it = mReceiving.find(receiveKey(from, name));
  if (it == mReceiving.end()) return match;
  auto& entry = it->second;
  const size_t before = entry.open.size();
  std::erase_if(entry.open, [](const std::shared_ptr<TpFile>& file) {
    const uint32_t status = file->mStatus();
    return status != TpFileStatusWaiting && status != TpFileStatusTransferring;
  });
  // Once set, anyEnded stays set, so the fact that a file ended outlives its removal from the open
  // list.
  if (entry.open.size() != before) entry.anyEnded = true;
  match.open = entry.open;
  match.anyEnded = entry.anyEnded;
  return match;
}

// Adds to the caller's set and clears nothing from it. The index is pruned on the way, so the cost
// follows the files that can still move and not the length of the list.
void TpTaskInfo::addUnfinishedPaths(std::unordered_set<std::string>& paths) {
  std::lock_guard lock(mListMutex);
  std::erase_if(mMaybeUnfinished, [](const std::shared_ptr<TpFile>& file) {
    const uint32_t status = file->mStatus();
    // An outgoing file failed for want of an answer may still be accepted by a late one.
    const bool mayMoveAgain = file->mTaskType() == TpTaskTypeSend && status == TpFileStatusFailed &&
                              file->mErrorCode() == TpFileErrorTimeout;
    return !isUnfinishedStatus(status) && !mayMoveAgain;
  });
  for (const auto& file : mMaybeUnfinished) {
    // Checked again because a send that timed out is kept in the index though its status is
    // failed; it must not count as unfinished until a late answer revives it.
    if (isUnfinishedStatus(file->mStatus())) paths.insert(file->mFullLocalPath());
  }
}

size_t TpTaskInfo::fileCount() const {
  std::lock_guard lock(mListMutex);
  return mFileList_.size();
}

TpTaskInfo::StatusCounts TpTaskInfo::statusCounts() const {
  StatusCounts counts;
  std::lock_guard lock(mListMutex);
  counts.files = mFileList_.size();
  for (const auto& file : mFileList_) {
    const uint32_t status = file->mStatus();
    // Each comparison adds 1 or 0. The lock holds the list still but not the statuses, which other
    // threads may change during the walk.
    counts.done += status == TpFileStatusDone;
    counts.failed += status == TpFileStatusFailed;
  }
  return counts;
}

// Does nothing while a timer exists, so calling it twice leaves one watchdog. The timer holds the
// task weakly and does not prolong its life.
void TpTaskInfo::startTimer() {
  std::lock_guard lock(mTimerMutex);
  if (mTimer) return;
  auto loop = mLoop.lock();
  if (!loop) {
    rt::logLine("task watchdog not started: no run loop on this thread");
    return;
  }
  std::weak_ptr<TpTaskInfo> weak = weak_from_this();
  mTimer = loop->every(
      kWatchdogSeconds,
      [weak] {
        if (auto task = weak.lock()) task->checkBomb();
      },
      this);
}

void TpTaskInfo::stopTimer() {
  std::shared_ptr<rt::Timer> timer;
  {
    std::lock_guard lock(mTimerMutex);
    // Moving the timer out leaves the member empty: a second stop does nothing, and startTimer can
    // create a new one.
    timer = std::move(mTimer);
  }
  if (timer) timer->cancel();
}

// Returns the first match in list order from the given index on, which is what makes the queue
// first come, first served. The caller holds mListMutex.
std::shared_ptr<TpFile> TpTaskInfo::findLocked(uint32_t type, uint32_t status, size_t from) const {
  for (size_t i = from; i < mFileList_.size(); ++i) {
    const auto& file = mFileList_[i];
    if (file->mStatus() == status && file->mTaskType() == type) return file;
  }
  return nullptr;
}

// Moves the cursor up to the first outgoing file that may still be sent. With a done send, a
// received file, a timed-out send and a waiting send, it stops at index 2, the timed-out one. The
// caller holds mListMutex.
void TpTaskInfo::skipEndedSendsLocked() {
  // Done and failed files never move again, and other directions never become outgoing; a
  // file failed for want of an answer may still be accepted by a late one, so it stays.
  while (mSendCursor < mFileList_.size()) {
    const auto& file = mFileList_[mSendCursor];
    const uint32_t status = file->mStatus();
    const bool ended = status == TpFileStatusDone ||
                       (status == TpFileStatusFailed && file->mErrorCode() != TpFileErrorTimeout);
    if (file->mTaskType() == TpTaskTypeSend && !ended) break;
    ++mSendCursor;
  }
}

// Answers from the one remembered file instead of scanning the list. This holds only as long as
// whoever sets an outgoing file to transferring also stores it in mSendingFile.
bool TpTaskInfo::sendingLocked() {
  if (mSendingFile && mSendingFile->mStatus() == TpFileStatusTransferring) return true;
  mSendingFile.reset();
  return false;
}

std::shared_ptr<TpFile> TpTaskInfo::currentUpload() const {
  std::lock_guard lock(mTransferMutex);
  return mUploadFile;
}

// Safe to call at any time: it returns at once while an outgoing file is moving.
void TpTaskInfo::startTask() {
  // Each pass starts one file; a file whose transfer cannot start fails, and the next is tried.
  for (;;) {
    std::shared_ptr<TpFile> file;
    {
      std::lock_guard lock(mListMutex);
      skipEndedSendsLocked();
      if (sendingLocked()) return;
      file = findLocked(TpTaskTypeSend, TpFileStatusWaiting, mSendCursor);
      if (!file) {
        mStatus_ = TpFileStatusDone;
        return;
      }
      // Claimed under the same lock that found it, so a second caller sees a file in transfer and
      // returns instead of sending it twice.
      file->setMStatus(TpFileStatusTransferring);
      mSendingFile = file;
      mStatus_ = TpFileStatusTransferring;
    }
    const int32_t deviceType = mDevice_ ? mDevice_->getDeviceType() : 0;
    if (deviceType != TpDevice::TpDeviceTypeWifi && deviceType != TpDevice::TpDeviceTypeBluetooth) {
      rt::logLine("************************Warning!-unknown device**********");
      return;
    }
    if (auto sender = mTransports->fileSender(deviceType)) {
      auto listener = std::make_shared<TransferListener>(weak_from_this(), file);
      std::vector<NextUpload> stale;
      {
        std::lock_guard lock(mTransferMutex);
        mUploader.reset();
        // Registered before sendFile is called, since events may arrive before that returns and
        // finishTransfer accepts only the current listener.
        mTransferListener = listener;
        mUploadFile = file;
        // Transfers prepared earlier wait for one that is no longer running, so they are taken out
        // here and cancelled once the lock is released.
        stale = std::move(mNext);
        mNext.clear();
      }
      for (auto& n : stale) n.transfer->cancel();
      auto transfer = sender->sendFile(file, mDevice_, listener);
      if (transfer) {
        std::unique_lock lock(mTransferMutex);
        // Still current means the transfer is running and its handle can be kept. If it ended
        // inside sendFile, finishTransfer has already called startTask for the next file, and
        // storing the handle now would overwrite the newer one.
        if (mTransferListener == listener) {
          mUploader = std::move(transfer);
          lock.unlock();
          prepareNext(*sender);
          return;
        }
        // It ended inside sendFile: release it as any ended transfer is released.
        lock.unlock();
        transfer->cancel();
        return;
      }
      {
        std::lock_guard lock(mTransferMutex);
        // Nothing started, but the file was settled by another call in the meantime, so this one
        // must not fail it or go on with the queue.
        if (mTransferListener != listener) return;
        mTransferListener.reset();
        mUploadFile.reset();
      }
      rt::logf("file transfer to the peer did not start");
    } else {
      rt::logf("no transport for device type %d: file not sent", deviceType);
    }
    // Reached when there is no transport or the transfer did not start. The failed file is no
    // longer waiting, so the next pass finds the one after it.
    file->setMProgress(0);
    file->failWithError(TpFileErrorStopped);
  }
}

// Settles the current transfer once. Whichever report comes first takes the listener out of the
// task, so a stop code followed by the end of the same request counts only the first time.
void TpTaskInfo::finishTransfer(const TransferListener* listener, int32_t code) {
  std::shared_ptr<ITpFileTransfer> uploader;
  std::shared_ptr<TransferListener> ended;  // released only after this call
  {
    std::lock_guard lock(mTransferMutex);
    if (!listener || mTransferListener.get() != listener) return;
    // The caller is usually a method of this listener, so it must outlive the call; the file
    // reference below also points into it.
    ended = std::move(mTransferListener);
    uploader = std::move(mUploader);
    mUploadFile.reset();
  }
  // Before the file is settled and the queue goes on, because the prepared transfers were waiting
  // for this one to be stored.
  dropNext();
  const auto& file = ended->file();
  if (code != 0) {
    file->setMProgress(0);
    file->failWithError(TpFileErrorStopped);
    // The rest of the batch would only meet the same failure, one attempt after another.
    if (saysPeerGone(code)) {
      rt::logf("peer unreachable (%d): the rest of the batch fails", code);
      failWaitingOfBatch(*file);
    }
  } else {
    file->setMStatus(TpFileStatusDone);
  }
  // Ends a request that a stop code cut short; harmless after a normal end.
  if (uploader) uploader->cancel();
  // The next file is started before the notification, so observers see the queue already moved on.
  startTask();
  mCenter->post(kTaskDidFinishedNotification, file);
}

// Fills the chain up to kPreparedAhead transfers, each one waiting for the one before it. A
// transport that cannot wait returns null, and the queue then goes on through finishTransfer
// alone.
void TpTaskInfo::prepareNext(ITpFileSender& sender) {
  for (;;) {
    std::shared_ptr<TpFile> next;
    std::shared_ptr<TransferListener> beforeListener;
    std::shared_ptr<ITpFileTransfer> before;
    {
      std::lock_guard lock(mTransferMutex);
      if (!mUploader || !mTransferListener || mNext.size() >= kPreparedAhead) return;
      // The waiting outgoing files in queue order: the prepared ones first, as they go, then
      // the one to prepare. A queue that changed since gets nothing more.
      std::lock_guard listLock(mListMutex);
      size_t prepared = 0;
      for (size_t i = mSendCursor; i < mFileList_.size() && !next; ++i) {
        const auto& file = mFileList_[i];
        if (file->mStatus() != TpFileStatusWaiting || file->mTaskType() != TpTaskTypeSend) {
          continue;
        }
        // With A running, B prepared and B, C, D waiting, the walk matches B against the first
        // prepared entry and then picks C, which is chained behind B. Had another file come up
        // before B, the order would no longer fit and nothing is added.
        if (prepared == mNext.size()) {
          next = file;
        } else if (mNext[prepared++].listener->file() != file) {
          return;
        }
      }
      if (!next) return;
      beforeListener = mNext.empty() ? mTransferListener : mNext.back().listener;
      before = mNext.empty() ? mUploader : mNext.back().transfer;
    }
    // Prepared without the lock, which the transport's thread takes to hand over: a file it
    // finds unknown here is refused then, and the queue goes on through the loop.
    auto listener = std::make_shared<TransferListener>(weak_from_this(), next);
    std::weak_ptr<TpTaskInfo> weak = weak_from_this();
    // The callback is handed to a transfer that the task itself owns, so strong pointers here
    // would form a cycle.
    std::weak_ptr<TransferListener> ended = beforeListener, taken = listener;
    auto transfer = sender.sendFileAfter(before, next, mDevice_, listener, [weak, ended, taken] {
      auto task = weak.lock();
      return task && takeOver(std::move(task), ended, taken);
    });
    if (!transfer) return;
    {
      std::lock_guard lock(mTransferMutex);
      // It follows the last of the queue still, whether or not that one took over meanwhile.
      const auto& last = mNext.empty() ? mTransferListener : mNext.back().listener;
      // If B took over while C was being prepared behind it, the chain is empty and B's listener
      // is the current one: still the one C follows, so C is kept. If B was stopped or dropped, C
      // has nothing to follow and is cancelled.
      if (last == beforeListener) {
        mNext.push_back(NextUpload{listener, std::move(transfer)});
        continue;
      }
    }
    transfer->cancel();
    return;
  }
}

// Runs on the transport's thread when the peer has stored the running file, and decides whether
// the prepared one goes out now. False changes no file's status: the ended transfer then reports
// in the ordinary way.
bool TpTaskInfo::takeOver(std::shared_ptr<TpTaskInfo> task,
                          const std::weak_ptr<TransferListener>& ended,
                          const std::weak_ptr<TransferListener>& next) {
  auto loop = task->mLoop.lock();
  if (!loop) return false;
  std::shared_ptr<TransferListener> endedListener;
  std::shared_ptr<ITpFileTransfer> endedUploader;
  bool taken = false;
  {
    std::lock_guard lock(task->mTransferMutex);
    auto current = ended.lock();
    auto following = next.lock();
    // The ended transfer must still be the current one and the next must head the chain; a stop or
    // a restart in between breaks one of the two.
    if (current && following && task->mTransferListener == current && !task->mNext.empty() &&
        task->mNext.front().listener == following) {
      std::lock_guard listLock(task->mListMutex);
      // Past the files taken over before, which no loop pass has skipped: a batch that goes by
      // take-overs alone would otherwise walk every file sent so far, for each file.
      task->skipEndedSendsLocked();
      const auto& done = current->file();
      const auto& file = following->file();
      // The statuses are checked too, since a file can be failed or removed without the chain
      // knowing. The prepared file must also still be the first one waiting, or it would jump the
      // queue.
      if (done->mStatus() == TpFileStatusTransferring && file->mStatus() == TpFileStatusWaiting &&
          task->findLocked(TpTaskTypeSend, TpFileStatusWaiting, task->mSendCursor) == file) {
        // Every byte went out and the peer stored them: the progress that the last report of
        // the ended transfer (still on its way to the loop) would have set.
        done->setMProgress(done->mSize());
        done->setMStatus(TpFileStatusDone);
        // Both status changes happen under mListMutex, so startTask on another thread cannot find
        // the queue idle between them and claim the same file.
        file->setMStatus(TpFileStatusTransferring);
        task->mSendingFile = file;
        task->mStatus_ = TpFileStatusTransferring;
        taken = true;
      }
    }
    if (taken) {
      // With its listener no longer current, the ended transfer's own completion, arriving later,
      // is ignored by finishTransfer.
      endedListener = std::move(task->mTransferListener);
      endedUploader = std::move(task->mUploader);
      task->mTransferListener = following;
      task->mUploadFile = following->file();
      task->mUploader = std::move(task->mNext.front().transfer);
      task->mNext.erase(task->mNext.begin());
    }
  }
  // The rest, and the task itself should this be its last holder, go to the task's loop.
  loop->post([task = std::move(task), endedListener = std::move(endedListener),
              endedUploader = std::move(endedUploader)] {
    // Without a take-over the posted block only carries the task reference to the loop, so that a
    // last release does not run the destructor on the transport's thread.
    if (!endedListener) return;
    endedUploader->cancel();
    task->afterTakeOver(endedListener->file());
  });
  return taken;
}

// Does on the loop what finishTransfer would have done, minus starting a file, as the next one is
// already going out. The chain lost its head and is filled again first.
void TpTaskInfo::afterTakeOver(const std::shared_ptr<TpFile>& file) {
  const int32_t deviceType = mDevice_ ? mDevice_->getDeviceType() : 0;
  if (auto sender = mTransports->fileSender(deviceType)) prepareNext(*sender);
  mCenter->post(kTaskDidFinishedNotification, file);
}

// The files of dropped transfers are still marked waiting, so nothing needs undoing: startTask
// finds them again. Cancelling happens outside the lock because takeOver takes the same mutex on
// the transport's thread.
void TpTaskInfo::dropNext() {
  std::vector<NextUpload> next;
  {
    std::lock_guard lock(mTransferMutex);
    next = std::move(mNext);
    mNext.clear();
  }
  for (auto& n : next) n.transfer->cancel();
}

// Only failures to connect at all count. Any other code, such as the stop code 25602, fails just
// the one file.
bool TpTaskInfo::saysPeerGone(int32_t code) {
  return code == rt::HttpConnection::kErrorCannotConnect ||
         code == rt::HttpConnection::kErrorConnectTimedOut;
}

// Fails the waiting outgoing files that share this file's group id; other batches stay queued and
// get their own attempt. Files without a group id count as one batch.
void TpTaskInfo::failWaitingOfBatch(const TpFile& file) {
  const std::string group = file.mGroupID();
  std::lock_guard lock(mListMutex);
  for (size_t i = mSendCursor; i < mFileList_.size(); ++i) {
    const auto& other = mFileList_[i];
    if (other->mTaskType() != TpTaskTypeSend || other->mStatus() != TpFileStatusWaiting ||
        other->mGroupID() != group) {
      continue;
    }
    other->setMProgress(0);
    other->failWithError(TpFileErrorStopped);
  }
}

void TpTaskInfo::peerGone() {
  // The work belongs on the task's loop, so a call from another thread is posted there, holding
  // the task weakly. If the loop is gone, it runs where it was called.
  if (auto loop = mLoop.lock(); loop && !loop->isCurrent()) {
    loop->post([weak = weak_from_this()] {
      if (auto task = weak.lock()) task->peerGone();
    });
    return;
  }
  std::shared_ptr<TpFile> file;
  std::shared_ptr<ITpFileTransfer> uploader;
  {
    std::lock_guard lock(mTransferMutex);
    if (!mUploadFile) return;
    file = std::move(mUploadFile);
    uploader = std::move(mUploader);
    // Dropped before the cancel, so anything the transfer still reports finds no listener.
    mTransferListener.reset();
  }
  if (uploader) uploader->cancel();
  dropNext();
  file->setMProgress(0);
  file->failWithError(TpFileErrorStopped);
  failWaitingOfBatch(*file);
  startTask();
  mCenter->post(kTaskDidFinishedNotification, file);
}

// This and the three methods below pass events given to the task on to the current listener. The
// pointer is copied under the lock and called after it, because the listener's handlers take
// mTransferMutex again and it is not recursive.
void TpTaskInfo::onResponse(int32_t status, const rt::HttpConnection::Headers& header) {
  std::shared_ptr<TransferListener> listener;
  {
    std::lock_guard lock(mTransferMutex);
    listener = mTransferListener;
  }
  if (listener) listener->onResponse(status, header);
}

void TpTaskInfo::onSent(int64_t bytes, int64_t allSentSize, int64_t totalSize) {
  std::shared_ptr<TransferListener> listener;
  {
    std::lock_guard lock(mTransferMutex);
    listener = mTransferListener;
  }
  if (listener) listener->onSent(bytes, allSentSize, totalSize);
}

void TpTaskInfo::onReceive(std::string_view data) {
  std::shared_ptr<TransferListener> listener;
  {
    std::lock_guard lock(mTransferMutex);
    listener = mTransferListener;
  }
  if (listener) listener->onReceive(data);
}

void TpTaskInfo::onComplete(int32_t code) {
  std::shared_ptr<TransferListener> listener;
  {
    std::lock_guard lock(mTransferMutex);
    listener = mTransferListener;
  }
  if (listener) listener->onComplete(code);
}

// Marks the file failed, then stops its transfer if one is running. For an outgoing file that is
// only waiting, the status is enough, since the queue picks waiting files only. It starts no other
// file.
void TpTaskInfo::stopFileTask(const std::shared_ptr<TpFile>& file) {
  if (!file) return;
  const uint32_t status = file->mStatus();
  if (status == TpFileStatusTransferring || status == TpFileStatusWaiting ||
      status == TpFileStatusAwaitingReply) {
    file->failWithError(TpFileErrorStopped);
  }
  if (file->mTaskType() == TpTaskTypeSend) {
    std::shared_ptr<ITpFileTransfer> uploader;
    {
      std::lock_guard lock(mTransferMutex);
      if (!mUploadFile || mUploadFile->mFullLocalPath() != file->mFullLocalPath()) return;
      uploader = std::move(mUploader);
      mTransferListener.reset();
      mUploadFile.reset();
    }
    if (uploader) uploader->cancel();
    // The prepared transfers were chained to the one just stopped and would wait for a file the
    // peer will not store.
    dropNext();
  } else if (mDevice_) {
    cancelReceive(file);
  }
}

void TpTaskInfo::stopAllFileTask() {
  // Walks a copy of the list, so mListMutex is not held while transports are called.
  for (const auto& file : mFileList()) stopFileTask(file);
}

// The caller has checked that there is a device. A name "a.jpg" becomes "/a.jpg"; one taken from
// the local path normally brings its own "/" and is not given a second.
void TpTaskInfo::cancelReceive(const std::shared_ptr<TpFile>& file) {
  if (!file) return;
  auto canceller = mTransports->receiveCanceller(mDevice_->getDeviceType());
  if (!canceller) return;
  // The upload's URL path: "/" and the name the peer announced, which a file received under a
  // free name ("a(1).jpg") no longer shares with its local path.
  std::string path = file->mCloudPath();
  if (path.empty()) path = TpFile::getNameFromFullPath(file->mFullLocalPath());
  if (path.empty() || path.front() != '/') path = "/" + path;
  canceller->cancelTransder(path, mDevice_, TpStopCodeStopped);
}

// Each watchdog tick leaves the flag set. A tick that finds it still set, with nothing having
// cleared it since the last one, fails the incoming files that are not done; the first tick on a
// cleared flag only arms it.
void TpTaskInfo::checkBomb() {
  if (mTimeBomb_.load()) {
    std::lock_guard lock(mListMutex);
    for (const auto& file : mFileList_) {
      if (file->mTaskType() == TpTaskTypeReceive && file->mStatus() != TpFileStatusDone) {
        file->setMStatus(TpFileStatusFailed);
      }
    }
  }
  mTimeBomb_.store(true);
}

// The argument is a status, not a type: the search covers outgoing files only and returns the
// first in list order.
std::shared_ptr<TpFile> TpTaskInfo::fileWithType(uint32_t status) const {
  std::lock_guard lock(mListMutex);
  return findLocked(TpTaskTypeSend, status);
}

// Where two entries share a path, in either direction, the earlier one is returned.
std::shared_ptr<TpFile> TpTaskInfo::fileWithPath(std::string_view path) const {
  std::lock_guard lock(mListMutex);
  for (const auto& file : mFileList_) {
    if (file->mFullLocalPath() == path) return file;
  }
  return nullptr;
}

std::shared_ptr<TpFile> TpTaskInfo::fileWithPathAndStatus(std::string_view path,
                                                          uint32_t status) const {
  std::lock_guard lock(mListMutex);
  for (const auto& file : mFileList_) {
    // The status is compared first because it is a plain atomic read, while the path is a copy
    // made under the file's own lock.
    if (file->mStatus() == status && file->mFullLocalPath() == path) return file;
  }
  return nullptr;
}

bool TpTaskInfo::isFileExistPath(std::string_view path) const {
  return fileWithPath(path) != nullptr;
}

// Failed files count as finished, so a task whose files all failed is complete, and so is one with
// no files.
bool TpTaskInfo::isTaskComplete() const {
  std::lock_guard lock(mListMutex);
  for (const auto& file : mFileList_) {
    if (isUnfinishedStatus(file->mStatus())) return false;
  }
  return true;
}

// Counts transfers in both directions, unlike sendingLocked, which looks at the outgoing file
// alone.
bool TpTaskInfo::haveFileInProcessing() const {
  std::lock_guard lock(mListMutex);
  for (const auto& file : mFileList_) {
    if (file->mStatus() == TpFileStatusTransferring) return true;
  }
  return false;
}

}  // namespace tw
