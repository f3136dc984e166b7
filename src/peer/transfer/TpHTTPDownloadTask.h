// One download of a shared file: a GET whose body is buffered and written under a temporary
// name, moved into the file's local path only when all announced bytes have arrived. Runs on
// the downloader's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "peer/http/TpURLLoaderDelegate.h"

namespace tw {

class TpFile;
class TpHTTPDownloadTaskDelegate;
class TpReceiveFile;
class TpURLLoader;

class TpHTTPDownloadTask : public TpURLLoaderDelegate,
                           public std::enable_shared_from_this<TpHTTPDownloadTask> {
 public:
  // Bytes are written in pieces of more than kFlushAbove, a few per megabyte.
  static constexpr size_t kBufferCapacity = 131200;
  static constexpr size_t kFlushAbove = 131071;
  // Code handed on for a body longer than its file's size.
  static constexpr int32_t kOverLongCode = 400;

  // True when a "Content-Length" value says exactly `size` bytes.
  static bool isLength(std::string_view text, uint64_t size);

  explicit TpHTTPDownloadTask(std::weak_ptr<TpHTTPDownloadTaskDelegate> delegate);
  ~TpHTTPDownloadTask() override;

  // False when the address or file is missing or nothing can be written for it; the file
  // then fails as not writable.
  bool startTaskWithURL(const std::optional<std::string>& url, const std::shared_ptr<TpFile>& file);
  // Stops the request (no event follows); an unfinished file fails as stopped.
  void cancel();
  const std::shared_ptr<TpFile>& file() const { return mFile; }

  void onResponse(int32_t status, const rt::HttpConnection::Headers& header,
                  TpURLLoader& loader) override;
  void onReceive(std::string_view data, TpURLLoader& loader) override;
  void onComplete(int32_t code, TpURLLoader& loader) override;

 private:
  void fail(int32_t error);
  void finish(int32_t code);
  void stopRequest();
  void clearTimeBomb();

  std::shared_ptr<TpFile> mFile;
  std::string mDownloadURL;
  std::unique_ptr<TpReceiveFile> mHandle;
  std::string mBufferData;
  std::shared_ptr<TpURLLoader> mLoader;
  const std::weak_ptr<TpHTTPDownloadTaskDelegate> mDelegate;
  std::shared_ptr<TpHTTPDownloadTask> mSelf;  // alive from a good start to the end
};

}  // namespace tw
