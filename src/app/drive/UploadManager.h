// The process's one cloud upload queue: files of the album backup and camera shots, kept in
// memory in the order they came, at most three sending at a time through cloud upload tasks,
// followed by a 2-second progress tick that tells each item's photo and list row. A camera
// shot is first written as a JPEG file, and a recorded movie copied, on a writer thread of its
// own, which also takes the file's size and content id. Everything but that runs on the main
// thread. Make it with std::make_shared: the cloud tasks reach it
// through a weak link.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/drive/UploadInfo.h"
#include "cloud/task/BpTaskInfo.h"
#include "cloud/task/IBpUploadListenner.h"
#include "rt/RunLoop.h"
#include "ui/Image.h"

namespace tw {

class UploadManager : public std::enable_shared_from_this<UploadManager> {
 public:
  static constexpr int kMaxRunning = 3;
  static constexpr double kTickInterval = 2.0;
  // How often the queue looks for bodies sent whole, so that a slot serves the next file
  // while the drive checks the last one, not only at the next progress tick.
  static constexpr double kSlotCheckInterval = 0.05;

  // What the queue asks of the cloud client; the defaults are BpTaskManager's upload tasks.
  // A missing operation does nothing (start answers task id 0, info none).
  struct Engines {
    std::function<uint32_t(const UploadInfo&, std::shared_ptr<IBpUploadListenner>)> startUploadTask;
    std::function<void(uint32_t)> stopUploadTask;
    std::function<std::shared_ptr<BpTaskInfo>(uint32_t)> getUploadTaskInfo;
    // Writes the picture as a JPEG file at full quality (the media layer's encoder), on the
    // writer thread; true when written.
    std::function<bool(const media::Bitmap&, const std::string& path)> writeJpeg;
    // Copies a recording to `to` (a plain file copy), on the writer thread; true when copied
    // whole.
    std::function<bool(const std::string& from, const std::string& to)> copyFile;
  };
  static Engines processEngines();

  explicit UploadManager(Engines engines = processEngines());
  ~UploadManager();
  UploadManager(const UploadManager&) = delete;
  UploadManager& operator=(const UploadManager&) = delete;

  // Queues the records as Waiting, in order, and fills the free slots.
  void uploadFileWithInfo(const std::vector<std::shared_ptr<UploadInfo>>& infos);
  // A camera shot: `info` names the file to write (local path, drive path, user id; size 0).
  // The record is Preparing until the JPEG is written, then queues as Waiting.
  void uploadFileWithImage(ui::ImagePtr image, std::shared_ptr<UploadInfo> info);
  // A recorded movie, copied to the local path `info` names (drive path, user id; size 0): a long
  // recording takes seconds to copy, so the record is Preparing until the copy is whole, then
  // queues as Waiting.
  void uploadFileWithMovie(const std::string& recording, std::shared_ptr<UploadInfo> info);
  void startUpload();
  void startNextUpload() { startUpload(); }
  // Fails every Waiting and Uploading item and stops their cloud tasks (the application left
  // the foreground, or the member logs out). Preparing items go on.
  void stopAllUpload();
  // Deletes every item with one of these local paths, whatever its status.
  void deleteDownloadWithLocalPath(const std::vector<std::string>& localPaths);
  // No item Waiting or Uploading.
  bool isUploadFinished() const;
  // Forgets every item without stopping or telling anybody (logout stops them first).
  void deleteUploadList();
  const std::vector<std::shared_ptr<UploadInfo>>& getUPloadList() const { return mUploadList; }
  // Failed (or paused) items with these local paths wait again; all of them for nullopt.
  void reStartUploadWithLocalPath(const std::optional<std::vector<std::string>>& localPaths);

  // The end of a cloud task (on the main thread).
  void onUploadCompleted(uint32_t taskId, int32_t errCode);
  void OnTimerUpdate();

  int runningCount() const { return nUploadingCount; }
  bool isTimerRunning() const { return mUpdateTimer != nullptr; }

 private:
  struct Written {
    bool ok = false;
    std::string cid;
    uint64_t size = 0;
  };
  void startTimer();
  void stopTimer();
  void startSlotCheck();
  void checkSentBodies();
  bool freeSlotOfSentBody(UploadInfo& info, float progress);
  // Lists `info` as Preparing and makes its file on a writer thread with `make`.
  void startWriter(std::shared_ptr<UploadInfo> info,
                   std::function<bool(const std::string& path)> make);
  void writeDataToFileFinished(uint64_t writer, const Written& result);
  void tellAndForget(UploadInfo& info, int32_t status);
  bool isListed(const UploadInfo* info) const;

  Engines engines_;
  std::shared_ptr<IBpUploadListenner> listener_;  // the cloud tasks' weak way back
  std::vector<std::shared_ptr<UploadInfo>> mUploadList;
  int nUploadingCount = 0;
  std::shared_ptr<rt::Timer> mUpdateTimer;
  std::shared_ptr<rt::Timer> mSlotTimer;
  uint64_t nextWriter_ = 1;
  // The camera shots being written or copied, by writer: the thread and the record it writes for
  // (the thread itself never touches the record).
  struct Writer {
    std::thread thread;
    std::shared_ptr<UploadInfo> info;
  };
  std::map<uint64_t, Writer> writers_;
};

}  // namespace tw
