// One request this device makes of a peer. Made, started and kept by the action executor on
// the main thread; its exchange's events come there too.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peer/model/TpToken.h"
#include "peer/task/ITpCommunicationListener.h"
#include "peer/xml/TpActionParser.h"

namespace tw {

class ITpResponseActionListener;
class TpActionDelegate;
class TpDevice;

enum TpActionType : int32_t {
  TpActionTypeDeviceInfo = 1,  // asks for the peer's card
  TpActionTypeSendFiles = 2,   // announces local files
  TpActionTypeUpload = 3,      // queues files as already accepted
  TpActionTypeShare = 4,       // offers drive files by their share addresses
};

class TpAction : public ITpCommunicationListener, public std::enable_shared_from_this<TpAction> {
 public:
  // A new action of that type, nullptr for any other value.
  static std::shared_ptr<TpAction> createActionWithType(int32_t type);
  explicit TpAction(int32_t type) : mActionType_(type) {}

  // Makes the token when there is none; subclasses call it first.
  virtual void doAction();
  // Forgets the observer and the executor: nothing is reported any more.
  virtual void cancelAction();
  // True once the exchange has ended (the executor then drops the action).
  bool isFinished() const { return mFinished; }

  int32_t mActionType() const { return mActionType_; }
  const std::shared_ptr<TpDevice>& mDevice() const { return mDevice_; }
  void setMDevice(std::shared_ptr<TpDevice> device) { mDevice_ = std::move(device); }
  const std::any& mUserData() const { return mUserData_; }
  void setMUserData(std::any data) { mUserData_ = std::move(data); }
  const std::optional<TpToken>& mToken() const { return mToken_; }
  void setToken(TpToken token) { mToken_ = std::move(token); }
  const std::vector<std::string>& mFileLocalPaths() const { return mFileLocalPaths_; }
  void setMFileLocalPaths(std::vector<std::string> paths) { mFileLocalPaths_ = std::move(paths); }
  const std::vector<std::string>& mFilePaths() const { return mFilePaths_; }
  void setMFilePaths(std::vector<std::string> names) { mFilePaths_ = std::move(names); }
  // The sizes of the local files as they were found when the files were checked for sending,
  // in the same order; empty when they were not, and the action reads them itself.
  const std::vector<uint64_t>& mFileSizes() const { return mFileSizes_; }
  void setMFileSizes(std::vector<uint64_t> sizes) { mFileSizes_ = std::move(sizes); }
  void setMDelegate(std::weak_ptr<ITpResponseActionListener> d) { mDelegate_ = std::move(d); }
  void setMActionDelegate(std::weak_ptr<TpActionDelegate> d) { mActionDelegate_ = std::move(d); }
  const std::vector<TpActionParser::ShareItem>& mShareFileList() const { return mShareFileList_; }
  void setMShareFileList(std::vector<TpActionParser::ShareItem> items) {
    mShareFileList_ = std::move(items);
  }

 protected:
  std::shared_ptr<ITpResponseActionListener> observer() const { return mDelegate_.lock(); }
  std::shared_ptr<TpActionDelegate> actionDelegate() const { return mActionDelegate_.lock(); }
  // Marks the end and tells the executor.
  void finishAction();

  mutable std::recursive_mutex mLock;  // the action's own

 private:
  const int32_t mActionType_;
  std::shared_ptr<TpDevice> mDevice_;
  std::any mUserData_;
  std::optional<TpToken> mToken_;
  std::vector<std::string> mFileLocalPaths_;
  std::vector<std::string> mFilePaths_;
  std::vector<uint64_t> mFileSizes_;
  std::weak_ptr<ITpResponseActionListener> mDelegate_;
  std::weak_ptr<TpActionDelegate> mActionDelegate_;
  std::vector<TpActionParser::ShareItem> mShareFileList_;
  bool mFinished = false;
};

}  // namespace tw
