#include "peer/transfer/TpSpareFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "rt/RunLoop.h"

namespace tw {

namespace {

// Naming an unnamed file goes through its /proc entry, which needs no privilege.
bool procFdWorks() {
  static const bool works = ::access("/proc/self/fd", X_OK) == 0;
  return works;
}

void closeAll(const std::vector<int>& fds) {
  for (int fd : fds) ::close(fd);
}

}  // namespace

TpSpareFiles& TpSpareFiles::shared() {
  static TpSpareFiles* const files = new TpSpareFiles();
  return *files;
}

TpSpareFiles::~TpSpareFiles() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so the worker cannot miss it between testing its condition and going to
    // sleep. The join must come before the spares are closed, as the worker may still be changing
    // the list.
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  for (const auto& spare : spares_) ::close(spare.fd);
}

int TpSpareFiles::makeIn(const std::string& folder) {
  if (!procFdWorks()) return -1;
  // O_EXCL must stay out of these flags: with it the kernel would refuse to let link() name the
  // file later.
  return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

void TpSpareFiles::disable() {
  std::vector<int> closing;
  {
    std::lock_guard lock(mutex_);
    disabled_ = true;
    wanted_.clear();
    for (const auto& spare : spares_) closing.push_back(spare.fd);
    spares_.clear();
  }
  closeAll(closing);
}

int TpSpareFiles::take(const std::string& folder) {
  int fd = -1;
  long left = 0;
  {
    std::lock_guard lock(mutex_);
    if (disabled_) return -1;
    for (auto it = spares_.begin(); it != spares_.end();) {
      if (it->folder != folder) {
        ++it;
      } else if (fd < 0) {
        fd = it->fd;
        it = spares_.erase(it);
      } else {
        ++left;
        ++it;
      }
    }
  }
  if (fd < 0) fd = makeIn(folder);
  // A folder that cannot have one now gets none made ahead either.
  if (fd < 0) return -1;
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || disabled_) return fd;
    if (std::find(wanted_.begin(), wanted_.end(), folder) == wanted_.end())
      wanted_.push_back(folder);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  // Above the low-water mark the folder stays wanted, and the thread, busy or woken later,
  // makes its stock whole then.
  if (left >= kLowWater) return fd;
  // Waking the thread costs about what a send does: a receiver that holds its wakes answers
  // its file first.
  rt::RunLoop::HeldWakes::wakeOrHold([this] { wake_.notify_one(); });
  return fd;
}

bool TpSpareFiles::link(int fd, const std::string& path) {
  // The folder of this process's descriptors, opened once: the name looked up per file is then
  // the descriptor's number alone, not the whole /proc/self/fd/ walk.
  static const int fds = ::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
  const std::string number = std::to_string(fd);
  // Like link(), linkat refuses a name that exists: what is there stays.
  if (fds >= 0)
    return ::linkat(fds, number.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
  const std::string self = "/proc/self/fd/" + number;
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

size_t TpSpareFiles::spareCount() const {
  std::lock_guard lock(mutex_);
  return spares_.size();
}

void TpSpareFiles::expireLocked(Clock::time_point now, std::vector<int>& closing) {
  while (!spares_.empty() && (spares_.size() > kMaxFolders * static_cast<size_t>(kStock) ||
                              spares_.front().made + kLifetime <= now)) {
    closing.push_back(spares_.front().fd);
    spares_.erase(spares_.begin());
  }
}

void TpSpareFiles::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    std::vector<int> closing;
    if (!wanted_.empty()) {
      const std::string folder = std::move(wanted_.front());
      wanted_.pop_front();
      // Only this thread adds spares, so a count taken here can only fall while it makes one.
      while (!stopping_ && !disabled_ &&
             std::count_if(spares_.begin(), spares_.end(),
                           [&](const Spare& s) { return s.folder == folder; }) < kStock) {
        lock.unlock();
        const int fd = makeIn(folder);
        lock.lock();
        if (fd < 0) break;
        if (stopping_ || disabled_) {
          closing.push_back(fd);
        } else {
          spares_.push_back({folder, fd, Clock::now()});
        }
      }
    }
    expireLocked(Clock::now(), closing);
    if (!closing.empty()) {
      lock.unlock();
      closeAll(closing);
      lock.lock();
      continue;
    }
    if (!wanted_.empty()) continue;
    if (spares_.empty()) {
      wake_.wait(lock, [&] { return stopping_ || !wanted_.empty(); });
    } else {
      wake_.wait_until(lock, spares_.front().made + kLifetime,
                       [&] { return stopping_ || !wanted_.empty(); });
    }
  }
}

}  // namespace tw
