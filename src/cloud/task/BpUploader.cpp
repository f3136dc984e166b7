/*
 * Sends a file as one streamed POST on the shared worker thread and brings the outcome back to the
 * thread that asked. uploadFile queues doUploadFile, the loader's events arrive on the worker, and
 * handBack posts the matching virtual step to the starting loop. The loader, error code, byte
 * count and mEnded stay on the worker and need no lock. Once mEnded is set, later events are
 * ignored.
 */
#include "cloud/task/BpUploader.h"

#include "cloud/loader/BpDataLoaderResult.h"
#include "cloud/task/BpThread.h"
#include "rt/HttpConnection.h"
#include "rt/Log.h"

namespace tw {

BpUploader::BpUploader(std::shared_ptr<BpTaskInfo> info, std::string url, std::string localPath)
    : BpTask(std::move(info)),
      mWorkThread(BpThread::instance()),
      mUrl(std::move(url)),
      mLocalPath(std::move(localPath)) {}

bool BpUploader::stop() {
  if (mInvokeThread) mInvokeThread->cancelAll(this);
  // The status changes before the cancel is queued, so a doUploadFile still waiting on the worker
  // sees it and opens nothing. The queued cancel holds the task alive until it has run.
  BpRunner::stop();
  if (auto self = std::static_pointer_cast<BpUploader>(weak_from_this().lock())) {
    mWorkThread.perform([self] { self->cancel(); });
  }
  return true;
}

void BpUploader::uploadFile() {
  mInvokeThread = rt::RunLoop::currentShared();
  auto self = std::static_pointer_cast<BpUploader>(shared_from_this());
  mWorkThread.perform([self] { self->doUploadFile(); });
}

void BpUploader::doUploadFile() {
  if (getRunnerStatus() != BpRunnerStatusRunning) return;
  auto body = rt::HttpConnection::fileBody(mLocalPath);
  if (!body) {
    mEnded = true;
    mErrCode = rt::HttpConnection::kErrorBodyRead;
    const int32_t code = mErrCode;
    return handBack([code](BpUploader& u) { u.onUploadError(code); });
  }
  auto loader = std::make_shared<BpUrlLoader>();
  loader->setUrl(mUrl);
  // The length given with the stream is the record's file size, so the record must hold it before
  // the upload begins.
  loader->setHttpMethodPostWithInputStream(std::move(body),
                                           static_cast<int64_t>(mTaskInfo->mFileSize()));
  loader->setHeaderFieldWithKey("Connection", std::string("Keep-alive"));
  setCookies(*loader);
  loader->setListener(std::static_pointer_cast<BpUploader>(shared_from_this()));
  mBodyLoader = loader;
  loader->run();
}

void BpUploader::cancel() {
  // Set before the loader is cancelled, so events raised by the cancelling itself are dropped.
  mEnded = true;
  if (auto l = std::exchange(mBodyLoader, nullptr)) l->cancel();
}

void BpUploader::handBack(std::function<void(BpUploader&)> step) {
  auto loop = mInvokeThread;
  if (!loop) return;
  auto self = std::static_pointer_cast<BpUploader>(shared_from_this());
  loop->post([self, step = std::move(step)] {
    // Tested when the step runs, not when it is posted, since a stop can come in between.
    if (self->getRunnerStatus() == BpRunnerStatusStopped) return;
    step(*self);
  });
}

void BpUploader::onResponse(int32_t status, const BpHttpHeaders&, BpUrlLoader&) {
  if (mEnded) return;
  // Only 200 lets the upload go on. A 403, for example, cancels the loader and reaches
  // onUploadError as 403.
  if (status == 200) {
    mErrCode = 0;
    return handBack([](BpUploader& u) { u.onBeginUpload(); });
  }
  mErrCode = status;
  cancel();
  handBack([status](BpUploader& u) { u.onUploadError(status); });
}

void BpUploader::onSent(int64_t sentSize, int64_t allSentSize, int64_t totalSize, BpUrlLoader&) {
  // Negative sizes must not reach the casts: -1 would become 18446744073709551615 in the progress.
  if (mEnded || sentSize < 0 || allSentSize < 0 || totalSize < 0) return;
  mTaskInfo->setTaskInfo(static_cast<uint64_t>(sentSize), static_cast<uint64_t>(allSentSize),
                         static_cast<uint64_t>(totalSize));
}

void BpUploader::onReceive(std::span<const uint8_t> data, BpUrlLoader&) {
  if (mEnded) return;
  mAnswerBytes += data.size();
  // The limit applies to the sum over all pieces: 65536 bytes pass, 65537 fail. The content is
  // counted but not kept.
  if (mAnswerBytes > kMaxAnswerBytes) {
    rt::logf("upload answer above %llu bytes refused",
             static_cast<unsigned long long>(kMaxAnswerBytes));
    const int32_t code = mErrCode = BpDataLoaderResult::BpErrAnswerTooLarge;
    cancel();
    return handBack([code](BpUploader& u) { u.onUploadError(code); });
  }
  rt::logDetailf("upload answer: %zu bytes", data.size());
}

void BpUploader::onComplete(int32_t errCode, BpUrlLoader&) {
  // After a refused status or an oversized answer mEnded is already set, so the task gets no
  // second outcome.
  if (mEnded) return;
  mEnded = true;
  mBodyLoader.reset();
  mErrCode = errCode;
  if (errCode != 0) return handBack([errCode](BpUploader& u) { u.onUploadError(errCode); });
  handBack([](BpUploader& u) { u.onFinishUpload(); });
}

}  // namespace tw
