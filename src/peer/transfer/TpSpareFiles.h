// Unnamed files made ahead, one for each folder files are received into. A new inode can cost
// a millisecond or more on a busy disk; the next file of a batch takes one made while the one
// before was being written, so the receiver does not wait for the file system between two
// files. The files are made with O_TMPFILE: one never taken has no name, and nothing of it is
// left once it is closed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tw {

class TpSpareFiles {
 public:
  // Folders that have files made ahead at most; another folder's take the oldest's place.
  static constexpr size_t kMaxFolders = 4;
  // Files made ahead for a folder: its thread is woken only when fewer than kLowWater are left,
  // and then makes the folder's stock whole, so a batch wakes it once every few files.
  static constexpr long kStock = 4;
  static constexpr long kLowWater = 2;
  // A file made ahead and not taken within this time is closed.
  static constexpr std::chrono::seconds kLifetime{10};

  // The process's, never destroyed: receives may run while the process ends.
  static TpSpareFiles& shared();
  TpSpareFiles() = default;
  ~TpSpareFiles();  // closes every file made ahead
  TpSpareFiles(const TpSpareFiles&) = delete;
  TpSpareFiles& operator=(const TpSpareFiles&) = delete;

  // A new unnamed file in `folder` with mode 0600, open for reading and writing: one made ahead
  // when there is one, else made now; the folder's stock is made whole on a thread of its own.
  // -1 when the folder's file system makes no unnamed files (the caller names one).
  int take(const std::string& folder);
  // Gives the unnamed file `fd` the name `path`, which must be free; false when it is not or
  // the link fails.
  static bool link(int fd, const std::string& path);
  size_t spareCount() const;  // files made ahead and not taken yet
  // From now on take() gives none (their naming failed), and those made ahead are closed.
  void disable();

 private:
  using Clock = std::chrono::steady_clock;
  struct Spare {
    std::string folder;
    int fd = -1;
    Clock::time_point made;
  };

  static int makeIn(const std::string& folder);
  void run();
  // Spares past their lifetime, or the oldest when there are too many, leave the list; the
  // caller closes them outside the lock.
  void expireLocked(Clock::time_point now, std::vector<int>& closing);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> wanted_;  // folders whose stock is to be made whole, in order
  std::vector<Spare> spares_;       // oldest first
  bool stopping_ = false;
  bool disabled_ = false;
  std::thread thread_;  // started by the first take
};

}  // namespace tw
