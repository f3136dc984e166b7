#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cloud/loader/BpDataLoaderResult.h"
#include "cloud/task/BpUploader.h"
#include "cloud/task/IBpUploadListenner.h"

namespace tw {

// One local file put into the drive: an "add_file" commit, the body when the portal asks for
// it, then a verdict query every 4 seconds until the portal confirms or refuses the file. The
// listener hears the outcome once, before the status changes.
class BpUploadTask : public BpUploader {
 public:
  static constexpr double kQueryInterval = 4.0;
  static constexpr int32_t kMaxQueryCount = 150;

  // The identifiers are those of the entry object at creation; the address comes from the
  // commit answer when none is given.
  BpUploadTask(std::shared_ptr<BpTaskInfo> info, std::optional<std::string> url,
               std::string localPath, std::shared_ptr<IBpUploadListenner> listener);

  bool start() override;
  bool stop() override;
  void setListener(std::shared_ptr<IBpUploadListenner> listener);

  // The documents and cookies, as sent.
  std::string addFileDocument() const;
  std::string queryDocument() const;
  std::map<std::string, std::string> bodyCookies() const;

  int32_t mQueryCount() const { return mQueryCount_; }
  // True while the next verdict query waits for its time (starting thread only).
  bool hasPendingQuery() const { return mQueryTimer && mQueryTimer->isActive(); }
  const std::string& mTransactionId() const { return mTransactionId_; }
  const std::string& mNodeId() const { return mNodeId_; }

 protected:
  void setCookies(BpUrlLoader& loader) override;
  void onBeginUpload() override;
  void onUploadError(int32_t code) override;
  void onFinishUpload() override;

 private:
  void addFile();
  void onAddFile(const BpDataLoaderResult& result);
  void scheduleQuery();
  void queryFile();
  void onQueryFile(const BpDataLoaderResult& result);
  void complete(int32_t code);

  const std::string mRemotePath;
  const std::string mUserId;
  const std::string mHobcartSessionId;
  const std::string mMemberSessionId;  // a secret
  const std::string mPeerId;
  std::string mGcid;
  std::string mCid;
  const uint64_t mFileSize;
  std::string mTransactionId_;
  std::string mNodeId_;
  int32_t mQueryCount_ = 0;
  std::shared_ptr<rt::Timer> mQueryTimer;
  std::map<std::string, std::string> mCookies;
  uint64_t mUploadedSize = 0;
  uint64_t mChunkSeq = 0;

  std::mutex mListenerLock;
  std::shared_ptr<IBpUploadListenner> mUploaderListenner;
};

}  // namespace tw
