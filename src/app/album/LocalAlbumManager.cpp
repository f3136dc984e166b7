#include "app/album/LocalAlbumManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/TWFileUtility.h"
#include "common/db/SqliteDatabase.h"
#include "common/db/SqliteTransaction.h"
#include "common/fs/BpFileManager.h"
#include "common/tw_common.h"
#include "media/ImageDecoder.h"
#include "media/ImageProbe.h"
#include "media/JpegEncoder.h"
#include "media/JpegTranscoder.h"
#include "peer/db/DBSupport.h"
#include "peer/db/FileTable.h"
#include "peer/db/FileVersionTable.h"
#include "peer/store/TpFileManager.h"
#include "platform/FolderPhotoLibrary.h"
#include "platform/PhotoLibrary.h"
#include "rt/Log.h"
#include "rt/NotificationCenter.h"
#include "rt/RunLoop.h"
#include "ui/AlertView.h"
#include "ui/MainThread.h"

namespace tw {

namespace {

std::shared_ptr<LocalAlbumManager>& processManager() {
  static std::shared_ptr<LocalAlbumManager> manager;
  return manager;
}

// The default file writer. write() may take only part of the bytes: if 6 of 10 go first, the next
// call starts at byte 6 with 4 left. A signal's interruption is retried, while a result of 0
// counts as failure, since repeating it could loop forever. The descriptor stays open for the
// caller to close.
bool writeWhole(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void showAlert(const char* message) {
  ui::AlertView::create("", message, {}, std::string(LocalAlbumManager::kAlertButton))->show();
}

std::shared_ptr<TpFileManager> storeFiles(const std::filesystem::path& documentsDir) {
  return documentsDir.empty() ? std::make_shared<TpFileManager>()
                              : std::make_shared<TpFileManager>(documentsDir);
}

}  // namespace

// One export as asked for. The photos are touched on the main thread only; the worker reads
// its own copy of their addresses.
struct LocalAlbumManager::ExportJob {
  FileItemList photos;
  // Runs parallel to photos, index for index. A null photo leaves an empty string here, which
  // keeps later photos at their own index.
  std::vector<std::string> urls;
  bool writeToDB = true;
  // Those registered when the export was asked for; an observer that joins later hears nothing of
  // this export.
  ObserverList observers;
};

// What an export (or a reused record) gives a photo.
struct LocalAlbumManager::PhotoResult {
  std::string fileName;
  std::string localPath;
  std::string cid;
  uint64_t fileSize = 0;
  // Stays 0 for a newly made file; a reused record brings its own value.
  int32_t fileType = 0;
};

// Created with default options on first use, unless useInstance() has already set one.
std::shared_ptr<LocalAlbumManager> LocalAlbumManager::instance() {
  auto& manager = processManager();
  if (!manager) manager = create({});
  return manager;
}

// Null until a manager exists; unlike instance(), it never creates one.
std::shared_ptr<LocalAlbumManager> LocalAlbumManager::existingInstance() {
  return processManager();
}

// Passing null drops the process's reference, and the next instance() call then makes a fresh
// manager.
void LocalAlbumManager::useInstance(std::shared_ptr<LocalAlbumManager> manager) {
  processManager() = std::move(manager);
}

// The manager has to be owned by a shared_ptr, because its posted callbacks are built on
// weak_from_this().
std::shared_ptr<LocalAlbumManager> LocalAlbumManager::create(Options options) {
  return std::make_shared<LocalAlbumManager>(PassKey{}, std::move(options));
}

LocalAlbumManager::LocalAlbumManager(PassKey, Options options)
    : library_(options.library ? std::move(options.library)
                               : std::make_shared<plat::FolderPhotoLibrary>()),
      documentsDir_(std::move(options.documentsDir)),
      writeFile_(options.writeFile ? std::move(options.writeFile) : writeWhole),
      nameSource_(
          options.nameSource
              ? std::move(options.nameSource)
              : [](const std::string&
                       folder) { return TWFileUtility::createRandomFileName(folder, "jpg"); }),
      pauseBeforeLookup_(options.pauseBeforeLookupSeconds),
      main_(ui::mainLoopShared()),
      worker_("album-export") {
  auto files = storeFiles(documentsDir_);
  albumFolder_ = files->getSpiderAlumbBackupPath();
  BpFileManager::mkDir(albumFolder_);
  databasePath_ = DBSupport(files).databasePath();
  if (auto db = openRecords()) db->close();
  worker_.start();
}

LocalAlbumManager::~LocalAlbumManager() {
  // Set before stop() so that a running export gives up at its next photo, or within about 50 ms
  // while it waits for the library. The worker has to be stopped while the members still exist,
  // because queued exports hold a bare this.
  stopping_ = true;
  worker_.stop();
}

std::string LocalAlbumManager::databasePath() const { return databasePath_; }

std::shared_ptr<SqliteDatabase> LocalAlbumManager::openRecords() const {
  auto db = DBSupport(storeFiles(documentsDir_)).createDB();
  if (!db) {
    rt::logf("album: cannot open %s; no backup record is read or written", databasePath_.c_str());
    return nullptr;
  }
  if (DBSupport::createTables(db.get(), DBTableTypeFile) != 0)
    rt::logf("album: cannot make the backup records in %s", databasePath_.c_str());
  return db;
}

// ----- observers

bool LocalAlbumManager::isRegistered(const std::shared_ptr<LocalAlbumDelegate>& observer) const {
  // Needed for correctness: an expired entry locks to null and would otherwise compare equal to a
  // null observer.
  if (!observer) return false;
  return std::any_of(observers_.begin(), observers_.end(),
                     [&](const auto& weak) { return weak.lock() == observer; });
}

LocalAlbumManager::ObserverList LocalAlbumManager::liveObservers() {
  std::erase_if(observers_, [](const auto& weak) { return weak.expired(); });
  // Returns a copy, so an observer may add or remove observers from inside its callback without
  // upsetting the loop that called it.
  return observers_;
}

void LocalAlbumManager::addObserver(const std::shared_ptr<LocalAlbumDelegate>& observer) {
  TW_UI_ASSERT_MAIN();
  if (!observer || isRegistered(observer)) return;
  std::erase_if(observers_, [](const auto& weak) { return weak.expired(); });
  observers_.push_back(observer);
}

// Takes a plain pointer so that an observer can call it from its own destructor. Its weak entry no
// longer locks by then and is erased as expired.
void LocalAlbumManager::removeObserver(const LocalAlbumDelegate* observer) {
  TW_UI_ASSERT_MAIN();
  std::erase_if(observers_, [&](const auto& weak) {
    auto live = weak.lock();
    return !live || live.get() == observer;
  });
}

// ----- listing

void LocalAlbumManager::getDataWithObserver(const std::shared_ptr<LocalAlbumDelegate>& observer) {
  TW_UI_ASSERT_MAIN();
  // After one successful listing the kept photos are delivered again and the library is not asked.
  // A failed listing leaves launched_ false, so the next call tries anew.
  if (launched_)
    postListDelivery();
  else if (!enumerating_)
    startEnumeration();
  // While a listing runs the observer only joins: it hears the one delivery at its end.
  addObserver(observer);
  // Posted like the list delivery, so the observer is called back from the main loop and not from
  // within this call.
  postStateReport();
}

void LocalAlbumManager::startEnumeration() {
  enumerating_ = true;
  // Photos gather in listing_ and replace photos_ only when the listing ends, so a listing that
  // fails halfway never leaves a partial list to deliver.
  listing_.clear();
  std::weak_ptr<LocalAlbumManager> weak = weak_from_this();
  library_->enumerateGroups(
      [weak](const std::shared_ptr<plat::PhotoGroup>& group) {
        auto self = weak.lock();
        // Drops groups that arrive after the listing has ended or failed.
        if (!self || !self->enumerating_) return;
        if (group) {
          // A photo in several albums is listed once per album, as the library shows it.
          group->enumerateAssets([&](const std::shared_ptr<plat::PhotoAsset>& asset) {
            if (!asset || asset->type() != plat::PhotoAsset::Type::kPhoto) return;
            auto photo = std::make_shared<FileItem>();
            photo->mUrl = asset->url();
            self->listing_.push_back(std::move(photo));
          });
          return;
        }
        // A null group marks the end of the listing. The flags change before the delivery is
        // posted, so a getDataWithObserver() call from now on takes the kept list.
        self->photos_ = std::move(self->listing_);
        self->listing_.clear();
        self->enumerating_ = false;
        self->launched_ = true;
        self->postListDelivery();
      },
      [weak](const plat::PhotoError& error) {
        auto self = weak.lock();
        if (!self) return;
        self->listing_.clear();
        self->enumerating_ = false;
        self->onEnumerationFailure(error);
      });
}

// Access refusal is recognised by its text, or by an empty text, and alerts at once. Other errors
// are judged by code after that: two of them alert after a delay, and the rest are only logged.
// Observers are not told of a failure.
void LocalAlbumManager::onEnumerationFailure(const plat::PhotoError& error) {
  rt::logf("%s", error.description.c_str());
  if (error.description.empty() ||
      error.description.find(plat::PhotoError::kAccessDeniedDescription) != std::string::npos) {
    showAlert(kAlertLocationService);
    rt::logf("无法访问相册.请在'设置->定位服务'设置为打开状态.");
    return;
  }
  rt::logf("photo library error %d: %s (%s)", error.code, error.description.c_str(),
           error.failureReason.c_str());
  // A timer, not a wait: the main thread keeps running in the meantime.
  if (error.code == plat::PhotoError::kDataUnavailable)
    main_->after(kAlertDelaySeconds, [] { showAlert(kAlertRestartPhotos); });
  else if (error.code == plat::PhotoError::kAccessUserDenied)
    main_->after(kAlertDelaySeconds, [] { showAlert(kAlertLocationService); });
}

void LocalAlbumManager::postListDelivery() {
  main_->post([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    // Observers are looked up when the post runs, not when it was made, so one added right after
    // the post is included. The second check skips an observer that an earlier one removed during
    // this same round.
    for (const auto& weakObserver : self->liveObservers()) {
      auto observer = weakObserver.lock();
      if (observer && self->isRegistered(observer)) observer->arrayOfAllFile(self->photos_);
    }
  });
}

void LocalAlbumManager::postStateReport() {
  main_->post([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    for (const auto& weakObserver : self->liveObservers()) {
      auto observer = weakObserver.lock();
      if (observer && self->isRegistered(observer))
        observer->currentStateOfLocalAlbumManager(kStateNumber);
    }
  });
}

void LocalAlbumManager::resetAllItemToNormalStatus() {
  TW_UI_ASSERT_MAIN();
  // Through the photo's own report, so that a tile still showing it drops its mark too.
  for (const auto& photo : photos_) {
    if (photo->mStatus != PhotoStatusNormal)
      photo->uploadProgressWithProgress(0, UploadStatusDeleted);
  }
}

// ----- records

std::optional<std::vector<std::string>> LocalAlbumManager::isCidExist(const std::string& cid) {
  TW_UI_ASSERT_MAIN();
  auto db = openRecords();
  auto rows = FileTable::getItemsCid(db.get(), cid);
  if (db) db->close();
  if (!rows || rows->empty()) return std::nullopt;
  std::vector<std::string> urls;
  urls.reserve(rows->size());
  for (const auto& row : *rows) urls.push_back(row.mUrl.value_or(""));
  return urls;
}

void LocalAlbumManager::findRecordedPhotos(std::vector<std::string> cids,
                                           std::function<void(RecordedPhotos)> done) {
  TW_UI_ASSERT_MAIN();
  worker_.loop()->post([this, cids = std::move(cids), done = std::move(done)] {
    std::unordered_map<std::string, std::vector<std::string>> found;
    for (const auto& cid : cids) found.emplace(cid, std::vector<std::string>{});
    // One read of the records, however many ids the drive folder names.
    auto db = openRecords();
    if (auto rows = FileTable::getItems(db.get())) {
      for (const auto& row : *rows) {
        if (!row.mCID) continue;
        if (auto it = found.find(*row.mCID); it != found.end())
          it->second.push_back(row.mUrl.value_or(""));
      }
    }
    if (db) db->close();
    std::erase_if(found, [](const auto& entry) { return entry.second.empty(); });
    main_->post([done, found = std::move(found)]() mutable { done(std::move(found)); });
  });
}

// ----- export

void LocalAlbumManager::getFileImageWithArray(const FileItemList& photos, bool writeToDB) {
  TW_UI_ASSERT_MAIN();
  // An empty list starts no job, so no progress report follows, not even the final one.
  if (photos.empty()) return;
  auto job = std::make_shared<ExportJob>();
  job->photos = photos;
  job->urls.reserve(photos.size());
  for (const auto& photo : photos) job->urls.push_back(photo ? photo->mUrl : std::string());
  job->writeToDB = writeToDB;
  job->observers = liveObservers();
  // Counted when asked for and taken off when runExport() ends, so exports still waiting in the
  // queue count too.
  ++pendingExports_;
  // The worker's loop runs one export to its end before it takes the next.
  worker_.loop()->post([this, job] { runExport(job); });
}

void LocalAlbumManager::postProgress(const std::shared_ptr<ExportJob>& job, int32_t index) {
  // Holds the manager weakly, so a report that outlives it is dropped. The job is shared, which
  // keeps its observer list and total alive until the post runs.
  main_->post([weak = weak_from_this(), job, index] {
    auto self = weak.lock();
    if (!self) return;
    const auto total = static_cast<int32_t>(job->urls.size());
    for (const auto& weakObserver : job->observers) {
      auto observer = weakObserver.lock();
      if (observer && self->isRegistered(observer)) observer->currentFileIndex(index, total);
    }
  });
}

void LocalAlbumManager::postResult(const std::shared_ptr<ExportJob>& job, size_t index,
                                   PhotoResult result) {
  // Does not need the manager: the job owns the photos, so a finished result still reaches its
  // photo if the manager has gone.
  main_->post([job, index, result = std::move(result)] {
    const auto& photo = job->photos[index];
    if (!photo) return;
    photo->mFileName = result.fileName;
    photo->mLocalPath = result.localPath;
    photo->mCID = result.cid;
    photo->mFileSize = result.fileSize;
    photo->mFiltType = result.fileType;
  });
}

void LocalAlbumManager::runExport(const std::shared_ptr<ExportJob>& job) {
  const auto total = static_cast<int32_t>(job->urls.size());
  int unmadeCount = 0;
  // One photo after another in a plain loop: the stack stays flat however long the list.
  for (int32_t index = 0; index < total; ++index) {
    if (stopping_) break;
    postProgress(job, index);
    const std::string& url = job->urls[static_cast<size_t>(index)];
    if (url.empty()) continue;
    if (pauseBeforeLookup_ > 0)
      std::this_thread::sleep_for(std::chrono::duration<double>(pauseBeforeLookup_));
    // A connection and folder for this photo alone: the cache may be cleared at any moment,
    // Spider.db and the album folder with it.
    BpFileManager::mkDir(albumFolder_);
    auto db = openRecords();
    bool unmade = false;
    if (auto exported = exportPhoto(db.get(), url, job->writeToDB, &unmade))
      postResult(job, static_cast<size_t>(index), std::move(*exported));
    if (db) db->close();
    if (unmade) ++unmadeCount;
  }
  if (!stopping_) postProgress(job, total);
  if (!stopping_ && unmadeCount > 0) {
    rt::logf("album: %d of %d photos could not be exported", unmadeCount, int(total));
    const std::string message =
        std::string(kFailedToCreateImage) + " (" + std::to_string(unmadeCount) + ")";
    main_->post([message] { showAlert(message.c_str()); });
  }
  --pendingExports_;
}

std::optional<LocalAlbumManager::PhotoResult> LocalAlbumManager::reuseRecorded(
    SqliteDatabase* db, const std::string& url, const std::optional<std::string>& version) {
  // A photo edited in place since its export, or of no known version, is made again.
  if (!version || FileVersionTable::getVersion(db, url) != version) return std::nullopt;
  auto rows = FileTable::getItemsURL(db, url);
  if (!rows || rows->empty()) return std::nullopt;
  const FileTableItem& row = rows->front();
  if (!row.mLocalPath || row.mFileSize <= 0) return std::nullopt;
  struct stat st {};
  // A file cut short (or emptied) since it was recorded is no export: the photo is made again.
  if (::stat(row.mLocalPath->c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size != row.mFileSize)
    return std::nullopt;
  PhotoResult result;
  result.fileName = row.mFileName.value_or("");
  result.localPath = *row.mLocalPath;
  result.cid = row.mCID.value_or("");
  result.fileSize = static_cast<uint64_t>(row.mFileSize);
  result.fileType = row.mFileType;
  return result;
}

// On success the file exists, is empty, and *fd is open for writing; the caller has to close it.
// Only a taken name leads to another attempt, up to 100, since other errors, such as a missing
// folder, would likely meet the next name too.
std::optional<std::string> LocalAlbumManager::createExclusiveFile(int* fd) {
  // The name helper only promises a name free when it looked; another writer (the avatar
  // editor, another process) may take it before us, so the file is made only if it is new.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto path = nameSource_(albumFolder_);
    if (!path) return std::nullopt;
    *fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (*fd >= 0) return path;
    if (errno != EEXIST) {
      rt::logf("album: cannot make %s: %s", path->c_str(), std::strerror(errno));
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<LocalAlbumManager::PhotoResult> LocalAlbumManager::exportPhoto(SqliteDatabase* db,
                                                                             const std::string& url,
                                                                             bool writeToDB,
                                                                             bool* unmade) {
  // Wait for the library's answer here, on the worker, so the next photo is asked for only
  // after this one is done.
  struct Answer {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::shared_ptr<plat::PhotoAsset> asset;
    std::optional<plat::PhotoError> error;
  };
  auto answer = std::make_shared<Answer>();
  library_->assetForUrl(
      url,
      [answer](const std::shared_ptr<plat::PhotoAsset>& asset) {
        std::lock_guard<std::mutex> lock(answer->mutex);
        answer->asset = asset;
        answer->done = true;
        answer->cv.notify_all();
      },
      [answer](const plat::PhotoError& error) {
        std::lock_guard<std::mutex> lock(answer->mutex);
        answer->error = error;
        answer->done = true;
        answer->cv.notify_all();
      });
  {
    std::unique_lock<std::mutex> lock(answer->mutex);
    while (!answer->done) {
      if (stopping_) return std::nullopt;
      answer->cv.wait_for(lock, std::chrono::milliseconds(50));
    }
  }
  if (answer->error) {
    rt::logf("myAssetsLibraryAccessFailureBlock error = %s", answer->error->description.c_str());
    return std::nullopt;
  }
  const auto asset = std::move(answer->asset);
  if (!asset || asset->type() != plat::PhotoAsset::Type::kPhoto) return std::nullopt;
  const std::optional<std::string> version = asset->version();
  if (auto reused = reuseRecorded(db, url, version)) return reused;

  // A photo above the decoder's limit is never decoded whole: its file is coded again in
  // pieces as it is written.
  std::optional<media::ByteSource> original = asset->openOriginal();
  if (original) {
    const auto info = media::ImageProbe::probe(*original);
    if (!info || info->pixels() <= media::kDefaultMaxPixels || !original->rewind())
      original.reset();
  }
  *unmade = true;
  std::optional<std::vector<uint8_t>> jpeg;
  if (!original) {
    std::optional<media::Bitmap> bitmap = asset->fullResolutionBitmap();
    if (!bitmap) {
      // No full-size picture: the library's small one is better than nothing.
      if (ui::ImagePtr thumbnail = asset->thumbnail()) bitmap = thumbnail->toBitmap();
    }
    if (!bitmap || bitmap->empty()) {
      rt::logf("%s", kFailedToCreateImage);
      return std::nullopt;
    }
    jpeg = media::JpegEncoder::encode(*bitmap);
    // Nothing is made for a photo that could not be encoded.
    if (!jpeg || jpeg->empty()) {
      rt::logf("album: cannot encode %s as JPEG", url.c_str());
      return std::nullopt;
    }
  }

  int fd = -1;
  auto path = createExclusiveFile(&fd);
  if (!path) {
    rt::logf("album: no free file name in %s", albumFolder_.c_str());
    return std::nullopt;
  }
  uint64_t size = 0;
  bool written = false;
  if (original) {
    media::TranscodeOptions options;
    options.maxWorkingMemory = kLargePhotoWorkingMemory;
    const media::ImageError error = media::JpegTranscoder::transcode(
        *original,
        [&](std::span<const uint8_t> piece) {
          size += piece.size();
          return writeFile_(fd, piece);
        },
        options);
    written = error == media::ImageError::kNone;
    if (!written && error != media::ImageError::kIo)
      rt::logf("%s (error %d)", kFailedToCreateImage, int(error));
  } else {
    size = jpeg->size();
    written = writeFile_(fd, *jpeg);
  }
  struct stat st {};
  if (written && (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) != size))
    written = false;
  if (::close(fd) != 0) written = false;
  std::optional<std::string> cid;
  if (written) cid = tw_common::getCidWithFilePath(*path);
  if (!written || !cid) {
    // A part-written file would be sent and backed up as the photo: it goes, and so does the
    // photo from this export.
    rt::logf("write to file failed.localPath:%s", path->c_str());
    ::unlink(path->c_str());
    return std::nullopt;
  }
  *unmade = false;

  PhotoResult result;
  result.localPath = *path;
  result.fileName = std::filesystem::path(*path).filename().string();
  result.cid = *cid;
  result.fileSize = size;
  if (writeToDB) {
    FileTableItem record;
    record.mUrl = url;
    record.mFileName = result.fileName;
    record.mCID = result.cid;
    record.mFileSize = static_cast<int64_t>(result.fileSize);
    record.mLocalPath = result.localPath;
    record.mFileType = result.fileType;
    int rc = db ? 0 : 1;
    if (db) {
      // The record and its version together, or neither.
      SqliteTransaction transaction(*db);
      auto existing = FileTable::getItemsURL(db, url);
      rc = existing && !existing->empty() ? FileTable::updateItem(record, db)
                                          : FileTable::insertItem(record, db);
      if (rc == 0 && version) rc = FileVersionTable::setVersion(db, url, *version);
      if (rc == 0) rc = transaction.commit();
    }
    if (rc != 0) rt::logf("album: the record of %s was not written (%d)", url.c_str(), rc);
  }
  return result;
}

}  // namespace tw
