// The process's transfer tasks, one per peer id, and their history in Spider.db. Any thread
// may use it: every lookup and change of the list holds the manager's lock, and a task's own
// file list has its own (taken after the manager's, never before).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "peer/db/TaskTableItem.h"
#include "peer/task/TpTaskInfo.h"
#include "rt/NotificationCenter.h"

namespace tw {

namespace rt {
class Thread;
}  // namespace rt

class TpDevice;
class TpFile;
class TpFileManager;

class TpTaskManager {
 public:
  static constexpr const char* kAppTerminateNotification = "App_Terminate_Notification";
  static constexpr size_t kInitialCapacity = 8;
  // How many numbered names ("a(1).jpg" ...) are tried before giving up.
  static constexpr int kMaxFreeNameTries = 9999;

  struct Config {
    std::shared_ptr<const TpFileManager> files;  // the application's store
    rt::NotificationCenter* center = nullptr;    // the default centre
    TpTaskInfo::Context taskContext;             // for the tasks the manager makes
  };

  // The process's manager, made on first use; it saves every task on termination.
  static TpTaskManager& defaultManager();
  TpTaskManager();
  explicit TpTaskManager(Config config);
  ~TpTaskManager();
  TpTaskManager(const TpTaskManager&) = delete;
  TpTaskManager& operator=(const TpTaskManager&) = delete;

  // Nothing for a null task or one whose peer id already has a task.
  void addTask(const std::shared_ptr<TpTaskInfo>& task);
  void removeTask(const std::shared_ptr<TpTaskInfo>& task);
  void removeAllTask();
  // Stops every file of the tasks still busy sending (status above 3).
  void stopAllTask();
  int32_t getUncompleteTaskCount() const;
  std::shared_ptr<TpTaskInfo> getTaskInfoWithDevice(const TpDevice* device) const;
  std::shared_ptr<TpTaskInfo> getTaskInfoWithDevice(const std::shared_ptr<TpDevice>& device) const {
    return getTaskInfoWithDevice(device.get());
  }
  std::shared_ptr<TpTaskInfo> getTaskInfoWithPeerId(std::optional<std::string_view> peerId) const;
  std::vector<std::shared_ptr<TpTaskInfo>> taskList() const;
  // Wi-Fi discovery dropped the peer: its batch in flight fails at once (any thread).
  void peerLeft(const std::string& peerId);

  // Puts the files into the device's task, making it when there is none; answers the task
  // (null for no files or no device).
  std::shared_ptr<TpTaskInfo> insertFileList(const std::vector<std::shared_ptr<TpFile>>& files,
                                             const std::shared_ptr<TpDevice>& device);

  // A local path for a file about to be received: the wanted one unless something is on disk
  // there or an unfinished file of any task holds it, else the first free "name(n).ext" beside
  // it. nullopt when none is free. Received files never replace earlier ones this way; callers
  // pick the names of one batch together (freeLocalPaths) and put the files into their task
  // before the next batch is named.
  std::optional<std::string> freeLocalPath(std::string_view wanted) const;
  // The same for each file of one batch, in order, none taking a name an earlier one took;
  // nullopt for a file with no free name. Many files of one name cost about one look-up each.
  std::vector<std::optional<std::string>> freeLocalPaths(
      const std::vector<std::string>& wanted) const;

  // Replaces the peer's saved history by the task, in one transaction. The task is read now;
  // with a thread the database work runs there without waiting (then SQLITE_OK means
  // queued), else here. A task without files is not saved. Whatever order the writes run in,
  // the last state taken of a peer is the one that stays.
  int saveTaskToDatabase(const std::shared_ptr<TpTaskInfo>& task, rt::Thread* thread);
  int saveTableItemToDatabase(const TaskTableItem& item);
  // Deletes one batch from the peer's saved history, and its finished files from the peer's
  // task in memory. The delete stays whatever saves of the peer were taken before it and are
  // still to be written. When no file of the peer is left, its head goes too, and so does its
  // task when complete. Files saved without a batch id are deleted by their local paths
  // (`ungroupedPaths`, with an empty `groupId`); an empty `groupId` without paths deletes only
  // the head of a peer without files. Memory changes only when the database delete succeeded.
  // Any thread.
  int deleteHistoryBatch(const std::string& peerId, const std::string& groupId,
                         const std::vector<std::string>& ungroupedPaths = {});
  // The peer's saved task, also put into the list; null when nothing is saved.
  std::shared_ptr<TpTaskInfo> invokeTaskInfoFromDatabaseWithDevice(
      const std::shared_ptr<TpDevice>& device);
  // The loading alone.
  std::shared_ptr<TpTaskInfo> taskFromDatabaseWithDevice(const std::shared_ptr<TpDevice>& device);
  // Fails every unfinished file and saves every task, here and now.
  void appTerminate(const rt::Notification& notification);

  static TaskTableItem tableItemFromTask(const TpTaskInfo& task);

 private:
  struct SaveLedger;

  std::shared_ptr<TpTaskInfo> findLocked(const std::optional<std::string>& peerId) const;
  TpTaskInfo::Context taskContext() const;

  const std::shared_ptr<const TpFileManager> mFiles;
  rt::NotificationCenter* const mCenter;
  // The loop of the tasks it makes is held weakly (as tasks hold it): timers on that loop may
  // hold what holds the manager.
  TpTaskInfo::Context mTaskContext;
  std::weak_ptr<rt::RunLoop> mTaskLoop;
  bool mTaskLoopGiven = false;
  const std::shared_ptr<SaveLedger> mLedger;

  mutable std::recursive_mutex mMutex;
  std::vector<std::shared_ptr<TpTaskInfo>> taskList_;
  rt::NotificationCenter::Subscription mTerminate;
};

}  // namespace tw
