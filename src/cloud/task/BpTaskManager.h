#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "cloud/runner/BpRunnerManager.h"
#include "cloud/task/BpTask.h"
#include "cloud/task/BpTaskInfo.h"
#include "cloud/task/IBpDownloadListenner.h"
#include "cloud/task/IBpUploadListenner.h"

namespace tw {

class BpDownloadTask;

// The transfer managers: downloads drop every ended transfer, uploads keep their finished and
// failed records for the upload screens and drop only stopped ones. The class operations are the
// whole transfer interface of the screens, called on the main thread.
class BpTaskManager : public BpRunnerManager {
 public:
  static constexpr int32_t kMaxConcurrentTransfers = 3;
  using TaskInfoList = std::vector<std::shared_ptr<BpTaskInfo>>;

  BpTaskManager(bool successCfg, bool failedCfg, bool cancelCfg, int32_t concurrentCount);

  static std::shared_ptr<BpTaskManager> downloadManager();
  static std::shared_ptr<BpTaskManager> uploadManager();

  // The file goes to BpStorageLayout getUserFilePath(user, drive path). While a download into
  // that file is queued, its id is answered and the listener joins it.
  static uint32_t startDownloadTaskByUrl(const std::string& url, const std::string& cloudPath,
                                         const std::string& userId,
                                         std::shared_ptr<IBpDownloadListenner> listener = nullptr);
  static uint32_t startUploadTaskByFile(const std::string& localPath, const std::string& cloudPath,
                                        const std::string& userId, const std::string& cid,
                                        std::shared_ptr<IBpUploadListenner> listener = nullptr);
  static void stopDownloadTask(uint32_t taskId);
  static void stopUploadTask(uint32_t taskId);
  static void stopAllUploadTask();
  static void setDownloadListener(std::shared_ptr<IBpDownloadListenner> listener,
                                  uint32_t taskId);  // ...toTask
  static void setUploadListener(std::shared_ptr<IBpUploadListenner> listener, uint32_t taskId);
  static std::shared_ptr<BpTaskInfo> getDownloadTaskInfo(uint32_t taskId);
  static std::shared_ptr<BpTaskInfo> getUploadTaskInfo(uint32_t taskId);
  static std::shared_ptr<BpTaskInfo> getDownloadTaskInfoByUser(const std::string& userId,
                                                               const std::string& cloudPath);
  static std::shared_ptr<BpTaskInfo> getUploadTaskInfoByUser(const std::string& userId,
                                                             const std::string& cloudPath);
  static std::optional<TaskInfoList> getDownloadTaskInfoListForState(uint32_t mask);
  static std::optional<TaskInfoList> getUploadTaskInfoListForState(uint32_t mask);

  uint32_t startTask(std::shared_ptr<IBpRunner> task) { return startRunner(std::move(task)); }
  void stopTask(uint32_t id) { stopRunner(id); }
  void pauseTask(uint32_t id) { pauseRunner(id); }
  void resumeTask(uint32_t id) { resumeRunner(id); }
  void removeTask(uint32_t id) { removeRunner(id); }
  void stopAllTask() { stopAllRunner(); }
  std::shared_ptr<IBpRunner> getTaskByTaskId(uint32_t id) const { return getRunnerByRunnerId(id); }
  std::optional<TaskInfoList> getTaskInfoListWithType(uint32_t mask) const;
  // The queued download into that local file, if any.
  std::shared_ptr<BpDownloadTask> getDownloadTaskByLocalPath(const std::string& localPath) const;
  // The first task in queue order whose record has that user id and drive path.
  std::shared_ptr<BpTask> getTaskByUser(const std::string& userId,
                                        const std::string& cloudPath) const;  // ...andCloudPath
};

}  // namespace tw
