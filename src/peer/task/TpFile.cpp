/*
 * Holds the state of one file being transferred and asks for its thumbnail when its status reaches
 * the right point. Text fields go through one mutex per file and are handed out as copies, while
 * the status is an atomic whose changes pass through setMStatus. From there createThumbForFile
 * picks the target path and queues the job on a maker shared by all files. The task type and local
 * path must be set before the status that triggers the thumbnail. The remaining helpers derive
 * names, batch ids and dates without using a file's state.
 */
#include "peer/task/TpFile.h"

#include <openssl/evp.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <random>
#include <system_error>

#include "peer/model/TpDevice.h"
#include "peer/store/ThumbnailGetter.h"
#include "peer/store/TpFileManager.h"
#include "peer/task/TpTaskInfo.h"

namespace tw {

namespace {

// Guards only the pointer below, which all files share. It is separate from each file's text
// mutex.
std::mutex gGetterMutex;
std::shared_ptr<ThumbnailGetter> gGetter;

}  // namespace

std::shared_ptr<TpFile> TpFile::initWithLocalPath(const std::string& localPath, uint64_t size,
                                                  const std::string& remote) {
  // make_shared is required because cancel uses shared_from_this. The fields are written without
  // the lock, since no other thread can know the object yet. The task type stays 0 until it is
  // set.
  auto file = std::make_shared<TpFile>(PassKey{});
  file->mCloudPath_ = remote;
  file->mName_ = getNameFromFullPath(localPath);
  file->mFullLocalPath_ = localPath;
  file->mSize_ = size;
  file->mStatus_ = TpFileStatusWaiting;
  return file;
}

std::string TpFile::mCloudPath() const {
  std::lock_guard lock(mTextMutex);
  // A copy is returned because a reference would be read after the lock is released. Two getters
  // called in a row may still show different moments.
  return mCloudPath_;
}
void TpFile::setMCloudPath(std::string value) {
  std::lock_guard lock(mTextMutex);
  mCloudPath_ = std::move(value);
}
std::string TpFile::mName() const {
  std::lock_guard lock(mTextMutex);
  return mName_;
}
void TpFile::setMName(std::string value) {
  std::lock_guard lock(mTextMutex);
  mName_ = std::move(value);
}
std::string TpFile::mFullLocalPath() const {
  std::lock_guard lock(mTextMutex);
  return mFullLocalPath_;
}
void TpFile::setMFullLocalPath(std::string value) {
  std::lock_guard lock(mTextMutex);
  mFullLocalPath_ = std::move(value);
}
std::shared_ptr<TpTaskInfo> TpFile::mTask() const {
  std::lock_guard lock(mTextMutex);
  // Null once the task is gone: the weak pointer does not keep it alive.
  return mTask_.lock();
}
void TpFile::setMTask(const std::shared_ptr<TpTaskInfo>& task) {
  std::lock_guard lock(mTextMutex);
  mTask_ = task;
}
std::string TpFile::mGroupID() const {
  std::lock_guard lock(mTextMutex);
  return mGroupID_;
}
void TpFile::setMGroupID(std::string value) {
  std::lock_guard lock(mTextMutex);
  mGroupID_ = std::move(value);
}
std::optional<TpFile::Date> TpFile::mDate() const {
  std::lock_guard lock(mTextMutex);
  return mDate_;
}
void TpFile::setMDate(std::optional<Date> value) {
  std::lock_guard lock(mTextMutex);
  mDate_ = value;
}
std::optional<std::string> TpFile::mDownloadURL() const {
  std::lock_guard lock(mTextMutex);
  return mDownloadURL_;
}
void TpFile::setMDownloadURL(std::optional<std::string> value) {
  std::lock_guard lock(mTextMutex);
  mDownloadURL_ = std::move(value);
}
std::string TpFile::mSenderAddress() const {
  std::lock_guard lock(mTextMutex);
  return mSenderAddress_;
}
void TpFile::setMSenderAddress(std::string value) {
  std::lock_guard lock(mTextMutex);
  mSenderAddress_ = std::move(value);
}

void TpFile::setMStatus(uint32_t status) {
  // The exchange is atomic, so when several threads set the same new status at once, only one goes
  // on and asks for the thumbnail.
  if (mStatus_.exchange(status) == status) return;
  const uint32_t type = mTaskType();
  const bool announced = status == TpFileStatusAwaitingReply && type == TpTaskTypeSend;
  const bool arrived =
      status == TpFileStatusDone && (type == TpTaskTypeReceive || type == TpTaskTypeDownload);
  // An outgoing file can be pictured as soon as it is announced, because it is already on this
  // device; an incoming one only once its data is complete. Share files match neither case.
  if (announced || arrived) createThumbForFile(mFullLocalPath());
}

void TpFile::failWithError(int32_t error) {
  setMErrorCode(error);
  setMStatus(TpFileStatusFailed);
}

void TpFile::cancel() {
  // Read once, so both tests judge the same value. Finished files and those awaiting a reply are
  // left alone.
  const uint32_t status = mStatus();
  if (status == TpFileStatusWaiting) {
    setMStatus(TpFileStatusFailed);
  } else if (status == TpFileStatusTransferring) {
    // mTask() has released the text mutex by now, so the task can use this file's accessors while
    // stopping it. If the task is gone, nothing happens.
    if (auto task = mTask()) task->stopFileTask(shared_from_this());
  }
}

void TpFile::setThumbnailGetter(std::shared_ptr<ThumbnailGetter> getter) {
  std::lock_guard lock(gGetterMutex);
  gGetter = std::move(getter);
}

void TpFile::createThumbForFile(const std::string& fullPath) {
  std::shared_ptr<ThumbnailGetter> getter;
  {
    // The lock covers only the copy of the pointer. The copy keeps the maker alive even if
    // setThumbnailGetter replaces it meanwhile.
    std::lock_guard lock(gGetterMutex);
    getter = gGetter;
  }
  if (!getter) return;
  const auto thumbPath = TpFileManager::manager()->getThumbPathForFullPath(fullPath);
  if (!thumbPath) return;
  std::error_code ec;
  if (std::filesystem::exists(*thumbPath, ec)) return;
  // The file type is not checked here; makeThumbnail gives up on a file it cannot probe.
  getter->thumbnailWithLocalPath(fullPath, *thumbPath, {kThumbWidth, kThumbHeight});
}

std::string TpFile::getNameFromFullPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string(path);
  // "/a/b.txt" gives "/b.txt", while "b.txt" without a slash comes back unchanged.
  return std::string(path.substr(slash));
}

std::string TpFile::md5(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // An empty result means hashing failed; even an empty text has a 32-digit digest.
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xf]);
  }
  return hex;
}

std::string TpFile::createGroupIDWithDevice(const TpDevice& device) {
  // The date alone repeats within a second, and two batches would merge in the history; a
  // per-process count and a random start keep every call apart, in the same 32-digit form.
  static const uint64_t start = std::random_device{}();
  // fetch_add hands each caller its own number, even across threads. With a start of 1000, the
  // first two calls hash texts ending in "#1000" and "#1001".
  static std::atomic<uint64_t> count{0};
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char date[40];
  std::strftime(date, sizeof(date), "%Y-%m-%d %H:%M:%S +0000", &utc);
  // A device without a peer id adds an empty text, and the id still differs through the count.
  return md5(device.getPeerId().value_or("") + date + "#" +
             std::to_string(start + count.fetch_add(1)));
}

TpFile::Date TpFile::getCurrentZoneDate() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  tzset();  // the zone as the environment gives it now, as the database dates read it
  std::tm local{};
  localtime_r(&seconds, &local);
  // With a zone two hours ahead, tm_gmtoff is 7200, so 10:00 GMT becomes a point that reads 12:00.
  // The result is no longer the true instant and must not be compared with plain system_clock
  // times.
  return now + std::chrono::seconds(local.tm_gmtoff);
}

}  // namespace tw
