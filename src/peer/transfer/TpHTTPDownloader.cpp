/*
 * Runs downloads on one thread of its own and keeps a map from key to task, guarded by a mutex. A
 * start reserves its key with an empty entry on the caller's thread, and the downloader's thread
 * then fills that entry or removes it. Cancelling also runs on that thread, while the caller
 * waits. No task is started or cancelled with the mutex held, because a finishing task takes it to
 * remove its own entry.
 */
#include "peer/transfer/TpHTTPDownloader.h"

#include <future>

#include "peer/model/TpDevice.h"
#include "peer/task/TpFile.h"
#include "peer/task/TpTaskInfo.h"
#include "peer/transfer/TpHTTPDownloadTask.h"
#include "rt/Thread.h"

namespace tw {

std::shared_ptr<TpHTTPDownloader> TpHTTPDownloader::downloader() {
  static const std::shared_ptr<TpHTTPDownloader> shared = create();
  return shared;
}

std::shared_ptr<TpHTTPDownloader> TpHTTPDownloader::create() {
  return std::make_shared<TpHTTPDownloader>();
}

TpHTTPDownloader::TpHTTPDownloader() : mThread(std::make_unique<rt::Thread>("peer-downloader")) {
  mThread->start();
}

TpHTTPDownloader::~TpHTTPDownloader() {
  std::map<std::string, std::shared_ptr<TpHTTPDownloadTask>> running;
  {
    std::lock_guard lock(mMutex);
    running.swap(mTaskDic);
  }
  // The last reference can be the one a queued start locked, so this may run on the downloader's
  // own thread. Waiting there for a posted step would never end.
  if (!running.empty() && mThread->isRunning() && !mThread->isCurrent()) {
    std::promise<void> done;
    mThread->loop()->post([&running, &done] {
      for (auto& [key, task] : running) {
        if (task) task->cancel();
      }
      // Drops the map's references on the downloader's thread, before the waiting destructor goes
      // on.
      running.clear();
      done.set_value();
    });
    done.get_future().wait();
  }
  mThread->stop();
}

std::optional<std::string> TpHTTPDownloader::keyOf(const std::optional<std::string>& url,
                                                   const std::shared_ptr<TpFile>& file) {
  if (!url || url->empty() || !file) return std::nullopt;
  auto task = file->mTask();
  if (!task || !task->mDevice()) return std::nullopt;
  auto peerId = task->mDevice()->getPeerId();
  if (!peerId || peerId->empty()) return std::nullopt;
  // Peer id "p1" and address "/a.jpg" give "p1/a.jpg", so two peers may offer the same address
  // without clashing.
  return *peerId + *url;
}

size_t TpHTTPDownloader::taskCount() const {
  std::lock_guard lock(mMutex);
  return mTaskDic.size();
}

int32_t TpHTTPDownloader::startDownload(const std::optional<std::string>& url,
                                        const std::shared_ptr<TpFile>& file) {
  auto key = keyOf(url, file);
  if (!key) return -1;
  {
    std::lock_guard lock(mMutex);
    // The empty entry claims the key at once, so a second call returns 1 even before the task
    // exists.
    if (!mTaskDic.emplace(*key, nullptr).second) return 1;
  }
  std::weak_ptr<TpHTTPDownloader> weak = weak_from_this();
  mThread->loop()->post([weak, key = *key, url = *url, file] {
    if (auto self = weak.lock()) self->startTask(key, url, file);
  });
  return 0;
}

void TpHTTPDownloader::startTask(const std::string& key, const std::string& url,
                                 const std::shared_ptr<TpFile>& file) {
  {
    std::lock_guard lock(mMutex);
    auto it = mTaskDic.find(key);
    // A filled entry is possible too: after a cancel on this thread and a new start, two starts
    // are queued for one key, and the first to run fills it.
    if (it == mTaskDic.end() || it->second) return;  // cancelled before it started
  }
  auto task = std::make_shared<TpHTTPDownloadTask>(weak_from_this());
  const bool started = task->startTaskWithURL(url, file);
  std::lock_guard lock(mMutex);
  // The mutex was free during the start, so the entry may be gone by now and has to be looked up
  // again.
  auto it = mTaskDic.find(key);
  if (it == mTaskDic.end()) return;
  if (started) {
    it->second = task;
  } else {
    // Frees the key, or every later start of this download would return 1.
    mTaskDic.erase(it);
  }
}

void TpHTTPDownloader::cancel(const std::optional<std::string>& url,
                              const std::shared_ptr<TpFile>& file) {
  auto key = keyOf(url, file);
  if (!key) return;
  if (mThread->isCurrent()) {
    cancelHere(*key);
    return;
  }
  std::promise<void> done;
  // Capturing locals by reference works only because the caller waits below until the step has
  // run.
  mThread->loop()->post([this, &key, &done] {
    cancelHere(*key);
    done.set_value();
  });
  done.get_future().wait();
}

// An entry that is still empty is just erased; the queued startTask then finds no key and does
// nothing.
void TpHTTPDownloader::cancelHere(const std::string& key) {
  std::shared_ptr<TpHTTPDownloadTask> task;
  {
    std::lock_guard lock(mMutex);
    auto it = mTaskDic.find(key);
    if (it == mTaskDic.end()) return;
    task = std::move(it->second);
    mTaskDic.erase(it);
  }
  if (task) task->cancel();
}

void TpHTTPDownloader::taskDidFinish(TpHTTPDownloadTask& task, int32_t) {
  std::lock_guard lock(mMutex);
  for (auto it = mTaskDic.begin(); it != mTaskDic.end(); ++it) {
    // Compared by address, so empty entries never match and a task that cancelHere already removed
    // changes nothing.
    if (it->second.get() == &task) {
      mTaskDic.erase(it);
      return;
    }
  }
}

}  // namespace tw
