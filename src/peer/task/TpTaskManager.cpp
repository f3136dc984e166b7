#include "peer/task/TpTaskManager.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/db/SqliteDatabase.h"
#include "common/db/SqliteTransaction.h"
#include "peer/db/DBSupport.h"
#include "peer/db/TaskFileTable.h"
#include "peer/db/TaskTable.h"
#include "peer/model/TpDevice.h"
#include "peer/store/TpFileManager.h"
#include "peer/task/TpFile.h"
#include "rt/Log.h"
#include "rt/ParallelFor.h"
#include "rt/RunLoop.h"
#include "rt/Thread.h"

namespace tw {

// The order in which states of each peer were taken, so that a write of an older state that
// runs late (queued on a worker while a newer one was written here) changes nothing, and the
// batches deleted from the history since, so that such a write does not bring them back.
struct TpTaskManager::SaveLedger {
  std::mutex mutex;  // held across each write and delete: one at a time, in any thread
  uint64_t next = 1;
  std::map<std::string, uint64_t> written;
  std::multiset<uint64_t> pending;  // saves taken and not yet written (or given up)
  struct DeletedBatch {
    std::string peerId;
    std::string groupId;
    std::vector<std::string> ungroupedPaths;  // with an empty groupId
    uint64_t order;

    bool covers(const std::string& peer, const std::string& group, const std::string& path) const {
      if (peer != peerId || group != groupId) return false;
      return !group.empty() ||
             std::find(ungroupedPaths.begin(), ungroupedPaths.end(), path) != ungroupedPaths.end();
    }
  };
  // Kept while a save taken before it may still run.
  std::vector<DeletedBatch> deleted;

  // A save taken, until it is written or given up.
  class Pending {
   public:
    explicit Pending(std::shared_ptr<SaveLedger> ledger)
        : ledger_(std::move(ledger)), order_(ledger_->take()) {}
    ~Pending() { ledger_->finish(order_); }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    uint64_t order() const { return order_; }

   private:
    const std::shared_ptr<SaveLedger> ledger_;
    const uint64_t order_;
  };

  uint64_t take() {
    std::lock_guard lock(mutex);
    pending.insert(next);
    return next++;
  }
  void finish(uint64_t order) {
    std::lock_guard lock(mutex);
    if (auto it = pending.find(order); it != pending.end()) pending.erase(it);
    const uint64_t oldest = pending.empty() ? UINT64_MAX : *pending.begin();
    std::erase_if(deleted, [oldest](const DeletedBatch& d) { return d.order < oldest; });
  }

  // Replaces the peer's saved history by `item`, taken at `order`, leaving out the batches
  // deleted after it was taken.
  int write(const std::shared_ptr<const TpFileManager>& files, TaskTableItem item, uint64_t order) {
    const std::string peerId = item.mPeerId.value_or("");
    std::lock_guard lock(mutex);
    auto it = written.find(peerId);
    if (it != written.end() && it->second > order) return SQLITE_OK;  // a newer state is stored
    const size_t before = item.mFileList.size();
    std::erase_if(item.mFileList, [&](const TaskTableFileItem& file) {
      return std::any_of(deleted.begin(), deleted.end(), [&](const DeletedBatch& d) {
        return d.order > order &&
               d.covers(peerId, file.mGroupID.value_or(""), file.mFullLocalPath.value_or(""));
      });
    });
    // Nothing but deleted batches: the history stays as the delete left it.
    if (before > 0 && item.mFileList.empty()) return SQLITE_OK;
    DBSupport support(files);
    auto db = support.createDB();
    if (!db) {
      rt::logf("transfer history not saved: cannot open %s", support.databasePath().c_str());
      return SQLITE_CANTOPEN;
    }
    SqliteTransaction tx(*db);
    int rc = tx.beginCode();
    if (rc == SQLITE_OK) rc = DBSupport::createTables(db.get(), DBTableTypeTask);
    if (rc == SQLITE_OK) rc = TaskTable::deleteItem(db.get(), peerId);
    if (rc == SQLITE_OK) rc = TaskTable::insertItem(item, db.get());
    if (rc == SQLITE_OK) rc = tx.commit();
    if (rc != SQLITE_OK) {
      // The transaction guard rolls back: the earlier history stays whole.
      rt::logf("transfer history of %s not saved: %s", peerId.c_str(),
               db->lastErrorMessage().c_str());
      return rc;
    }
    written[peerId] = order;
    return SQLITE_OK;
  }

  // Deletes the batch's rows (or the peer's rows without a batch id for `ungroupedPaths`), and
  // the peer's head when no file of it is left (`peerGone`). `deleted` runs under the lock
  // once the delete is committed, so that no save taken after it reads a state from before it.
  int deleteBatch(const std::shared_ptr<const TpFileManager>& files, const std::string& peerId,
                  const std::string& groupId, const std::vector<std::string>& ungroupedPaths,
                  bool* peerGone, const std::function<void()>& onDeleted) {
    *peerGone = false;
    std::lock_guard lock(mutex);
    // Marked before the rows go, so that no save taken earlier writes the batch back.
    const bool marked = (!groupId.empty() || !ungroupedPaths.empty()) && !pending.empty();
    if (marked) deleted.push_back({peerId, groupId, ungroupedPaths, next++});
    const int rc = deleteRows(files, peerId, groupId, ungroupedPaths, peerGone);
    if (rc != SQLITE_OK) {
      *peerGone = false;
      // The rows stay, so the saves that would have left them out must keep them too.
      if (marked) deleted.pop_back();
      rt::logf("history: delete of a batch failed (%d)", rc);
      return rc;
    }
    if (onDeleted) onDeleted();
    return rc;
  }

  static int deleteRows(const std::shared_ptr<const TpFileManager>& files,
                        const std::string& peerId, const std::string& groupId,
                        const std::vector<std::string>& ungroupedPaths, bool* peerGone) {
    DBSupport support(files);
    auto db = support.createDB();
    if (!db) return SQLITE_CANTOPEN;
    int rc = DBSupport::createTables(db.get(), DBTableTypeTask);
    SqliteTransaction tx(*db);
    if (rc == SQLITE_OK) rc = tx.beginCode();
    if (rc == SQLITE_OK && !groupId.empty()) rc = TaskFileTable::deleteItem(db.get(), groupId);
    // Rows without a batch go by their files, and only the peer's (an empty id would match
    // other peers').
    if (groupId.empty() && !peerId.empty()) {
      for (const auto& path : ungroupedPaths) {
        if (rc != SQLITE_OK) break;
        rc = TaskFileTable::deleteUngroupedItem(db.get(), peerId, path);
      }
    }
    if (rc == SQLITE_OK && !peerId.empty() && TaskFileTable::getItemsCount(db.get(), peerId) == 0) {
      rc = TaskTable::deleteItem(db.get(), peerId);
      *peerGone = rc == SQLITE_OK;
    }
    if (rc == SQLITE_OK) rc = tx.commit();
    return rc;
  }
};

TpTaskManager& TpTaskManager::defaultManager() {
  // Never destroyed: workers may still look tasks up while the process ends.
  static TpTaskManager* const manager = new TpTaskManager();
  return *manager;
}

TpTaskManager::TpTaskManager() : TpTaskManager(Config()) {}

TpTaskManager::TpTaskManager(Config config)
    : mFiles(config.files ? std::move(config.files) : TpFileManager::manager()),
      mCenter(config.center ? config.center : &rt::NotificationCenter::defaultCenter()),
      mTaskContext(std::move(config.taskContext)),
      mLedger(std::make_shared<SaveLedger>()) {
  mTaskLoopGiven = mTaskContext.loop != nullptr;
  mTaskLoop = mTaskContext.loop;
  mTaskContext.loop.reset();
  taskList_.reserve(kInitialCapacity);
  mTerminate = mCenter->addObserver(kAppTerminateNotification,
                                    [this](const rt::Notification& n) { appTerminate(n); });
}

TpTaskManager::~TpTaskManager() { mTerminate.reset(); }

TpTaskInfo::Context TpTaskManager::taskContext() const {
  TpTaskInfo::Context context = mTaskContext;
  if (mTaskLoopGiven) context.loop = mTaskLoop.lock();
  return context;
}

std::shared_ptr<TpTaskInfo> TpTaskManager::findLocked(
    const std::optional<std::string>& peerId) const {
  for (const auto& task : taskList_) {
    const auto& device = task->mDevice();
    if ((device ? device->getPeerId() : std::nullopt) == peerId) return task;
  }
  return nullptr;
}

void TpTaskManager::addTask(const std::shared_ptr<TpTaskInfo>& task) {
  if (!task) return;
  std::lock_guard lock(mMutex);
  const auto& device = task->mDevice();
  if (findLocked(device ? device->getPeerId() : std::nullopt)) return;
  taskList_.push_back(task);
}

void TpTaskManager::removeTask(const std::shared_ptr<TpTaskInfo>& task) {
  if (!task) return;
  std::lock_guard lock(mMutex);
  std::erase(taskList_, task);
}

void TpTaskManager::removeAllTask() {
  std::vector<std::shared_ptr<TpTaskInfo>> gone;
  {
    std::lock_guard lock(mMutex);
    gone.swap(taskList_);
  }
  // Tasks end outside the lock: their transfers are cancelled as they go.
}

void TpTaskManager::stopAllTask() {
  for (const auto& task : taskList()) {
    if (isUnfinishedStatus(task->mStatus())) task->stopAllFileTask();
  }
}

int32_t TpTaskManager::getUncompleteTaskCount() const {
  std::lock_guard lock(mMutex);
  int32_t count = 0;
  for (const auto& task : taskList_) {
    if (isUnfinishedStatus(task->mStatus())) ++count;
  }
  return count;
}

std::shared_ptr<TpTaskInfo> TpTaskManager::getTaskInfoWithDevice(const TpDevice* device) const {
  if (!device) return nullptr;
  const auto peerId = device->getPeerId();
  if (!peerId) return nullptr;
  std::lock_guard lock(mMutex);
  return findLocked(peerId);
}

std::shared_ptr<TpTaskInfo> TpTaskManager::getTaskInfoWithPeerId(
    std::optional<std::string_view> peerId) const {
  if (!peerId) return nullptr;
  std::lock_guard lock(mMutex);
  return findLocked(std::string(*peerId));
}

std::vector<std::shared_ptr<TpTaskInfo>> TpTaskManager::taskList() const {
  std::lock_guard lock(mMutex);
  return taskList_;
}

void TpTaskManager::peerLeft(const std::string& peerId) {
  auto task = getTaskInfoWithPeerId(peerId);
  // A peer met over Bluetooth as well keeps its own session there.
  if (!task || !task->mDevice() || task->mDevice()->getDeviceType() != TpDevice::TpDeviceTypeWifi) {
    return;
  }
  task->peerGone();
}

std::shared_ptr<TpTaskInfo> TpTaskManager::insertFileList(
    const std::vector<std::shared_ptr<TpFile>>& files, const std::shared_ptr<TpDevice>& device) {
  if (files.empty() || !device) return nullptr;
  std::lock_guard lock(mMutex);
  auto task = findLocked(device->getPeerId());
  if (!task) {
    task = TpTaskInfo::initWithDevice(device, {}, taskContext());
    taskList_.push_back(task);
  }
  for (const auto& file : files) {
    if (file) file->setMTask(task);
  }
  task->addFiles(files);
  return task;
}

namespace {

// Whether anything is at a path, with the folders of the paths opened once each: a name is then
// looked up in its folder alone instead of along its whole path again, and a batch asks about
// many names in a few folders.
class PathProbe {
 public:
  PathProbe() = default;
  PathProbe(const PathProbe&) = delete;
  PathProbe& operator=(const PathProbe&) = delete;
  ~PathProbe() {
    for (const auto& [path, folder] : folders_) {
      if (folder.fd >= 0) ::close(folder.fd);
    }
  }

  // True when something is there, a dangling link too (writing there would follow it), or
  // when that cannot be told.
  bool taken(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && slash + 1 < path.size()) {
      if (const Folder* folder = find(path.substr(0, slash))) {
        if (folder->fd >= 0) {
          struct stat st {};
          if (::fstatat(folder->fd, path.c_str() + slash + 1, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            return true;
          }
          return !isMissing(errno);
        }
        if (isMissing(folder->error)) return false;  // no folder, so nothing in it
      }
    }
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() !=
           std::filesystem::file_type::not_found;
  }

 private:
  // Beyond these, names are looked up along their whole paths.
  static constexpr size_t kMaxFolders = 8;
  struct Folder {
    int fd = -1;
    int error = 0;
  };

  // As for a path looked up whole: nothing there, or a file where a folder would be.
  static bool isMissing(int error) { return error == ENOENT || error == ENOTDIR; }

  const Folder* find(std::string path) {
    auto it = folders_.find(path);
    if (it != folders_.end()) return &it->second;
    if (folders_.size() >= kMaxFolders) return nullptr;
    Folder folder;
    folder.fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder.fd < 0) folder.error = errno;
    return &folders_.emplace(std::move(path), folder).first->second;
  }

  std::unordered_map<std::string, Folder> folders_;
};

// Whether something is at each of the paths. Each look-up of a name that is not there costs
// the file system a search of its folder, and most names of a batch are not there: a large
// batch has them looked up on a few threads at once.
std::vector<char> probeAll(const std::vector<const std::string*>& paths) {
  std::vector<char> taken(paths.size());
  rt::ParallelFor::run(paths.size(), 128, 4, [&paths, &taken](size_t begin, size_t end) {
    PathProbe disk;
    for (size_t i = begin; i < end; ++i) taken[i] = disk.taken(*paths[i]);
  });
  return taken;
}

}  // namespace

std::optional<std::string> TpTaskManager::freeLocalPath(std::string_view wanted) const {
  return freeLocalPaths({std::string(wanted)}).front();
}

std::vector<std::optional<std::string>> TpTaskManager::freeLocalPaths(
    const std::vector<std::string>& wanted) const {
  std::vector<std::optional<std::string>> chosen(wanted.size());
  std::lock_guard lock(mMutex);
  // The paths of unfinished files and those this batch took, looked up rather than walked for
  // each candidate.
  std::unordered_set<std::string> held;
  for (const auto& task : taskList_) task->addUnfinishedPaths(held);
  // Whether each wanted path itself is on disk, asked for all of them before any is picked.
  std::vector<const std::string*> distinct;
  std::vector<size_t> indexOf(wanted.size());  // each wanted path's place in `distinct`
  {
    std::unordered_map<std::string_view, size_t> firstIndex;
    for (size_t i = 0; i < wanted.size(); ++i) {
      if (wanted[i].empty()) continue;
      const auto [it, isNew] = firstIndex.emplace(wanted[i], distinct.size());
      if (isNew) distinct.push_back(&wanted[i]);
      indexOf[i] = it->second;
    }
  }
  const std::vector<char> onDisk = probeAll(distinct);
  PathProbe disk;
  auto isTaken = [&held, &disk](const std::string& path) {
    return held.count(path) != 0 || disk.taken(path);
  };
  // For each wanted path, the number its next "(n)" is tried from: the numbers below it were
  // found taken already, so a run of one name never starts again from 1.
  std::vector<int> nextNumber(distinct.size(), 0);  // by the path's place in `distinct`
  for (size_t i = 0; i < wanted.size(); ++i) {
    const std::string& path = wanted[i];
    if (path.empty()) continue;
    const size_t index = indexOf[i];
    int& n = nextNumber[index];  // 0: the name itself is still to be tried
    std::optional<std::string> free;
    if (n == 0) {
      n = 1;
      if (held.count(path) == 0 && onDisk[index] == 0) free = path;
    }
    if (!free) {
      // "folder/stem(n).ext": the number goes before the last extension; a leading dot is part
      // of the name, not an extension.
      const size_t slash = path.rfind('/');
      const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
      size_t dot = path.rfind('.');
      if (dot == std::string::npos || dot <= nameStart) dot = path.size();
      const std::string_view stem = std::string_view(path).substr(0, dot);
      const std::string_view extension = std::string_view(path).substr(dot);
      for (; n <= kMaxFreeNameTries && !free; ++n) {
        std::string candidate;
        candidate.reserve(path.size() + 8);
        candidate.append(stem).append("(").append(std::to_string(n)).append(")").append(extension);
        if (!isTaken(candidate)) free = std::move(candidate);
      }
    }
    if (free) {
      held.insert(*free);
      chosen[i] = std::move(free);
    }
  }
  return chosen;
}

TaskTableItem TpTaskManager::tableItemFromTask(const TpTaskInfo& task) {
  TaskTableItem item;
  const auto& device = task.mDevice();
  if (device) {
    item.mDeviceName = device->getDeviceName();
    item.mDeviceType = device->getDeviceType();
    item.mPeerId = device->getPeerId();
  }
  item.mStatus = static_cast<int32_t>(task.mStatus());
  for (const auto& file : task.mFileList()) {
    TaskTableFileItem row;
    row.mFullLocalPath = file->mFullLocalPath();
    row.mCloudPath = file->mCloudPath();
    row.mGroupID = file->mGroupID();
    row.mName = file->mName();
    row.mPeerId = item.mPeerId;
    // Whole 64-bit values: the column type holds them, and a file past 4 GiB keeps its size.
    row.mProgress = static_cast<int64_t>(file->mProgress());
    row.mSize = static_cast<int64_t>(file->mSize());
    row.mSpeed = file->mSpeed();
    row.mStatus = static_cast<int32_t>(file->mStatus());
    row.mTaskType = static_cast<int32_t>(file->mTaskType());
    row.mDate = file->mDate();
    row.mError = file->mErrorCode();
    item.mFileList.push_back(std::move(row));
  }
  return item;
}

int TpTaskManager::saveTaskToDatabase(const std::shared_ptr<TpTaskInfo>& task, rt::Thread* thread) {
  if (!task) return SQLITE_MISUSE;
  // Taken before the state is read: a delete that comes between is newer than this state.
  auto pending = std::make_shared<SaveLedger::Pending>(mLedger);
  TaskTableItem item = tableItemFromTask(*task);
  if (!item.mPeerId) return SQLITE_MISUSE;
  if (item.mFileList.empty()) return SQLITE_OK;  // the earlier history stays as it is
  if (!thread) return mLedger->write(mFiles, std::move(item), pending->order());
  auto loop = thread->loop();
  if (!loop) return SQLITE_MISUSE;
  loop->post([files = mFiles, ledger = mLedger, item = std::move(item), pending]() mutable {
    ledger->write(files, std::move(item), pending->order());
  });
  return SQLITE_OK;
}

int TpTaskManager::saveTableItemToDatabase(const TaskTableItem& item) {
  if (!item.mPeerId) return SQLITE_MISUSE;
  SaveLedger::Pending pending(mLedger);
  return mLedger->write(mFiles, item, pending.order());
}

int TpTaskManager::deleteHistoryBatch(const std::string& peerId, const std::string& groupId,
                                      const std::vector<std::string>& ungroupedPaths) {
  auto task = peerId.empty() ? nullptr : getTaskInfoWithPeerId(peerId);
  // The task in memory is what the next save writes: without the batch's finished files
  // there, the delete would come back. Files still moving stay; they are not history yet.
  auto forget = [&] {
    if (!task || (groupId.empty() && ungroupedPaths.empty())) return;
    for (const auto& file : task->mFileList()) {
      if (isUnfinishedStatus(file->mStatus()) || file->mGroupID() != groupId) continue;
      if (groupId.empty() && std::find(ungroupedPaths.begin(), ungroupedPaths.end(),
                                       file->mFullLocalPath()) == ungroupedPaths.end()) {
        continue;
      }
      task->removeFile(file);
    }
  };
  bool peerGone = false;
  const int rc = mLedger->deleteBatch(mFiles, peerId, groupId, ungroupedPaths, &peerGone, forget);
  // The peer's finished task leaves memory with its last history row.
  if (peerGone && task && task->isTaskComplete()) removeTask(task);
  return rc;
}

std::shared_ptr<TpTaskInfo> TpTaskManager::taskFromDatabaseWithDevice(
    const std::shared_ptr<TpDevice>& device) {
  if (!device) return nullptr;
  const auto peerId = device->getPeerId();
  if (!peerId) return nullptr;
  DBSupport support(mFiles);
  auto db = support.createDB();
  if (!db) return nullptr;
  auto items = TaskTable::getItemsPeerId(db.get(), *peerId);
  DBSupport::CloseDB(db.get());
  if (!items || items->empty()) return nullptr;
  const TaskTableItem& row = items->front();
  const TpFile::Date now = TpFile::getCurrentZoneDate();
  std::vector<std::shared_ptr<TpFile>> files;
  files.reserve(row.mFileList.size());
  for (const auto& saved : row.mFileList) {
    // Rows written by older versions kept only the low 32 bits, signed: read those back as
    // the unsigned value they were cut from.
    auto size = [](int64_t v) {
      return v < 0 && v >= INT32_MIN ? static_cast<uint64_t>(static_cast<uint32_t>(v))
                                     : static_cast<uint64_t>(v);
    };
    auto file = TpFile::initWithLocalPath(saved.mFullLocalPath.value_or(""), size(saved.mSize),
                                          saved.mCloudPath.value_or(""));
    file->setMGroupID(saved.mGroupID.value_or(""));
    file->setMName(saved.mName.value_or(""));
    file->setMProgress(size(saved.mProgress));
    file->setMSpeed(saved.mSpeed);
    file->setMTaskType(static_cast<uint32_t>(saved.mTaskType));
    file->setMErrorCode(saved.mError);
    uint32_t status = static_cast<uint32_t>(saved.mStatus);
    // No transfer survives the process: a file saved while moving or awaiting its answer
    // (the process died without terminating) would hold the queue for ever.
    if (status == TpFileStatusTransferring || status == TpFileStatusAwaitingReply) {
      file->setMErrorCode(TpFileErrorStopped);
      status = TpFileStatusFailed;
    }
    file->setMStatus(status);
    // The batch keeps its own date; only a row without one is dated now.
    file->setMDate(saved.mDate ? *saved.mDate : now);
    files.push_back(std::move(file));
  }
  auto task = TpTaskInfo::initWithDevice(device, files, taskContext());
  for (const auto& file : files) file->setMTask(task);
  return task;
}

std::shared_ptr<TpTaskInfo> TpTaskManager::invokeTaskInfoFromDatabaseWithDevice(
    const std::shared_ptr<TpDevice>& device) {
  auto task = taskFromDatabaseWithDevice(device);
  if (!task) return nullptr;
  std::lock_guard lock(mMutex);
  // A task made meanwhile for the peer wins: one task per peer.
  if (auto existing = findLocked(device->getPeerId())) return existing;
  taskList_.push_back(task);
  return task;
}

void TpTaskManager::appTerminate(const rt::Notification&) {
  for (const auto& task : taskList()) {
    for (const auto& file : task->mFileList()) {
      const uint32_t status = file->mStatus();
      if (status != TpFileStatusDone && status != TpFileStatusFailed) {
        file->setMStatus(TpFileStatusFailed);
      }
    }
    saveTaskToDatabase(task, nullptr);
  }
}

}  // namespace tw
