/*
 * Runs downloads and uploads through two process-wide managers built on the same runner queue
 * logic. The static calls build a task with its record, or look one up, on the manager for their
 * direction; the member calls search that manager's own queue. A task can be found by id, by user
 * and cloud path, or, for downloads, by local path. Lookups that find nothing return null or
 * nullopt, and setting a listener then does nothing.
 */
#include "cloud/task/BpTaskManager.h"

#include "cloud/storage/BpStorageLayout.h"
#include "cloud/task/BpDownloadTask.h"
#include "cloud/task/BpUploadTask.h"
#include "common/fs/BpFileManager.h"

namespace tw {

BpTaskManager::BpTaskManager(bool successCfg, bool failedCfg, bool cancelCfg,
                             int32_t concurrentCount)
    : BpRunnerManager(concurrentCount, successCfg, failedCfg, cancelCfg) {}

std::shared_ptr<BpTaskManager> BpTaskManager::downloadManager() {
  // A function-local static is built once, on first use, even when several threads arrive
  // together.
  static const std::shared_ptr<BpTaskManager> instance =
      std::make_shared<BpTaskManager>(true, true, true, kMaxConcurrentTransfers);
  return instance;
}

std::shared_ptr<BpTaskManager> BpTaskManager::uploadManager() {
  // Unlike the download manager, this one passes false for the success and failure flags.
  static const std::shared_ptr<BpTaskManager> instance =
      std::make_shared<BpTaskManager>(false, false, true, kMaxConcurrentTransfers);
  return instance;
}

uint32_t BpTaskManager::startDownloadTaskByUrl(const std::string& url, const std::string& cloudPath,
                                               const std::string& userId,
                                               std::shared_ptr<IBpDownloadListenner> listener) {
  auto info = std::make_shared<BpTaskInfo>();
  info->setMUserId(userId);
  info->setMCloudPath(cloudPath);
  // Empty when the user id or drive path is refused. The task is still created, and the downloader
  // ends it with kErrCreateFile at the latest once a good response arrives, so the listener hears
  // of the failure.
  const std::string local = BpStorageLayout::manager().getUserFilePath(userId, cloudPath);
  // Two downloads into one file would share its temporary file: the later request joins the
  // download that is already under way.
  if (auto running = downloadManager()->getDownloadTaskByLocalPath(local)) {
    // The running download keeps its own address; the url given here is not used. Both callers get
    // the same id, so a stop or a setDownloadListener through it affects both.
    running->addListener(std::move(listener));
    return running->getRunnerId();
  }
  info->setMLocalPath(local);
  auto task = std::make_shared<BpDownloadTask>(info, url, local, std::move(listener));
  return downloadManager()->startTask(std::move(task));
}

uint32_t BpTaskManager::startUploadTaskByFile(const std::string& localPath,
                                              const std::string& cloudPath,
                                              const std::string& userId, const std::string& cid,
                                              std::shared_ptr<IBpUploadListenner> listener) {
  auto info = std::make_shared<BpTaskInfo>();
  info->setMUserId(userId);
  info->setMCloudPath(cloudPath);
  info->setMLocalPath(localPath);
  info->setMCid(cid);
  // Set before the start because BpTaskInfo::setTaskInfo ignores upload steps while the size is 0.
  info->setFileSize(BpFileManager::getFileSize(localPath));
  auto task = std::make_shared<BpUploadTask>(info, std::nullopt, localPath, std::move(listener));
  return uploadManager()->startTask(std::move(task));
}

void BpTaskManager::stopDownloadTask(uint32_t taskId) { downloadManager()->stopTask(taskId); }
void BpTaskManager::stopUploadTask(uint32_t taskId) { uploadManager()->stopTask(taskId); }
void BpTaskManager::stopAllUploadTask() { uploadManager()->stopAllTask(); }

void BpTaskManager::setDownloadListener(std::shared_ptr<IBpDownloadListenner> listener,
                                        uint32_t taskId) {
  // An unknown id or a task of another type makes the cast null, and the listener is dropped.
  if (auto t =
          std::dynamic_pointer_cast<BpDownloadTask>(downloadManager()->getTaskByTaskId(taskId))) {
    // Replaces the whole list, including listeners that joined through a later request for the
    // same path.
    t->setListener(std::move(listener));
  }
}

void BpTaskManager::setUploadListener(std::shared_ptr<IBpUploadListenner> listener,
                                      uint32_t taskId) {
  if (auto t = std::dynamic_pointer_cast<BpUploadTask>(uploadManager()->getTaskByTaskId(taskId))) {
    t->setListener(std::move(listener));
  }
}

std::shared_ptr<BpTaskInfo> BpTaskManager::getDownloadTaskInfo(uint32_t taskId) {
  // The cast keeps null as null, so callers have one case to test.
  return std::dynamic_pointer_cast<BpTaskInfo>(downloadManager()->getRunnerInfo(taskId));
}

std::shared_ptr<BpTaskInfo> BpTaskManager::getUploadTaskInfo(uint32_t taskId) {
  return std::dynamic_pointer_cast<BpTaskInfo>(uploadManager()->getRunnerInfo(taskId));
}

std::shared_ptr<BpTaskInfo> BpTaskManager::getDownloadTaskInfoByUser(const std::string& userId,
                                                                     const std::string& cloudPath) {
  // Returns the live record, not a copy, so its numbers go on changing while the transfer runs.
  auto t = downloadManager()->getTaskByUser(userId, cloudPath);
  return t ? t->getTaskInfo() : nullptr;
}

std::shared_ptr<BpTaskInfo> BpTaskManager::getUploadTaskInfoByUser(const std::string& userId,
                                                                   const std::string& cloudPath) {
  auto t = uploadManager()->getTaskByUser(userId, cloudPath);
  return t ? t->getTaskInfo() : nullptr;
}

std::optional<BpTaskManager::TaskInfoList> BpTaskManager::getDownloadTaskInfoListForState(
    uint32_t mask) {
  return downloadManager()->getTaskInfoListWithType(mask);
}

std::optional<BpTaskManager::TaskInfoList> BpTaskManager::getUploadTaskInfoListForState(
    uint32_t mask) {
  return uploadManager()->getTaskInfoListWithType(mask);
}

std::optional<BpTaskManager::TaskInfoList> BpTaskManager::getTaskInfoListWithType(
    uint32_t mask) const {
  auto infos = getRunnerInfoListWithType(mask);
  if (!infos) return std::nullopt;
  TaskInfoList out;
  for (auto& i : *infos) {
    // Records of another type are left out instead of appearing as null entries.
    if (auto t = std::dynamic_pointer_cast<BpTaskInfo>(i)) out.push_back(std::move(t));
  }
  // Checked again after the filter, so a caller that gets a list can rely on at least one entry.
  if (out.empty()) return std::nullopt;
  return out;
}

std::shared_ptr<BpDownloadTask> BpTaskManager::getDownloadTaskByLocalPath(
    const std::string& localPath) const {
  // Refused paths are all empty, so without this test unrelated refused downloads would join each
  // other.
  if (localPath.empty()) return nullptr;
  // Walks a copy, so the queue lock is not held during the casts and comparisons, and the copy's
  // references keep the runners alive.
  for (auto& r : mRunnerQueue.getEnumerator()) {
    auto t = std::dynamic_pointer_cast<BpDownloadTask>(r);
    // An exact text comparison, which works because startDownloadTaskByUrl builds each path
    // through the same layout.
    if (t && t->mLocalPath() == localPath) return t;
  }
  return nullptr;
}

std::shared_ptr<BpTask> BpTaskManager::getTaskByUser(const std::string& userId,
                                                     const std::string& cloudPath) const {
  for (auto& r : mRunnerQueue.getEnumerator()) {
    auto t = std::dynamic_pointer_cast<BpTask>(r);
    if (!t) continue;
    // Never null, since the BpTask constructor creates a record when it is given none.
    auto info = t->getTaskInfo();
    // Both must match, as two members can have the same cloud path. With several matches, the one
    // queued first wins.
    if (info->mUserId() == userId && info->mCloudPath() == cloudPath) return t;
  }
  return nullptr;
}

}  // namespace tw
