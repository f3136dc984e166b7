// The process's one photo-library manager. It lists the library's photos once per process as
// shared FileItems and hands each observer its own copy of that list; it exports chosen photos
// as JPEG files into the album folder of the file store, one after another on a worker, each
// with its size and content id and recorded in FileTable of Spider.db, so that a later export
// of the same photo reuses the file. Observers hear everything on the main thread.
//
// Every public operation is called on the main thread.
//
// How it differs from a plain reading of its duties, and why:
// - A listing asked for while one runs does not start a second one: the caller is registered
//   and hears the one delivery at the end.
// - Exports run one at a time on the worker: one asked for while another runs waits behind it.
//   An export's progress reports go to the observers registered when it was asked for (and
//   still registered), so a screen's preparing cover never hears, and ends on, the end of an
//   export asked for before it.
// - A photo whose image, JPEG or file cannot be made is skipped: nothing is left in the album
//   folder, nothing recorded, its fields stay as they were; at the end of the export the user
//   is told how many were. A photo too large to decode whole is coded again from its file,
//   row by row, turned upright in bands. A recorded export is reused only when its file still
//   has the recorded, non-zero size and the photo is the version it was made from (kept
//   beside the record; a record without it is of no known version); otherwise the photo is
//   exported anew. So the photo's lookup comes before the record's.
// - New files are made with O_EXCL, so two writers never share a name.
// - Every use of Spider.db opens a connection of its own, makes the record tables when they
//   are missing (the cache clear removes the file) and closes it again; connections wait for
//   each other's locks (busy time-out), so no record is lost to a collision.
// - The drive check's lookups are made on the worker, all in one pass.
// - Observers are held weakly: a screen keeps itself alive, and one that is gone is skipped.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/album/FileItem.h"
#include "app/album/LocalAlbumDelegate.h"
#include "rt/Thread.h"

namespace tw {

namespace plat {
class PhotoLibrary;
struct PhotoError;
}  // namespace plat

namespace rt {
class RunLoop;
}

class SqliteDatabase;

class LocalAlbumManager : public std::enable_shared_from_this<LocalAlbumManager> {
  struct PassKey {};

 public:
  // The state number reported to observers; nothing changes it.
  static constexpr int32_t kStateNumber = 3;
  // The access-failure alerts and their logs.
  static constexpr const char* kAlertLocationService = "请从设置中开启定位服务";
  static constexpr const char* kAlertRestartPhotos = "请先重启照片应用程序再查看本地相册";
  static constexpr const char* kAlertButton = "确定";
  // Logged for each photo whose picture cannot be made, and shown after an export that had
  // any, with their count.
  static constexpr const char* kFailedToCreateImage = "Failed to create the image";
  // Photos above the decoder's pixel limit are coded again from their files in pieces, within
  // this much memory.
  static constexpr uint64_t kLargePhotoWorkingMemory = uint64_t{64} << 20;
  static constexpr double kAlertDelaySeconds = 1.0;
  // The worker pauses this long before each photo's lookup, so the screens keep the CPU.
  static constexpr double kPauseBeforeLookupSeconds = 0.01;

  struct Options {
    // The photo source; null: the folder library of the process's settings.
    std::shared_ptr<plat::PhotoLibrary> library;
    // The documents folder holding the file store (album folder and Spider.db); empty: the
    // application's.
    std::filesystem::path documentsDir;
    // Writes the JPEG to the new file open at `fd`; false when it was not written whole.
    // Empty: a plain loop of write(2).
    std::function<bool(int fd, std::span<const uint8_t> bytes)> writeFile;
    // Proposes a free name in the album folder for a new export. Empty: the file helper's
    // random names.
    std::function<std::optional<std::string>(const std::string& folder)> nameSource;
    double pauseBeforeLookupSeconds = kPauseBeforeLookupSeconds;
  };

  // The process's manager, made on first use with default options.
  static std::shared_ptr<LocalAlbumManager> instance();
  // The process's manager when one has been made; never makes one.
  static std::shared_ptr<LocalAlbumManager> existingInstance();
  // Makes `manager` the process's one (tests; nullptr forgets it).
  static void useInstance(std::shared_ptr<LocalAlbumManager> manager);
  static std::shared_ptr<LocalAlbumManager> create(Options options);

  LocalAlbumManager(PassKey, Options options);
  ~LocalAlbumManager();
  LocalAlbumManager(const LocalAlbumManager&) = delete;
  LocalAlbumManager& operator=(const LocalAlbumManager&) = delete;

  // Lists the library unless it has been listed already (then the list is delivered again),
  // registers the observer, and reports the state number.
  void getDataWithObserver(const std::shared_ptr<LocalAlbumDelegate>& observer);
  void addObserver(const std::shared_ptr<LocalAlbumDelegate>& observer);
  void removeObserver(const LocalAlbumDelegate* observer);
  void removeObserver(const std::shared_ptr<LocalAlbumDelegate>& observer) {
    removeObserver(observer.get());
  }

  // Exports the photos in order, filling them in place; records each in FileTable when
  // `writeToDB`. An empty list starts nothing and reports nothing.
  void getFileImageWithArray(const FileItemList& photos, bool writeToDB);

  // The asset addresses of every backup record with that content id, in table order; nullopt
  // when no record holds it.
  std::optional<std::vector<std::string>> isCidExist(const std::string& cid);

  // Content id -> the asset addresses of its backup records, in table order; only ids some
  // record holds.
  using RecordedPhotos = std::unordered_map<std::string, std::vector<std::string>>;
  // Looks the content ids up on the worker, in one pass, and answers on the main thread.
  void findRecordedPhotos(std::vector<std::string> cids, std::function<void(RecordedPhotos)> done);

  // Sets every listed photo back to PhotoStatusNormal (at logout: the marks of one account's
  // backups mean nothing to the next) and announces it.
  void resetAllItemToNormalStatus();

  // ----- for the screens and tests
  const FileItemList& photos() const { return photos_; }
  bool isLaunched() const { return launched_; }
  bool isEnumerating() const { return enumerating_; }
  // Exports asked for and not yet ended.
  int pendingExports() const { return pendingExports_.load(); }
  const std::string& albumFolder() const { return albumFolder_; }
  std::string databasePath() const;
  const std::shared_ptr<plat::PhotoLibrary>& library() const { return library_; }

 private:
  struct ExportJob;
  struct PhotoResult;

  using ObserverList = std::vector<std::weak_ptr<LocalAlbumDelegate>>;

  bool isRegistered(const std::shared_ptr<LocalAlbumDelegate>& observer) const;
  ObserverList liveObservers();
  void startEnumeration();
  void onEnumerationFailure(const plat::PhotoError& error);
  void postListDelivery();
  void postStateReport();

  // ----- on the worker
  void runExport(const std::shared_ptr<ExportJob>& job);
  // A connection with the record tables made; nullptr when Spider.db cannot be opened.
  std::shared_ptr<SqliteDatabase> openRecords() const;
  std::optional<PhotoResult> reuseRecorded(SqliteDatabase* db, const std::string& url,
                                           const std::optional<std::string>& version);
  // Sets *unmade when the photo is there but its picture or file could not be made.
  std::optional<PhotoResult> exportPhoto(SqliteDatabase* db, const std::string& url, bool writeToDB,
                                         bool* unmade);
  std::optional<std::string> createExclusiveFile(int* fd);
  void postProgress(const std::shared_ptr<ExportJob>& job, int32_t index);
  void postResult(const std::shared_ptr<ExportJob>& job, size_t index, PhotoResult result);

  const std::shared_ptr<plat::PhotoLibrary> library_;
  const std::filesystem::path documentsDir_;
  const std::function<bool(int, std::span<const uint8_t>)> writeFile_;
  const std::function<std::optional<std::string>(const std::string&)> nameSource_;
  const double pauseBeforeLookup_;
  const std::shared_ptr<rt::RunLoop> main_;
  std::string albumFolder_;
  std::string databasePath_;

  // ----- main thread
  FileItemList photos_;
  FileItemList listing_;  // filled while a listing runs
  ObserverList observers_;
  bool launched_ = false;
  bool enumerating_ = false;

  std::atomic<int> pendingExports_{0};
  std::atomic<bool> stopping_{false};
  // Last, so that it is stopped before the members above go.
  rt::Thread worker_;
};

}  // namespace tw
