// Sends one local file to a Wi-Fi peer as the whole body of one POST to "/" and its remote
// name, with the own card as cookie, and hands every event of the request to its delegate on
// the thread that started it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "peer/http/TpURLLoaderDelegate.h"
#include "peer/task/ITpCommunicationListener.h"
#include "peer/task/ITpFileTransfer.h"

namespace tw {

class TpDevice;
class TpFile;
class TpURLLoader;

class TpHTTPFileUploader : public TpURLLoaderDelegate,
                           public ITpFileTransfer,
                           public std::enable_shared_from_this<TpHTTPFileUploader> {
 public:
  // Files up to this size are read whole before the request starts (libcurl sends a body of
  // less than 64 KiB together with the head); larger ones are streamed.
  static constexpr uint64_t kWholeBodyLimit = 60 << 10;

  // `ownDevice` is the card that goes into the cookie.
  explicit TpHTTPFileUploader(std::shared_ptr<TpDevice> ownDevice);
  ~TpHTTPFileUploader() override;

  // Held weakly; none also detaches the running request, so no event reaches anyone.
  void setMDelegate(std::weak_ptr<ITpCommunicationListener> delegate);
  void setMDevice(std::shared_ptr<TpDevice> device);
  void setFile(std::shared_ptr<TpFile> file);
  const std::shared_ptr<TpFile>& file() const { return mFile; }

  // Starts the POST on the calling thread's run loop. False when the local file cannot be
  // read or the device has no address: then no event comes.
  bool sendFile(const std::string& localPath, const std::string& remotePath, uint64_t size,
                const std::string& ip);
  // The same for a file that goes out the moment `previous` (whose request runs) has been
  // stored by the peer, on the transfer thread and with no hop through this thread, if `take`
  // (called there and then) says so; otherwise no event comes. Only a small file after a small
  // one. False when it cannot wait so: nothing has started, and sendFile() may still be called.
  bool sendFileAfter(const TpHTTPFileUploader& previous, const std::string& localPath,
                     const std::string& remotePath, uint64_t size, const std::string& ip,
                     std::function<bool()> take);
  void cancel() override;  // no event follows

  // The request's address: the peer's address and port, "/" and the remote name.
  static std::string uploadUrl(const TpDevice& device, const std::string& remotePath);

  void onResponse(int32_t status, const rt::HttpConnection::Headers& header,
                  TpURLLoader& loader) override;
  void onReceive(std::string_view data, TpURLLoader& loader) override;
  void onSent(int64_t bytes, int64_t allSentSize, int64_t totalSize, TpURLLoader& loader) override;
  void onComplete(int32_t code, TpURLLoader& loader) override;

 private:
  std::shared_ptr<ITpCommunicationListener> delegate() const;
  std::unique_ptr<TpURLLoader> makeRequest(const std::string& localPath,
                                           const std::string& remotePath, uint64_t size,
                                           const std::string& ip);

  const std::shared_ptr<TpDevice> mOwnDevice;
  mutable std::mutex mMutex;
  std::weak_ptr<ITpCommunicationListener> mDelegate;
  std::unique_ptr<TpURLLoader> loader;
  std::shared_ptr<TpDevice> mDevice;
  std::shared_ptr<TpFile> mFile;
};

}  // namespace tw
