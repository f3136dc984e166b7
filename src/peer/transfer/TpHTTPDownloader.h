// The process's downloader of shared files. Every download runs on its own thread, one at a
// time per peer and address, so the same file is never fetched twice at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "peer/transfer/TpHTTPDownloadTaskDelegate.h"

namespace tw {

namespace rt {
class Thread;
}  // namespace rt

class TpFile;

class TpHTTPDownloader : public TpHTTPDownloadTaskDelegate,
                         public std::enable_shared_from_this<TpHTTPDownloader> {
 public:
  static std::shared_ptr<TpHTTPDownloader> downloader();  // made, with its thread, on first use
  static std::shared_ptr<TpHTTPDownloader> create();      // one of its own
  TpHTTPDownloader();
  ~TpHTTPDownloader() override;  // cancels what runs and ends the thread

  // -1 when no key can be formed (no address, or a file without task or peer id); 1 when the
  // same download runs already; 0 when handed to the downloader's thread.
  int32_t startDownload(const std::optional<std::string>& url, const std::shared_ptr<TpFile>& file);
  // Cancels it on the downloader's thread and waits: no event of it follows once this returns.
  void cancel(const std::optional<std::string>& url, const std::shared_ptr<TpFile>& file);
  void taskDidFinish(TpHTTPDownloadTask& task, int32_t code) override;

  // The peer id of the file's task device followed by the address.
  static std::optional<std::string> keyOf(const std::optional<std::string>& url,
                                          const std::shared_ptr<TpFile>& file);
  size_t taskCount() const;

 private:
  void startTask(const std::string& key, const std::string& url,
                 const std::shared_ptr<TpFile>& file);
  void cancelHere(const std::string& key);

  mutable std::mutex mMutex;
  // A key maps to no task between its hand-off and its start.
  std::map<std::string, std::shared_ptr<TpHTTPDownloadTask>> mTaskDic;
  std::unique_ptr<rt::Thread> mThread;
};

}  // namespace tw
