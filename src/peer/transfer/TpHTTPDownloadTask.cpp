#include "peer/transfer/TpHTTPDownloadTask.h"

#include "peer/http/TpURLLoader.h"
#include "peer/task/TpFile.h"
#include "peer/task/TpTaskInfo.h"
#include "peer/transfer/TpHTTPDownloadTaskDelegate.h"
#include "peer/transfer/TpReceiveFile.h"
#include "rt/Log.h"
#include "rt/RunLoop.h"

namespace tw {

TpHTTPDownloadTask::TpHTTPDownloadTask(std::weak_ptr<TpHTTPDownloadTaskDelegate> delegate)
    : mDelegate(std::move(delegate)) {}

TpHTTPDownloadTask::~TpHTTPDownloadTask() {
  if (mLoader) mLoader->cancel();
}

bool TpHTTPDownloadTask::startTaskWithURL(const std::optional<std::string>& url,
                                          const std::shared_ptr<TpFile>& file) {
  if (!url || url->empty() || !file) return false;
  mHandle = TpReceiveFile::open(file->mFullLocalPath());
  if (!mHandle) {
    file->failWithError(TpFileErrorWriteFailed);
    return false;
  }
  mBufferData.reserve(kBufferCapacity);
  mFile = file;
  mDownloadURL = *url;
  mLoader = std::make_shared<TpURLLoader>();
  mLoader->setAddress(mDownloadURL);
  mLoader->setHttpMethodGet();
  mLoader->setMDelegate(weak_from_this());
  mSelf = shared_from_this();
  mLoader->run();
  return true;
}

void TpHTTPDownloadTask::stopRequest() {
  if (!mLoader) return;
  TpURLLoader::cancelAndRelease(mLoader);
}

void TpHTTPDownloadTask::clearTimeBomb() {
  if (auto task = mFile->mTask()) task->setMTimeBomb(false);
}

void TpHTTPDownloadTask::fail(int32_t error) {
  mFile->setMProgress(0);
  mFile->failWithError(error);
  if (mHandle) mHandle->discard();
}

void TpHTTPDownloadTask::finish(int32_t code) {
  auto self = std::move(mSelf);  // keeps this alive until the end of the call
  if (auto delegate = mDelegate.lock()) delegate->taskDidFinish(*this, code);
}

bool TpHTTPDownloadTask::isLength(std::string_view text, uint64_t size) {
  const std::string digits = std::to_string(size);
  // Leading zeros are still the same length; blanks around it are the header's.
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  return text == digits;
}

void TpHTTPDownloadTask::onResponse(int32_t status, const rt::HttpConnection::Headers& header,
                                    TpURLLoader&) {
  if (status != 200) {
    mFile->failWithError(TpFileErrorStopped);
    return;
  }
  // The size the user accepted is the one to meet, never the server's: a length that says
  // otherwise (or is no length at all, like "-1") fails at once, before anything is written.
  // Without a length the body is bounded by the accepted size as it comes.
  if (auto length = header.get("Content-Length")) {
    if (!isLength(*length, mFile->mSize())) {
      rt::logf("download announces %s bytes, not the accepted %llu: stopped", length->c_str(),
               static_cast<unsigned long long>(mFile->mSize()));
      stopRequest();
      fail(TpFileErrorStopped);
      finish(kOverLongCode);
      return;
    }
  }
  mFile->setMProgress(0);
  mFile->setMStatus(TpFileStatusTransferring);
}

void TpHTTPDownloadTask::onReceive(std::string_view data, TpURLLoader&) {
  if (mFile->mStatus() != TpFileStatusTransferring) return;
  clearTimeBomb();
  if (mFile->mProgress() + data.size() > mFile->mSize()) {
    rt::logf("download longer than its %llu bytes: stopped",
             static_cast<unsigned long long>(mFile->mSize()));
    stopRequest();
    fail(TpFileErrorStopped);
    finish(kOverLongCode);
    return;
  }
  mFile->addProgress(data.size());
  mBufferData.append(data);
  if (mBufferData.size() > kFlushAbove) {
    const bool written = mHandle->write(mBufferData);
    mBufferData.clear();
    if (!written) {
      stopRequest();
      fail(TpFileErrorWriteFailed);
      finish(0);
    }
  }
}

void TpHTTPDownloadTask::onComplete(int32_t code, TpURLLoader&) {
  mLoader.reset();
  if (mFile->mStatus() != TpFileStatusTransferring) {
    // No answer at all (refused connection, an address that is not http) fails it too, rather
    // than leaving it waiting for ever.
    if (mFile->mStatus() == TpFileStatusWaiting) mFile->failWithError(TpFileErrorStopped);
    if (mHandle) mHandle->discard();
    finish(code != 0 ? code : 404);
    return;
  }
  if (code != 0) {
    fail(TpFileErrorStopped);
  } else if (mFile->mProgress() != mFile->mSize()) {
    fail(TpFileErrorStopped);
  } else if (!mHandle->write(mBufferData) || !mHandle->commit()) {
    fail(TpFileErrorWriteFailed);
  } else {
    mFile->setMStatus(TpFileStatusDone);
  }
  mBufferData.clear();
  finish(code);
}

void TpHTTPDownloadTask::cancel() {
  stopRequest();
  if (mFile && mFile->mStatus() != TpFileStatusDone) {
    mFile->failWithError(TpFileErrorStopped);
    if (mHandle) mHandle->discard();
  }
  mSelf.reset();
}

}  // namespace tw
