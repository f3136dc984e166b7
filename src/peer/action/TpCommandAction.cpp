/*
 * Runs one command to a peer, asking for its device card, announcing local files or offering
 * shared ones, and turns the reply into an observer call or new file states. doAction() picks the
 * path by action type, and both paths build XML and pass it to send(), which chooses the transport
 * and registers this action for the reply. The answer then arrives as a status in onResponse(),
 * body pieces in onReceive() and an end code in onComplete(), which finishes the action. Announced
 * files are kept as a batch under mLock, so the reply handlers, a failed send and the timeout
 * check settle the same objects.
 */
#include "peer/action/TpCommandAction.h"

#include <filesystem>

#include "peer/action/ITpCommunication.h"
#include "peer/action/ITpResponseActionListener.h"
#include "peer/action/TpActionDelegate.h"
#include "peer/action/TpHTTPExecutor.h"
#include "peer/model/TpDevice.h"
#include "peer/model/TpPeer.h"
#include "peer/store/TpFileManager.h"
#include "peer/task/TpFile.h"
#include "peer/task/TpTaskInfo.h"
#include "peer/task/TpTaskManager.h"
#include "peer/transfer/TpReceivePath.h"
#include "rt/Log.h"
#include "rt/RunLoop.h"

namespace tw {

TpCommandAction::~TpCommandAction() {
  if (mExecutor) mExecutor->cancelExecut();
}

void TpCommandAction::doAction() {
  TpAction::doAction();
  switch (mActionType()) {
    case TpActionTypeDeviceInfo:
      askDeviceInfo();
      break;
    case TpActionTypeSendFiles:
      announce(false);
      break;
    case TpActionTypeShare:
      announce(true);
      break;
    default:
      break;
  }
}

void TpCommandAction::cancelAction() {
  TpAction::cancelAction();
  // A Bluetooth command cannot be interrupted; it only stops being heard.
  if (mExecutor && mDevice() && mDevice()->getDeviceType() == TpDevice::TpDeviceTypeWifi) {
    mExecutor->cancelExecut();
  }
}

// Needs a delegate and a device. False means no command is under way, so the callers finish the
// action themselves. The action passes itself as the listener, which is how the reply callbacks
// reach it.
bool TpCommandAction::send(const std::string& xml) {
  auto delegate = actionDelegate();
  if (!delegate || !mDevice()) return false;
  if (mDevice()->getDeviceType() == TpDevice::TpDeviceTypeWifi) {
    // A Wi-Fi command gets an executor of its own, so cancelling it stops this request alone,
    // while the Bluetooth one below is handed out by the delegate.
    mExecutor = std::make_shared<TpHTTPExecutor>(delegate->myDevice());
  } else {
    mExecutor = delegate->blueToothCommunication();
  }
  if (!mExecutor) {
    rt::logf("no transport for device type %d: command not sent", mDevice()->getDeviceType());
    return false;
  }
  return mExecutor->sendCommitWithData(
      xml, kCommandPath, mDevice(), {},
      std::static_pointer_cast<TpCommandAction>(shared_from_this()));
}

void TpCommandAction::askDeviceInfo() {
  auto delegate = actionDelegate();
  auto own = delegate ? delegate->myDevice() : nullptr;
  if (!own) {
    rt::logLine("no own device card: device information not asked");
    finishAction();
    return;
  }
  TpActionParser::OwnIcon icon{own->getPeerId().value_or(""), delegate->myIconDataWithBase64()};
  if (!send(TpActionParser::xmlStringFromDevice(*own, true, icon))) finishAction();
}

void TpCommandAction::announce(bool share) {
  auto delegate = actionDelegate();
  if (!delegate || !mDevice()) {
    finishAction();
    return;
  }
  // One group id and one date are taken before the loops, so the files of a batch all carry the
  // same values.
  const std::string groupId = TpFile::createGroupIDWithDevice(*mDevice());
  const auto date = TpFile::getCurrentZoneDate();
  std::vector<std::shared_ptr<TpFile>> batch;
  std::string xml;
  if (share) {
    auto files = delegate->fileManager();
    for (const auto& item : mShareFileList()) {
      // Only the identity of the file in the task: nothing is written there for an offer.
      std::string local =
          files ? TpReceivePath::join(*files, item.name).value_or(item.name) : item.name;
      auto file = TpFile::initWithLocalPath(local, item.size, item.name);
      file->setMTaskType(TpTaskTypeShare);
      file->setMStatus(TpFileStatusAwaitingReply);
      file->setMGroupID(groupId);
      file->setMDate(date);
      batch.push_back(file);
    }
    xml = TpActionParser::xmlShareFileFromList(mShareFileList());
  } else {
    std::vector<uint64_t> sizes;
    std::vector<std::string> announced;
    const auto& names = mFilePaths();
    const auto& paths = mFileLocalPaths();
    const auto& checked = mFileSizes();
    // Sizes measured earlier are used only if names, paths and sizes line up one to one. With 3
    // names, 3 paths and no sizes, each file is looked up on disk below instead.
    const bool measured = checked.size() == names.size() && paths.size() == names.size();
    for (size_t i = 0; i < names.size(); ++i) {
      // A name without a path gets an empty string, which fails the regular file test below and is
      // skipped. The reference keeps that temporary alive for the whole pass.
      const std::string& path = i < paths.size() ? paths[i] : std::string();
      uint64_t size = 0;
      if (measured) {
        size = checked[i];
      } else {
        std::error_code ec;
        const bool regular = std::filesystem::is_regular_file(path, ec);
        if (regular) size = std::filesystem::file_size(path, ec);
        // A file gone since it was picked is not announced: the peer would wait for it in vain.
        if (!regular || ec) {
          rt::logf("not sent, not a regular file that can be read: %s", path.c_str());
          continue;
        }
      }
      // Sizes and names grow together, after the skip, so they stay paired: if b of a, b, c is
      // gone, the lists hold a, c and their two sizes.
      sizes.push_back(size);
      announced.push_back(names[i]);
      auto file = TpFile::initWithLocalPath(path, size, names[i]);
      file->setMTaskType(TpTaskTypeSend);
      file->setMStatus(TpFileStatusAwaitingReply);
      file->setMGroupID(groupId);
      file->setMDate(date);
      batch.push_back(file);
    }
    // With no file left, the action ends before a task is touched or anything is sent.
    if (batch.empty()) {
      finishAction();
      return;
    }
    xml = TpActionParser::xmlSendFileFromFilePaths(announced, sizes).value_or("");
  }
  {
    // The batch is stored before send(), so a reply or a failure finds it. The lock ends with this
    // block because settleBatch() takes it again.
    std::lock_guard lock(mLock);
    mWaitForReplyFileList_ = batch;
  }
  auto& tasks = delegate->taskManager();
  auto task = tasks.getTaskInfoWithDevice(mDevice().get());
  if (!batch.empty()) task = tasks.insertFileList(batch, mDevice());
  // A task already transferring or waiting keeps its status, so a new announcement does not make
  // running work look unanswered.
  if (task && task->mStatus() != TpFileStatusTransferring &&
      task->mStatus() != TpFileStatusWaiting) {
    task->setMStatus(TpFileStatusAwaitingReply);
  }
  if (!send(xml)) {
    settleBatch(TpFileStatusFailed, TpFileErrorStopped);
    finishAction();
    return;
  }
  // The timeout is armed only when the calling thread has a run loop; without one, unanswered
  // files wait for onResponse() or onComplete().
  if (auto loop = rt::RunLoop::currentShared()) {
    // The check keeps the action alive until it has run.
    auto self = std::static_pointer_cast<TpCommandAction>(shared_from_this());
    mReplyCheck = loop->after(kReplyTimeoutSeconds, [self] { self->checkWaitReplyTimeout(); });
  }
}

// Returns a copy of the list, so a caller can walk it without the lock, but the files in it are
// the shared ones.
std::vector<std::shared_ptr<TpFile>> TpCommandAction::mWaitForReplyFileList() const {
  std::lock_guard lock(mLock);
  return mWaitForReplyFileList_;
}

// Moves only files still open to an answer. A file that failed by timeout counts as open, so a
// late 200 turns it from Failed to Waiting; a file in any other state, such as Transferring or
// Done, is left alone.
void TpCommandAction::settleBatch(uint32_t status, int32_t error) {
  std::lock_guard lock(mLock);
  for (const auto& file : mWaitForReplyFileList_) {
    const uint32_t now = file->mStatus();
    const bool waiting = now == TpFileStatusAwaitingReply ||
                         (now == TpFileStatusFailed && file->mErrorCode() == TpFileErrorTimeout);
    if (!waiting) continue;
    if (status == TpFileStatusFailed) {
      file->failWithError(error);
    } else {
      file->setMStatus(status);
    }
  }
}

// Runs even if the reply came in time. Files that onResponse() has already moved on are no longer
// AwaitingReply and stay as they are.
void TpCommandAction::checkWaitReplyTimeout() {
  std::lock_guard lock(mLock);
  mReplyCheck.reset();
  for (const auto& file : mWaitForReplyFileList_) {
    if (file->mStatus() == TpFileStatusAwaitingReply) file->failWithError(TpFileErrorTimeout);
  }
}

void TpCommandAction::onResponse(int32_t status, const rt::HttpConnection::Headers&) {
  mAnswerStatus = status;
  if (mActionType() == TpActionTypeDeviceInfo) {
    // A refusal is reported at once, and mReported keeps onComplete() from reporting it again. A
    // 200 is only remembered here, since the card is in the body still to come.
    if (status != 200 && !mReported) {
      mReported = true;
      if (auto o = observer()) o->onGetDeviceInfoAction(status, nullptr, mUserData());
    }
    return;
  }
  if (status != 200) {
    settleBatch(TpFileStatusFailed, TpFileErrorRejected);
    return;
  }
  // An accepted offer is done with the answer itself; no task is started for it.
  if (mActionType() == TpActionTypeShare) {
    settleBatch(TpFileStatusDone, 0);
    return;
  }
  // The files become Waiting before the task starts, so it does not start on files still marked as
  // unanswered.
  settleBatch(TpFileStatusWaiting, 0);
  if (auto delegate = actionDelegate()) {
    if (auto task = delegate->taskManager().getTaskInfoWithDevice(mDevice().get())) {
      task->startTask();
    }
  }
}

void TpCommandAction::onReceive(std::string_view data) {
  // Any host can announce itself and be asked for its card: an endless answer must not grow
  // without bound. What was kept is dropped too, so no card is read from a cut document.
  if (mReplyTooLong) return;
  // The kept size never exceeds the limit, so the subtraction cannot wrap. With 10 bytes of room,
  // a piece of 10 is kept and one of 11 drops the whole reply.
  if (data.size() > kMaxReplyBytes - mData.size()) {
    mReplyTooLong = true;
    std::string().swap(mData);
    return;
  }
  if (mData.empty()) mData.reserve(kReplyCapacity);
  mData.append(data);
}

void TpCommandAction::onComplete(int32_t code) {
  if (mActionType() == TpActionTypeDeviceInfo) {
    if (code == 0 && mAnswerStatus == 200 && !mReported) {
      mReported = true;
      auto delegate = actionDelegate();
      auto files = delegate ? delegate->fileManager() : nullptr;
      // The answer came from the address asked.
      const std::string from = mDevice() ? mDevice()->getIp().value_or("") : "";
      // The callback pairs the id named in the card with the address that was asked, and refuses
      // the avatar when the delegate is gone.
      auto device = TpActionParser::deviceFromServerInfo(
          mData, files.get(), [&delegate, &from](const std::string& id) {
            return delegate && delegate->mayStoreAvatar(id, from);
          });
      if (auto o = observer()) o->onGetDeviceInfoAction(0, device, mUserData());
    } else if (!mReported) {
      // No answer at all (refused, unreachable, cut off) is a failure too.
      mReported = true;
      // Zero means success to the observer, so an end code of 0 without a usable answer is passed
      // on as -1.
      if (auto o = observer())
        o->onGetDeviceInfoAction(code != 0 ? code : -1, nullptr, mUserData());
    }
    rt::logf("信息交换结束:%d", code);
  } else if (code != 0 && mAnswerStatus == 0) {
    // Only a batch still waiting on its answer fails with the transport; once the peer has
    // answered, the files follow their own transfers.
    settleBatch(TpFileStatusFailed, TpFileErrorStopped);
  }
  finishAction();
}

}  // namespace tw
