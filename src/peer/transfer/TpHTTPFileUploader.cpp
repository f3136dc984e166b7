#include "peer/transfer/TpHTTPFileUploader.h"

#include <algorithm>
#include <filesystem>

#include "peer/http/TpURLLoader.h"
#include "peer/model/HTTPTools.h"
#include "peer/model/TpDevice.h"
#include "peer/task/TpFile.h"
#include "rt/Log.h"
#include "rt/RunLoop.h"

namespace tw {

namespace {

// The file's bytes, exactly as many as were declared. A file that shrank since it was
// announced fails the request instead of leaving the peer waiting for the rest; one that grew
// fails it before its last declared bytes go out, so that neither side takes the cut copy
// for the whole file.
class DeclaredSizeBody : public rt::HttpConnection::BodySource {
 public:
  DeclaredSizeBody(std::shared_ptr<rt::HttpConnection::BodySource> file, uint64_t size)
      : file_(std::move(file)), size_(size), left_(size) {}
  int64_t read(char* buffer, size_t capacity) override {
    if (left_ == 0) return endsHere() ? 0 : -1;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(capacity, left_));
    const int64_t n = file_->read(buffer, want);
    if (n <= 0) return -1;
    left_ -= static_cast<uint64_t>(n);
    if (left_ == 0 && !endsHere()) return -1;
    return n;
  }
  bool rewind() override {
    if (!file_->rewind()) return false;
    left_ = size_;
    checkedEnd_ = false;
    return true;
  }

 private:
  // True when the file holds nothing beyond the declared bytes.
  bool endsHere() {
    if (checkedEnd_) return true;
    char extra;
    if (file_->read(&extra, 1) != 0) return false;
    checkedEnd_ = true;
    return true;
  }

  std::shared_ptr<rt::HttpConnection::BodySource> file_;
  const uint64_t size_;
  uint64_t left_;
  bool checkedEnd_ = false;
};

}  // namespace

TpHTTPFileUploader::TpHTTPFileUploader(std::shared_ptr<TpDevice> ownDevice)
    : mOwnDevice(std::move(ownDevice)) {}

TpHTTPFileUploader::~TpHTTPFileUploader() { cancel(); }

void TpHTTPFileUploader::setMDelegate(std::weak_ptr<ITpCommunicationListener> delegate) {
  std::unique_ptr<TpURLLoader> detached;
  {
    std::lock_guard lock(mMutex);
    mDelegate = std::move(delegate);
    if (mDelegate.expired()) detached = std::move(loader);
  }
  TpURLLoader::cancelAndRelease(detached);
}

void TpHTTPFileUploader::setMDevice(std::shared_ptr<TpDevice> device) {
  std::lock_guard lock(mMutex);
  mDevice = std::move(device);
}

void TpHTTPFileUploader::setFile(std::shared_ptr<TpFile> file) {
  std::lock_guard lock(mMutex);
  mFile = std::move(file);
}

std::shared_ptr<ITpCommunicationListener> TpHTTPFileUploader::delegate() const {
  std::lock_guard lock(mMutex);
  return mDelegate.lock();
}

std::string TpHTTPFileUploader::uploadUrl(const TpDevice& device, const std::string& remotePath) {
  std::string url = "http://" + device.getIp().value_or("") + ":" + device.getPort().value_or("");
  if (remotePath.empty() || remotePath.front() != '/') url += '/';
  return url + remotePath;
}

std::unique_ptr<TpURLLoader> TpHTTPFileUploader::makeRequest(const std::string& localPath,
                                                             const std::string& remotePath,
                                                             uint64_t size, const std::string& ip) {
  std::shared_ptr<TpDevice> device;
  {
    std::lock_guard lock(mMutex);
    device = mDevice;
  }
  if (!device || ip.empty() || !device->getPort()) return nullptr;
  auto body = rt::HttpConnection::fileBody(localPath);
  if (!body) {
    rt::logf("cannot read the file to send: %s", localPath.c_str());
    return nullptr;
  }
  // The peer accepted the announced size; a file that changed since then is not that file.
  // (One that changes while it goes out is caught by its body.)
  std::error_code ec;
  const uintmax_t onDisk = std::filesystem::file_size(localPath, ec);
  if (ec || onDisk != size) {
    rt::logf("file to send is no longer its announced %llu bytes: %s",
             static_cast<unsigned long long>(size), localPath.c_str());
    return nullptr;
  }
  auto request = std::make_unique<TpURLLoader>();
  request->setUrl(uploadUrl(*device, remotePath));
  if (mOwnDevice) HTTPTools::setCookiesToLoader(*request, *mOwnDevice);
  if (size <= kWholeBodyLimit) {
    // A small file goes out from memory, in the same packet as the request head: the receiver
    // gets the whole request at once instead of waiting for a second send.
    std::string bytes(static_cast<size_t>(size) + 1, '\0');
    size_t got = 0;
    while (got < bytes.size()) {
      const int64_t n = body->read(bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got != size) {
      rt::logf("file to send is no longer its announced %llu bytes: %s",
               static_cast<unsigned long long>(size), localPath.c_str());
      return nullptr;
    }
    bytes.resize(got);
    request->setHttpMethodPostWithData(std::move(bytes));
  } else {
    request->setHttpMethodPostWithInputStream(std::make_shared<DeclaredSizeBody>(body, size),
                                              static_cast<int64_t>(size));
  }
  request->setMDelegate(weak_from_this());
  return request;
}

bool TpHTTPFileUploader::sendFile(const std::string& localPath, const std::string& remotePath,
                                  uint64_t size, const std::string& ip) {
  auto request = makeRequest(localPath, remotePath, size, ip);
  if (!request) return false;
  TpURLLoader* running = request.get();
  {
    std::lock_guard lock(mMutex);
    loader = std::move(request);
  }
  running->run();
  return true;
}

bool TpHTTPFileUploader::sendFileAfter(const TpHTTPFileUploader& previous,
                                       const std::string& localPath, const std::string& remotePath,
                                       uint64_t size, const std::string& ip,
                                       std::function<bool()> take) {
  // Only a small file after a small one: its bytes are read now, and the few small ones before
  // it end soon, so what goes out is what the file holds when its turn comes.
  if (size > kWholeBodyLimit) return false;
  {
    std::lock_guard lock(previous.mMutex);
    if (!previous.loader || !previous.mFile || previous.mFile->mSize() > kWholeBodyLimit) {
      return false;
    }
  }
  auto request = makeRequest(localPath, remotePath, size, ip);
  if (!request) return false;
  bool waits = false;
  {
    std::lock_guard lock(previous.mMutex);
    // Stored means a whole exchange with a 200 answer and no stop code: no answer body at all.
    waits = previous.loader &&
            request->runAfter(*previous.loader,
                              [take = std::move(take)](const rt::HttpConnection::Outcome& o) {
                                return o.code == 0 && o.status == 200 && o.bodyBytes == 0 && take();
                              });
  }
  if (!waits) return false;
  std::lock_guard lock(mMutex);
  loader = std::move(request);
  return true;
}

void TpHTTPFileUploader::cancel() {
  std::unique_ptr<TpURLLoader> stopped;
  {
    std::lock_guard lock(mMutex);
    stopped = std::move(loader);
  }
  TpURLLoader::cancelAndRelease(stopped);
}

void TpHTTPFileUploader::onResponse(int32_t status, const rt::HttpConnection::Headers& header,
                                    TpURLLoader&) {
  if (auto d = delegate()) d->onResponse(status, header);
}

void TpHTTPFileUploader::onReceive(std::string_view data, TpURLLoader&) {
  if (auto d = delegate()) d->onReceive(data);
}

void TpHTTPFileUploader::onSent(int64_t bytes, int64_t allSentSize, int64_t totalSize,
                                TpURLLoader&) {
  if (auto d = delegate()) d->onSent(bytes, allSentSize, totalSize);
}

void TpHTTPFileUploader::onComplete(int32_t code, TpURLLoader&) {
  if (auto d = delegate()) d->onComplete(code);
}

}  // namespace tw
