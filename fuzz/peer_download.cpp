// A share download against a source that answers anything: the HTTP client's head and body
// reading over a real connection, and the download's answer head (status, Content-Length)
// against the size the user accepted. The source listens on 127.0.0.1 only. The first two bytes
// are the accepted size, the rest is the whole answer the source sends before it closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ScratchHome.h"
#include "peer/model/TpPeer.h"
#include "peer/task/TpFile.h"
#include "peer/task/TpTaskInfo.h"
#include "peer/transfer/TpHTTPDownloader.h"

namespace {

namespace fs = std::filesystem;

// Reads each request's head, sends the answer of the moment and closes.
class RawSource {
 public:
  RawSource() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 16) != 0)
      std::abort();
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    std::thread([this] { run(); }).detach();  // lives as long as the process
  }
  void setAnswer(std::string answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/share"; }

 private:
  void run() {
    for (;;) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd p{client, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) break;
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
      }
      std::string answer;
      {
        std::lock_guard lock(mutex_);
        answer = answer_;
      }
      for (size_t sent = 0; sent < answer.size();) {
        const ssize_t n = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      ::close(client);
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::string answer_;
};

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// libcurl's TLS library keeps what it set up for the process until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static RawSource source;
  static const std::shared_ptr<tw::TpHTTPDownloader> downloader = tw::TpHTTPDownloader::create();
  if (size < 2) return 0;
  const uint64_t accepted = data[0] | (uint64_t{data[1]} << 8);
  source.setAnswer(std::string(reinterpret_cast<const char*>(data) + 2, size - 2));

  const fs::path folder = tw::fuzz::scratchHome() / "download";
  auto peer = tw::TpPeer::init();
  peer->mPeerId = "0c0000000003";
  peer->setDeviceType(tw::TpDevice::TpDeviceTypeWifi);
  auto task = tw::TpTaskInfo::initWithDevice(peer, {});
  auto file = tw::TpFile::initWithLocalPath((folder / "s.pdf").string(), accepted, "s.pdf");
  file->setMTaskType(tw::TpTaskTypeDownload);
  file->setMTask(task);
  task->addFiles({file});
  if (downloader->startDownload(source.url(), file) != 0) std::abort();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (tw::isUnfinishedStatus(file->mStatus()) || downloader->taskCount() != 0) {
    if (std::chrono::steady_clock::now() > end) std::abort();  // a download that never ends
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }

  // A done file holds exactly the accepted bytes; any other end leaves nothing behind.
  size_t left = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    (void)entry;
    ++left;
  }
  if (file->mStatus() == tw::TpFileStatusDone) {
    if (left != 1 || readAll(file->mFullLocalPath()).size() != accepted ||
        file->mProgress() != accepted)
      std::abort();
  } else if (left != 0) {
    std::abort();
  }
  fs::remove_all(folder, ec);
  return 0;
}
