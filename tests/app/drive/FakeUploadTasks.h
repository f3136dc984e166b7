// Fake cloud upload tasks for the upload queue: the test decides each task's progress and
// end, and sees every start and stop the queue asks for; and observers that record what they
// are told.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/drive/UploadManager.h"
#include "cloud/task/BpTaskInfo.h"

namespace tw::testing {

struct FakeUploadTasks {
  struct Task {
    std::string localPath;
    std::shared_ptr<BpTaskInfo> info = std::make_shared<BpTaskInfo>();
    std::shared_ptr<IBpUploadListenner> listener;
    bool stopped = false;
  };
  uint32_t nextId = 1;
  std::map<uint32_t, Task> tasks;
  std::vector<uint32_t> stops;

  UploadManager::Engines engines() {
    auto e = UploadManager::processEngines();
    e.startUploadTask = [this](const UploadInfo& i, std::shared_ptr<IBpUploadListenner> l) {
      const uint32_t id = nextId++;
      tasks[id].localPath = i.mLocalPath;
      tasks[id].listener = std::move(l);
      return id;
    };
    e.stopUploadTask = [this](uint32_t id) {
      stops.push_back(id);
      if (auto it = tasks.find(id); it != tasks.end()) {
        it->second.stopped = true;
        it->second.listener = nullptr;
      }
    };
    e.getUploadTaskInfo = [this](uint32_t id) -> std::shared_ptr<BpTaskInfo> {
      auto it = tasks.find(id);
      return it == tasks.end() || it->second.stopped ? nullptr : it->second.info;
    };
    return e;
  }
  void progress(uint32_t id, int32_t percent, uint64_t size = 1000, int32_t speed = 10) {
    tasks[id].info->setFileSize(size);
    tasks[id].info->setMProgress(percent);
    tasks[id].info->setMSpeed(speed);
  }
  // The task's end as the cloud client reports it: once, to the listener it was given.
  void end(uint32_t id, int32_t code) {
    auto l = std::exchange(tasks[id].listener, nullptr);
    if (l) l->onUploadCompleted(id, code);
  }
  // The ids of the tasks started for that local path, in order.
  std::vector<uint32_t> startedFor(const std::string& path) const {
    std::vector<uint32_t> out;
    for (const auto& [id, t] : tasks) {
      if (t.localPath == path) out.push_back(id);
    }
    return out;
  }
};

struct RecordingPhoto : UPloadProgressDelegate {
  std::vector<std::pair<float, int32_t>> heard;
  void uploadProgressWithProgress(float p, int32_t s) override { heard.emplace_back(p, s); }
};

struct RecordingRow : UPloadProgressForUploadListDelegate {
  struct Heard {
    float progress;
    int32_t speed;
    uint64_t size;
    int32_t status;
  };
  std::vector<Heard> heard;
  void uploadProgressWithProgress(float p, int32_t speed, uint64_t size, int32_t s) override {
    heard.push_back({p, speed, size, s});
  }
};

}  // namespace tw::testing
