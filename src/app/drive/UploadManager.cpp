/*
 * Moves uploads from waiting to sending to their end, with nUploadingCount counting the slots in
 * use. Items leave Waiting in startUpload, so new records, finished writes, ended tasks, freed
 * slots and restarts lead there. A running item is then followed by two timers, a slow one that
 * reports progress and a fast one that just frees slots, until onUploadCompleted settles it.
 * mISCHECKING marks an item that gave its slot back before its task ended, so code that lowers the
 * count must look at it first. Writer threads do not touch the queue's state; they post their
 * result to the main loop.
 */
#include "app/drive/UploadManager.h"

#include <algorithm>
#include <filesystem>

#include "app/drive/WeakRelay.h"
#include "cloud/task/BpTaskManager.h"
#include "common/tw_common.h"
#include "media/JpegEncoder.h"
#include "rt/Log.h"
#include "ui/MainThread.h"

namespace tw {

namespace {

// One listener serves all tasks of the queue, so the task id it passes on is what tells them
// apart.
class QueueListener : public IBpUploadListenner, WeakRelay<UploadManager> {
 public:
  using WeakRelay::WeakRelay;
  void onUploadCompleted(uint32_t taskId, int32_t errCode) override {
    relay(&UploadManager::onUploadCompleted, taskId, errCode);
  }
};

bool isUploading(const UploadInfo& i) { return i.mUploadStatus == UploadStatusUploading; }
bool isWaiting(const UploadInfo& i) { return i.mUploadStatus == UploadStatusWaiting; }

// Observers are held weakly: a photo or row that has gone is skipped, and the upload goes on
// without it.
void tellPhoto(UploadInfo& info, float progress, int32_t status) {
  if (auto o = info.observer.lock()) o->uploadProgressWithProgress(progress, status);
}

void tellRow(UploadInfo& info, float progress, int32_t speed, uint64_t size, int32_t status) {
  if (auto o = info.uploadListObserver.lock()) {
    o->uploadProgressWithProgress(progress, speed, size, status);
  }
}

}  // namespace

UploadManager::Engines UploadManager::processEngines() {
  Engines e;
  e.startUploadTask = [](const UploadInfo& i, std::shared_ptr<IBpUploadListenner> listener) {
    return BpTaskManager::startUploadTaskByFile(i.mLocalPath, i.mCloudPath, i.mUserID, i.mCid,
                                                std::move(listener));
  };
  e.stopUploadTask = [](uint32_t id) { BpTaskManager::stopUploadTask(id); };
  e.getUploadTaskInfo = [](uint32_t id) { return BpTaskManager::getUploadTaskInfo(id); };
  e.writeJpeg = [](const media::Bitmap& bitmap, const std::string& path) {
    return media::JpegEncoder::encodeToFile(bitmap, path) == media::ImageError::kNone;
  };
  e.copyFile = [](const std::string& from, const std::string& to) {
    std::error_code ec;
    return std::filesystem::copy_file(from, to, ec) && !ec;
  };
  return e;
}

UploadManager::UploadManager(Engines engines) : engines_(std::move(engines)) {}

// Destroying a joinable std::thread ends the process, so each writer is joined, which can mean
// waiting for a long copy. A result the main loop has not handled yet finds the weak link empty
// and does nothing.
UploadManager::~UploadManager() {
  stopTimer();
  for (auto& [id, w] : writers_) {
    if (w.thread.joinable()) w.thread.join();
  }
}

// A second call while the timer runs changes nothing. The callback holds a weak link, so the timer
// does not keep the queue alive.
void UploadManager::startTimer() {
  if (mUpdateTimer) return;
  std::weak_ptr<UploadManager> weak = weak_from_this();
  mUpdateTimer = ui::mainLoop().every(
      kTickInterval,
      [weak] {
        if (auto self = weak.lock()) self->OnTimerUpdate();
      },
      this);
}

// Ends both timers. The slot timer comes first because the early return below looks at the
// progress timer alone.
void UploadManager::stopTimer() {
  if (mSlotTimer) {
    mSlotTimer->cancel();
    mSlotTimer = nullptr;
  }
  if (!mUpdateTimer) return;
  mUpdateTimer->cancel();
  mUpdateTimer = nullptr;
}

void UploadManager::startSlotCheck() {
  if (mSlotTimer) return;
  std::weak_ptr<UploadManager> weak = weak_from_this();
  mSlotTimer = ui::mainLoop().every(
      kSlotCheckInterval,
      [weak] {
        if (auto self = weak.lock()) self->checkSentBodies();
      },
      this);
}

// Gives a slot back once per sending: the flag set here makes later calls return false and makes
// onUploadCompleted leave the count alone. With three running, one item reaching 100 lowers the
// count to 2 and a fourth can start; when the first one's task ends, the count is not lowered
// again. The item stays Uploading meanwhile, so the progress tick still reports it.
bool UploadManager::freeSlotOfSentBody(UploadInfo& info, float progress) {
  if (info.mISCHECKING || progress != 100.0f || !isUploading(info)) return false;
  // The drive checks the file now; its slot serves the next item meanwhile.
  info.mISCHECKING = true;
  --nUploadingCount;
  return true;
}

void UploadManager::checkSentBodies() {
  // Only slots: what the observers hear stays with the progress tick.
  bool freed = false, sending = false;
  for (const auto& info : mUploadList) {
    if (!isUploading(*info) || info->mISCHECKING || info->mTaskID <= 0) continue;
    auto record = engines_.getUploadTaskInfo
                      ? engines_.getUploadTaskInfo(static_cast<uint32_t>(info->mTaskID))
                      : nullptr;
    if (record && freeSlotOfSentBody(*info, static_cast<float>(record->mProgress()))) {
      freed = true;
    } else {
      // An item without a progress record counts as sending too, so the timer keeps looking.
      sending = true;
    }
  }
  // Runs after the walk, as it may turn further items into Uploading. A round that freed a slot
  // keeps the timer, since a new item may just have started; a round with nothing sending and
  // nothing freed ends it, and the next started task brings it back.
  if (freed) startUpload();
  if (!sending && !freed && mSlotTimer) {
    mSlotTimer->cancel();
    mSlotTimer = nullptr;
  }
}

// Null entries are skipped. The whole batch is listed before the one start, so items already
// waiting go first.
void UploadManager::uploadFileWithInfo(const std::vector<std::shared_ptr<UploadInfo>>& infos) {
  for (const auto& info : infos) {
    if (!info) continue;
    info->mUploadStatus = UploadStatusWaiting;
    info->mProgress = 0;
    mUploadList.push_back(info);
  }
  startUpload();
}

// Takes the first Waiting item each time round, so items start in list order. With one running and
// four waiting, two start and two stay Waiting. The progress timer is started even if nothing
// waits; when there is no work at all, its next tick stops it.
void UploadManager::startUpload() {
  // One pass fills every free slot: the loop stands for the call to the next start.
  startTimer();
  while (nUploadingCount < kMaxRunning) {
    auto it = std::find_if(mUploadList.begin(), mUploadList.end(),
                           [](const auto& i) { return isWaiting(*i); });
    if (it == mUploadList.end()) return;
    auto info = *it;
    // The status must change before the next search, or find_if would return the same item again.
    info->mUploadStatus = UploadStatusUploading;
    ++nUploadingCount;
    if (!listener_) listener_ = std::make_shared<QueueListener>(weak_from_this());
    info->mTaskID = engines_.startUploadTask ? engines_.startUploadTask(*info, listener_) : 0;
    startSlotCheck();
  }
}

void UploadManager::OnTimerUpdate() {
  // Nothing Waiting or Uploading makes this the last tick. Preparing items do not hold the timer,
  // as the end of their writing leads to startUpload, which starts it again.
  if (isUploadFinished()) stopTimer();
  // Observers may change the list while they are told.
  const auto items = mUploadList;
  for (const auto& info : items) {
    // The copied list can still hold an item that an observer has just deleted or stopped; its
    // changed status makes the loop pass over it.
    if (!isUploading(*info) || info->mTaskID <= 0) continue;
    auto record = engines_.getUploadTaskInfo
                      ? engines_.getUploadTaskInfo(static_cast<uint32_t>(info->mTaskID))
                      : nullptr;
    if (!record) {
      rt::logf("upload queue: no progress record for task %lld",
               static_cast<long long>(info->mTaskID));
      continue;
    }
    if (info->mFileSize == 0) info->mFileSize = record->mFileSize();
    info->mProgress = static_cast<float>(record->mProgress());
    tellPhoto(*info, info->mProgress, info->mUploadStatus);
    tellRow(*info, static_cast<float>(record->mProgress()), record->mSpeed(), record->mFileSize(),
            info->mUploadStatus);
    // The tick may see 100 before the slot check does; whichever comes first frees the slot.
    if (freeSlotOfSentBody(*info, info->mProgress)) startUpload();
  }
}

// Both observers hear progress 0 with the final status, then their links are cut, so a later
// restart reaches just those attached anew. Callers hold their own shared_ptr to the record,
// because an observer may change the list during the call.
void UploadManager::tellAndForget(UploadInfo& info, int32_t status) {
  tellPhoto(info, 0, status);
  info.observer.reset();
  tellRow(info, 0, 0, info.mFileSize, status);
  info.uploadListObserver.reset();
}

// A deleted item is off the list and a stopped one has mTaskID -1, so a late report for either
// finds no match. The count then stays untouched, but the task is still taken out and the next
// item started.
void UploadManager::onUploadCompleted(uint32_t taskId, int32_t errCode) {
  auto it = std::find_if(mUploadList.begin(), mUploadList.end(),
                         [&](const auto& i) { return i->mTaskID == int64_t(taskId); });
  if (it != mUploadList.end()) {
    auto info = *it;
    rt::logf("upload queue: task %u ended with %d for %s", taskId, errCode,
             info->mLocalPath.c_str());
    if (!info->mISCHECKING) --nUploadingCount;
    info->mISCHECKING = false;
    info->mUploadStatus = errCode == 0 ? UploadStatusFinished : UploadStatusFailed;
    if (errCode != 0) info->mfailedReason = errCode;
    info->mTaskID = -1;
    tellAndForget(*info, info->mUploadStatus);
  }
  // An ended task would otherwise stay in the cloud client's queue (holding its record and
  // this listener) for the rest of the process. It is still inside its own report now, so it
  // is taken out once that has returned.
  if (engines_.stopUploadTask) {
    std::weak_ptr<UploadManager> weak = weak_from_this();
    ui::mainLoop().post([weak, taskId] {
      if (auto self = weak.lock()) self->engines_.stopUploadTask(taskId);
    });
  }
  startUpload();
}

// Statuses and the count are settled before anybody is told, so an observer that calls back finds
// the queue consistent. Nothing is started here; the timers stay off until the next startUpload.
void UploadManager::stopAllUpload() {
  stopTimer();
  std::vector<std::shared_ptr<UploadInfo>> changed;
  for (const auto& info : mUploadList) {
    if (isWaiting(*info)) {
      info->mUploadStatus = UploadStatusFailed;
      changed.push_back(info);
    } else if (isUploading(*info)) {
      info->mUploadStatus = UploadStatusFailed;
      if (info->mTaskID > 0 && engines_.stopUploadTask) {
        engines_.stopUploadTask(static_cast<uint32_t>(info->mTaskID));
      }
      info->mTaskID = -1;
      info->mISCHECKING = false;
      changed.push_back(info);
    }
  }
  nUploadingCount = 0;
  for (const auto& info : changed) tellAndForget(*info, UploadStatusFailed);
}

void UploadManager::deleteDownloadWithLocalPath(const std::vector<std::string>& localPaths) {
  std::vector<std::shared_ptr<UploadInfo>> gone;
  for (const auto& path : localPaths) {
    for (const auto& info : mUploadList) {
      // Status Deleted also marks what this call has handled, so a path given twice does not stop
      // the task or lower the count a second time.
      if (info->mLocalPath != path || info->mUploadStatus == UploadStatusDeleted) continue;
      if (isUploading(*info)) {
        if (info->mTaskID > 0 && engines_.stopUploadTask) {
          engines_.stopUploadTask(static_cast<uint32_t>(info->mTaskID));
        }
        if (!info->mISCHECKING) --nUploadingCount;
      }
      info->mUploadStatus = UploadStatusDeleted;
      info->mTaskID = -1;
      gone.push_back(info);
    }
  }
  // Erased after the walk, since erasing inside the range-for would invalidate its iterators. The
  // vector `gone` keeps the records alive for the calls below.
  std::erase_if(mUploadList, [](const auto& i) { return i->mUploadStatus == UploadStatusDeleted; });
  // The photo goes back to normal; it stays linked, as a new backup may queue it again.
  for (const auto& info : gone) tellPhoto(*info, 0, UploadStatusDeleted);
  startUpload();
}

bool UploadManager::isUploadFinished() const {
  return std::none_of(mUploadList.begin(), mUploadList.end(),
                      [](const auto& i) { return isWaiting(*i) || isUploading(*i); });
}

// Leaves nUploadingCount and the writers as they are, so stopAllUpload has to run first to bring
// the count to 0. A writer still at work later finds its record unlisted, and its file is removed.
void UploadManager::deleteUploadList() { mUploadList.clear(); }

// An empty vector restarts nothing, while nullopt restarts every Paused or Failed item. Given the
// path of one failed item, that one becomes Waiting and other failed items stay Failed.
void UploadManager::reStartUploadWithLocalPath(
    const std::optional<std::vector<std::string>>& localPaths) {
  auto restartable = [](const UploadInfo& i) {
    return i.mUploadStatus == UploadStatusPaused || i.mUploadStatus == UploadStatusFailed;
  };
  if (localPaths) {
    for (const auto& info : mUploadList) {
      if (restartable(*info) && std::find(localPaths->begin(), localPaths->end(),
                                          info->mLocalPath) != localPaths->end()) {
        info->mUploadStatus = UploadStatusWaiting;
      }
    }
    startUpload();
    return;
  }
  nUploadingCount = 0;
  const auto items = mUploadList;
  for (const auto& info : items) {
    if (restartable(*info)) {
      info->mUploadStatus = UploadStatusWaiting;
      info->mISCHECKING = false;
      tellPhoto(*info, 0, UploadStatusWaiting);
      tellRow(*info, 0, 0, info->mFileSize, UploadStatusWaiting);
    }
    startUpload();
  }
}

// A null or empty image is still listed; its writer reports failure and the record ends as Failed.
void UploadManager::uploadFileWithImage(ui::ImagePtr image, std::shared_ptr<UploadInfo> info) {
  if (!info) return;
  // The pixels are taken here; the writer works on its own copy.
  std::optional<media::Bitmap> bitmap;
  if (image) bitmap = image->toBitmap();
  // Shared because std::function needs a copyable callable; copying it then copies a pointer and
  // not the pixels.
  auto pixels = std::make_shared<std::optional<media::Bitmap>>(std::move(bitmap));
  startWriter(std::move(info), [write = engines_.writeJpeg, pixels](const std::string& path) {
    return *pixels && !(*pixels)->empty() && write(**pixels, path);
  });
}

void UploadManager::uploadFileWithMovie(const std::string& recording,
                                        std::shared_ptr<UploadInfo> info) {
  if (!info) return;
  startWriter(std::move(info), [copy = engines_.copyFile, recording](const std::string& path) {
    return copy(recording, path);
  });
}

void UploadManager::startWriter(std::shared_ptr<UploadInfo> info,
                                std::function<bool(const std::string& path)> make) {
  info->mUploadStatus = UploadStatusPreparing;
  mUploadList.push_back(info);
  // The writer hands the outcome back, so the record is written on this thread only.
  const uint64_t id = nextWriter_++;
  auto loop = ui::mainLoopShared();
  std::weak_ptr<UploadManager> weak = weak_from_this();
  // The entry is complete before its result can be handled, as that runs on the main loop after
  // this call has returned. The thread takes its own copy of the path, so it need not read the
  // record.
  Writer& w = writers_[id];
  w.info = info;
  w.thread = std::thread([weak, loop, id, make = std::move(make), path = info->mLocalPath]() {
    Written result;
    if (make(path)) {
      std::error_code ec;
      const auto size = std::filesystem::file_size(path, ec);
      auto cid = tw_common::getCidWithFilePath(path);
      // Success needs the file made, its size read and its content id found; otherwise the result
      // keeps ok false.
      if (!ec && cid) result = {true, *cid, size};
    }
    loop->post([weak, id, result] {
      if (auto self = weak.lock()) self->writeDataToFileFinished(id, result);
    });
  });
}

bool UploadManager::isListed(const UploadInfo* info) const {
  return std::any_of(mUploadList.begin(), mUploadList.end(),
                     [&](const auto& i) { return i.get() == info; });
}

void UploadManager::writeDataToFileFinished(uint64_t writer, const Written& result) {
  // Taking the node out holds the thread and the record until this call ends. The thread must be
  // joined before the node is destroyed.
  auto node = writers_.extract(writer);
  if (node.empty()) return;
  if (node.mapped().thread.joinable()) node.mapped().thread.join();  // it ends right after posting
  auto info = node.mapped().info;
  if (!isListed(info.get()) || info->mUploadStatus != UploadStatusPreparing) {
    // Deleted (or the list emptied) while it was written: it stays gone, and so does its file.
    std::error_code ec;
    std::filesystem::remove(info->mLocalPath, ec);
    return;
  }
  // Neither outcome touches nUploadingCount, because a Preparing item holds no slot.
  if (!result.ok) {
    rt::logf("upload queue: could not write %s", info->mLocalPath.c_str());
    info->mUploadStatus = UploadStatusFailed;
    tellRow(*info, 0, 0, info->mFileSize, UploadStatusFailed);
    info->uploadListObserver.reset();
  } else {
    info->mCid = result.cid;
    info->mFileSize = result.size;
    info->mUploadStatus = UploadStatusWaiting;
    info->mProgress = 0;
    tellRow(*info, 0, 0, info->mFileSize, UploadStatusWaiting);
  }
  startUpload();
}

}  // namespace tw
