#include "cloud/task/BpDownloader.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "cloud/task/BpThread.h"
#include "cloud/user/BpNumber.h"
#include "common/fs/BpFileManager.h"
#include "rt/Log.h"

namespace tw {
namespace {

// The temporary files being written. Two downloads into one file (a path reached twice, a
// thumbnail and a download) must never write, or remove, each other's temporary file.
std::mutex gClaimedLock;
std::set<std::string> gClaimed;

std::string claimKey(const std::string& path) {
  return std::filesystem::path(path).lexically_normal().string();
}

bool claim(const std::string& path) {
  std::lock_guard lock(gClaimedLock);
  return gClaimed.insert(claimKey(path)).second;
}

void unclaim(const std::string& path) {
  std::lock_guard lock(gClaimedLock);
  gClaimed.erase(claimKey(path));
}

// The file just made empty by createFile, opened for writing without truncating it again: on
// ext4 a truncation to nothing makes the close flush every page written, which stalls the end
// of a large download for as long as the disk takes to take it all.
std::FILE* openCreated(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "wb");
  if (!file) ::close(fd);
  return file;
}

}  // namespace

bool BpDownloader::isBeingWritten(const std::string& temporaryFile) {
  std::lock_guard lock(gClaimedLock);
  return gClaimed.count(claimKey(temporaryFile)) != 0;
}

BpDownloader::BpDownloader(std::shared_ptr<BpTaskInfo> info, std::string url, std::string localPath)
    : BpTask(std::move(info)),
      mWorkThread(BpThread::instance()),
      mUrl_(std::move(url)),
      mLocalPath_(std::move(localPath)) {
  mReceivedData.reserve(100);
}

BpDownloader::~BpDownloader() { discardTemporaryFile(); }

void BpDownloader::discardTemporaryFile() {
  if (mFileHandle) {
    std::fclose(mFileHandle);
    mFileHandle = nullptr;
  }
  if (!mOwnsTemporaryFile) return;
  mOwnsTemporaryFile = false;
  const std::string tmp = temporaryPath(mLocalPath_);
  std::error_code ec;
  std::filesystem::remove(tmp, ec);
  unclaim(tmp);
}

bool BpDownloader::start() {
  std::lock_guard lock(mRunnerInfo->lock());
  if (getRunnerStatus() != BpRunnerStatusWaiting) return false;
  mInvokeThread = rt::RunLoop::currentShared();
  setRunnerStatus(BpRunnerStatusRunning);
  auto self = std::static_pointer_cast<BpDownloader>(shared_from_this());
  mWorkThread.perform([self] { self->doDownloadFile(); });
  return true;
}

bool BpDownloader::stop() {
  if (mInvokeThread) mInvokeThread->cancelAll(this);
  BpRunner::stop();
  // The loader and the file belong to the worker thread; it lets go of them in order.
  if (auto self = std::static_pointer_cast<BpDownloader>(weak_from_this().lock())) {
    mWorkThread.perform([self] { self->cancel(); });
  }
  return true;
}

void BpDownloader::doDownloadFile() {
  if (getRunnerStatus() != BpRunnerStatusRunning) return;
  auto loader = std::make_shared<BpUrlLoader>();
  loader->setUrl(mUrl_);
  loader->setHttpMethodGet();
  loader->setListener(std::static_pointer_cast<BpDownloader>(shared_from_this()));
  mUrlLoader = loader;
  loader->run();
}

void BpDownloader::cancel() {
  mEnded = true;
  if (auto l = std::exchange(mUrlLoader, nullptr)) l->cancel();
  // A part of a file is of no use to anyone: a failed or stopped download leaves nothing.
  discardTemporaryFile();
  mReceivedData.clear();
}

void BpDownloader::fail(int32_t code) {
  mErrCode = code;
  cancel();
  handBack([code](BpDownloader& d) { d.onDownloadError(code); });
}

void BpDownloader::handBack(std::function<void(BpDownloader&)> step) {
  auto loop = mInvokeThread;
  if (!loop) return;
  auto self = std::static_pointer_cast<BpDownloader>(shared_from_this());
  loop->post([self, step = std::move(step)] {
    // A stopped transfer reports nothing, whatever was already on its way.
    if (self->getRunnerStatus() == BpRunnerStatusStopped) return;
    step(*self);
  });
}

void BpDownloader::onResponse(int32_t status, const BpHttpHeaders& headers, BpUrlLoader&) {
  if (mEnded) return;
  if (status != 200) return fail(status);
  mErrCode = 0;
  auto it = headers.find("Content-Length");
  mFileSize = it == headers.end() ? 0 : BpNumber::unsignedDecimal(it->second).value_or(0);
  if (mFileSize == 0) return fail(kErrNoLength);
  if (mMaxSize != 0 && mFileSize > mMaxSize) {
    rt::logf("download of %llu bytes refused: more than the %llu it may take",
             static_cast<unsigned long long>(mFileSize), static_cast<unsigned long long>(mMaxSize));
    return fail(kErrTooLarge);
  }
  // The size is known here, before the first piece, so that no progress step is lost.
  mTaskInfo->setFileSize(mFileSize);
  handBack([](BpDownloader& d) { d.onBeginDownload(); });
  const std::string tmp = temporaryPath(mLocalPath_);
  if (mLocalPath_.empty()) return fail(kErrCreateFile);
  if (!claim(tmp)) {
    rt::logf("download refused: its temporary file is being written by another download");
    return fail(kErrCreateFile);
  }
  mOwnsTemporaryFile = true;
  if (!BpFileManager::createFile(tmp) || !(mFileHandle = openCreated(tmp))) {
    return fail(kErrCreateFile);
  }
}

bool BpDownloader::writeBuffer() {
  if (mReceivedData.empty()) return true;
  if (!mFileHandle) return false;
  const size_t n = std::fwrite(mReceivedData.data(), 1, mReceivedData.size(), mFileHandle);
  const bool ok = n == mReceivedData.size();
  mReceivedData.clear();
  return ok;
}

void BpDownloader::onReceive(std::span<const uint8_t> data, BpUrlLoader&) {
  if (mEnded || !mFileHandle) return;
  mReceived += data.size();
  if (mReceived > mFileSize) return fail(kErrShortBody);
  mTaskInfo->setCurOperatedSize(data.size());
  mReceivedData.insert(mReceivedData.end(), data.begin(), data.end());
  if (mReceivedData.size() > kWriteThreshold && !writeBuffer()) fail(kErrWriteFile);
}

void BpDownloader::onComplete(int32_t errCode, BpUrlLoader&) {
  if (mEnded) return;
  mUrlLoader.reset();
  if (errCode != 0) return fail(errCode);
  if (!mFileHandle) return fail(kErrNoLength);
  const bool written = writeBuffer();
  const bool closed = std::fclose(std::exchange(mFileHandle, nullptr)) == 0;
  if (!written || !closed) return fail(kErrWriteFile);
  if (mReceived != mFileSize) {
    rt::logf("download ended after %llu of %llu bytes", static_cast<unsigned long long>(mReceived),
             static_cast<unsigned long long>(mFileSize));
    return fail(kErrShortBody);
  }
  if (!BpFileManager::moveFile(temporaryPath(mLocalPath_), mLocalPath_)) {
    return fail(kErrMoveFile);
  }
  mOwnsTemporaryFile = false;
  unclaim(temporaryPath(mLocalPath_));
  mEnded = true;
  handBack([](BpDownloader& d) { d.onFinishDownload(); });
}

void BpDownloader::onBeginDownload() {
  mTaskInfo->setErrCode(0);
  mTaskInfo->setFileSize(mTaskInfo->mFileSize());
}

void BpDownloader::onDownloadError(int32_t code) {
  mTaskInfo->setErrCode(code);
  notifyCompleted(code);
  setRunnerStatus(BpRunnerStatusFailed);
}

void BpDownloader::onFinishDownload() {
  mTaskInfo->setErrCode(0);
  notifyCompleted(0);
  setRunnerStatus(BpRunnerStatusSucceeded);
}

}  // namespace tw
