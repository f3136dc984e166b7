/*
 * Runs one upload as a chain of steps on the starting thread: start posts a commit, the answer
 * decides whether the base class sends the body, and queries then repeat until a verdict comes.
 * The answer handlers either take the next step or end in complete, which records the code, tells
 * the listener and sets the final status. The transaction and node ids from the commit answer feed
 * the later cookies and queries. The answer handlers and queryFile look for a stopped status
 * first, because an answer can arrive after stop.
 */
#include "cloud/task/BpUploadTask.h"

#include "cloud/box/BpBox.h"
#include "cloud/box/BpFeedBox.h"
#include "cloud/endpoint/BpServerConfig.h"
#include "cloud/file/BpFileProxy.h"
#include "cloud/user/BpNumber.h"
#include "cloud/util/Util.h"
#include "rt/Log.h"

namespace tw {
namespace {

std::vector<uint8_t> bytesOf(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace

// The base class is initialised first and takes info by move, so the other members read mTaskInfo
// instead. User, session and peer values are copied once here; a later change of login does not
// alter the requests of this task. A missing value becomes an empty string.
BpUploadTask::BpUploadTask(std::shared_ptr<BpTaskInfo> info, std::optional<std::string> url,
                           std::string localPath, std::shared_ptr<IBpUploadListenner> listener)
    : BpUploader(std::move(info), url.value_or(std::string()), std::move(localPath)),
      mRemotePath(mTaskInfo->mCloudPath()),
      mUserId(BpFeedBox::instance().getUserId().value_or(std::string())),
      mHobcartSessionId(BpFeedBox::instance().getHobCartSessionId().value_or(std::string())),
      mMemberSessionId(BpFeedBox::instance().getSessionId().value_or(std::string())),
      mPeerId(Util::getPeerId()),
      mGcid(mTaskInfo->mGcid()),
      mCid(mTaskInfo->mCid()),
      mFileSize(mTaskInfo->mFileSize()),
      mUploaderListenner(std::move(listener)) {}

void BpUploadTask::setListener(std::shared_ptr<IBpUploadListenner> listener) {
  std::lock_guard lock(mListenerLock);
  mUploaderListenner = std::move(listener);
}

bool BpUploadTask::start() {
  // The lock spans the check and the change to Running, so two calls cannot both start the task;
  // the second one gets false.
  std::lock_guard lock(mRunnerInfo->lock());
  if (getRunnerStatus() != BpRunnerStatusWaiting) return false;
  // Must be noted before addFile: when no body is wanted, uploadFile is never called, and
  // scheduleQuery still needs this loop.
  mInvokeThread = rt::RunLoop::currentShared();
  setRunnerStatus(BpRunnerStatusRunning);
  addFile();
  return true;
}

bool BpUploadTask::stop() {
  // The listener goes first, so a completion that races with the stop finds nobody to call.
  setListener(nullptr);
  return BpUploader::stop();
}

// Text values pass through stringByEscape before entering the attributes, where a raw quote or
// ampersand in a path would break the XML. The session here is mHobcartSessionId, while the body
// cookies carry mMemberSessionId.
std::string BpUploadTask::addFileDocument() const {
  std::string d;
  d += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  d += "<Hobcart version=\"1.0\" device=\"iOS\">\n";
  d += "<Command type=\"commit_req\">\n";
  d += "<Request userid=\"" + Util::stringByEscape(mUserId) + "\" sessionid=\"" +
       Util::stringByEscape(mHobcartSessionId) + "\">\n";
  d += "<action type=\"add_file\" overwrite=\"true\" path=\"" + Util::stringByEscape(mRemotePath) +
       "\" gcid=\"" + Util::stringByEscape(mGcid) + "\" cid=\"" + Util::stringByEscape(mCid) +
       "\" from=\"1\" size=\"" + std::to_string(mFileSize) +
       "\" last_modified=\"\" upload_type=\"2\"/>\n";
  d += "</Request>\n";
  d += "</Command>\n";
  d += "</Hobcart>\n";
  return d;
}

std::string BpUploadTask::queryDocument() const {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><Hobcart version=\"1.0\" device=\"iOS\">"
         "<Command type=\"query_req\"><Request userid=\"" +
         Util::stringByEscape(mUserId) + "\" sessionid=\"" +
         Util::stringByEscape(mHobcartSessionId) + "\" transaction_id=\"" +
         Util::stringByEscape(mTransactionId_) + "\"><node path=\"" +
         Util::stringByEscape(mRemotePath) + "\"/></Request></Command></Hobcart>\r\n";
}

// The body goes out as a single chunk, so chunk size equals file size: 1000 bytes give filesize
// 1000, chunksize 1000 and chunkseq 0. The ids must already have been taken from the commit
// answer.
std::map<std::string, std::string> BpUploadTask::bodyCookies() const {
  const std::string size = std::to_string(mFileSize);
  return {{"sessionid", mMemberSessionId},
          {"userid", mUserId},
          {"peerid", mPeerId},
          {"transactionid", mTransactionId_},
          {"nodeid", mNodeId_},
          {"encrypttype", "0"},
          {"iscompress", "0"},
          {"filesize", size},
          {"chunksize", size},
          {"chunkseq", "0"}};
}

// Called on the worker thread by doUploadFile. onAddFile fills mCookies before it hands the body
// over and does not touch it afterwards.
void BpUploadTask::setCookies(BpUrlLoader& loader) {
  for (const auto& [k, v] : mCookies) loader.addCookieWithKey(k, v);
}

void BpUploadTask::addFile() {
  mCid.clear();  // the content id given at start is not sent
  auto loader = BpBox::createXmlLoader();
  loader->setUrl(BpServerConfig::netdiskUrl());
  loader->setHttpMethodPostWithData(bytesOf(addFileDocument()));
  auto self = std::static_pointer_cast<BpUploadTask>(shared_from_this());
  loader->setTarget(self, [this](const BpDataLoaderResult& r) { onAddFile(r); });
  // Registered before it runs, since onAddFile fetches the loader back through future() to keep
  // the result alive.
  setFuture(loader);
  loader->run();
}

void BpUploadTask::onAddFile(const BpDataLoaderResult& result) {
  auto keep = future();  // the result lives in the loader
  setFuture(nullptr);
  if (getRunnerStatus() == BpRunnerStatusStopped) return;
  // Failures are tested from the outside in: the transfer, then the status of the answer, then
  // that of the action. The first bad one becomes the error code, so an action status of 5 ends
  // the upload with 5.
  if (result.mErrCode != 0) return complete(result.mErrCode);
  const int32_t status = BpBox::getStatusCodeFromParseResult(result);
  if (status != 200) return complete(status);
  const auto proxy = BpFileProxy::createFileProxyFromDictionary(result.xml());
  if (proxy) {
    mTransactionId_ = proxy->mTransactionId;
    mNodeId_ = proxy->mNodeId;
    // An action that does not say how it went is not a success.
    if (!proxy->mHasStatus) return complete(-1);
    if (proxy->mStatus != 0) {
      rt::logf("upload commit refused with action status %d", proxy->mStatus);
      return complete(proxy->mStatus);
    }
  }
  if (proxy && proxy->mIsNeedUpload) {
    mUrl = proxy->mUploadUrl;
    mCookies = bodyCookies();
    return uploadFile();
  }
  // No body is wanted, so the task skips Running's transfer and waits for the verdict directly.
  setRunnerStatus(BpRunnerStatusVerifying);
  scheduleQuery();
}

void BpUploadTask::onBeginUpload() { mTaskInfo->setErrCode(0); }

void BpUploadTask::onUploadError(int32_t code) { complete(code); }

// A body that was sent completely is not yet a success; only the verdict query can confirm the
// file.
void BpUploadTask::onFinishUpload() {
  mTaskInfo->setErrCode(0);
  setRunnerStatus(BpRunnerStatusVerifying);
  scheduleQuery();
}

void BpUploadTask::scheduleQuery() {
  auto loop = mInvokeThread ? mInvokeThread : rt::RunLoop::currentShared();
  if (!loop) return complete(-1);
  auto self = std::static_pointer_cast<BpUploadTask>(shared_from_this());
  // The timer's function holds the task alive until it fires or is dropped. Passing this as the
  // last argument lets cancelAll in BpUploader::stop find the call.
  mQueryTimer = loop->after(
      kQueryInterval, [self] { self->queryFile(); }, this);
}

void BpUploadTask::queryFile() {
  if (getRunnerStatus() == BpRunnerStatusStopped) return;
  // Counted before the request goes out, so the first answer is judged with a count of 1.
  ++mQueryCount_;
  auto loader = BpBox::createXmlLoader();
  loader->setUrl(BpServerConfig::netdiskUrl());
  loader->setHttpMethodPostWithData(bytesOf(queryDocument()));
  auto self = std::static_pointer_cast<BpUploadTask>(shared_from_this());
  loader->setTarget(self, [this](const BpDataLoaderResult& r) { onQueryFile(r); });
  setFuture(loader);
  loader->run();
}

void BpUploadTask::onQueryFile(const BpDataLoaderResult& result) {
  auto keep = future();  // the result lives in the loader
  setFuture(nullptr);
  if (getRunnerStatus() == BpRunnerStatusStopped) return;
  // Tested before the answer is read: the 150th answer ends the upload with -1 whatever it says.
  // With 4 seconds before each query, that is at least 600 seconds of waiting.
  if (mQueryCount_ >= kMaxQueryCount) return complete(-1);
  if (result.mErrCode != 0) return complete(result.mErrCode);
  const XmlValue* tree = result.xml();
  const XmlValue* c = tree ? tree->find({"Hobcart", "Command"}) : nullptr;
  if (!c || !c->isMap() || c->textOr("type") != "query_resp") return complete(-1);
  const std::string* status = c->textAt("status");
  const auto n = status ? XmlValue::leadingNumber(*status) : std::nullopt;
  if (!n) return complete(-1);
  if (*n != 200) return complete(BpNumber::leadingInt32(*status));
  const XmlValue* node = c->find({"Response", "node"});
  const int64_t verdict = node ? node->numberAt("status", 0) : 0;
  // Verdicts 1 and 6 mean asking again, and 4 confirms the file. Anything else fails with -1,
  // including a missing node, which counts as 0.
  if (verdict == 1 || verdict == 6) return scheduleQuery();
  complete(verdict == 4 ? 0 : -1);
}

// The code is stored before the status changes, so whoever reacts to the final status finds it in
// the record.
void BpUploadTask::complete(int32_t code) {
  mTaskInfo->setErrCode(code);
  std::shared_ptr<IBpUploadListenner> l;
  {
    std::lock_guard lock(mListenerLock);
    // Taking the listener out makes a second report impossible. It is called after the lock is
    // released, because the mutex is not recursive and the listener may call setListener or stop.
    l = std::exchange(mUploaderListenner, nullptr);
  }
  if (l) l->onUploadCompleted(getRunnerId(), code);
  setRunnerStatus(code == 0 ? BpRunnerStatusSucceeded : BpRunnerStatusFailed);
}

}  // namespace tw
