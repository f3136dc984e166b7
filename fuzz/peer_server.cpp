// The receiving side of the peer HTTP server as its workers run it, fed from memory: the
// server's delegate bridge, the listener that names the sender and keeps the upload sessions,
// and the executor's command, accept and file handlers, on one engine whose store is in the
// scratch home. As in service, the worker waits while the main loop (a thread of its own here)
// asks the prompt. An input is a few connections from one host, cut at kNext, served one after
// the other. The first byte picks the read size, the second how send requests are answered
// (low bits) and whether every second connection comes from another host (top bit).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ScratchHome.h"
#include "peer/action/ITpRequestActionListener.h"
#include "peer/action/TpActionAcception.h"
#include "peer/action/TpActionExecutor.h"
#include "peer/http/HTTPServer.h"
#include "peer/http/HttpRequestLoop.h"
#include "peer/http/HttpServerConnection.h"
#include "peer/http/MemoryHttpTransport.h"
#include "peer/model/TpPeer.h"
#include "peer/store/TpFileManager.h"
#include "peer/task/TpTaskManager.h"
#include "peer/task/TpTransports.h"
#include "peer/transfer/TpHTTPServerListener.h"
#include "peer/xml/TpSendFileGroup.h"
#include "rt/Clock.h"
#include "rt/NotificationCenter.h"
#include "rt/RunLoop.h"

namespace {

constexpr std::string_view kNext = "\n--next--\n";
constexpr uint32_t kSenderIp = 0x0A000009;  // 10.0.0.9, the listed peer's address
constexpr uint32_t kOtherIp = 0x0A00000A;   // 10.0.0.10, a host that copied its cookie

std::shared_ptr<tw::TpPeer> card(const char* peerId, const char* ip) {
  auto peer = tw::TpPeer::init();
  peer->mPeerId = peerId;
  peer->mIp = ip;
  peer->mPort = "2146";
  peer->mDeviceName = "A&B <card>";
  peer->setDeviceType(tw::TpDevice::TpDeviceTypeWifi);
  return peer;
}

// Answers send requests as the input says. Shares are never accepted: their download would
// reach for whatever address the input names.
class Prompt : public tw::ITpRequestActionListener {
 public:
  static constexpr uint8_t kLeaveOpen = 2;
  explicit Prompt(uint8_t mode) : mode_(mode) {}
  void onReceiveSendFileAction(const std::vector<std::string>&,
                               const std::shared_ptr<tw::TpDevice>&,
                               const std::shared_ptr<tw::TpActionAcception>& acception) override {
    if (mode_ == kLeaveOpen) return;  // the worker's wait runs out
    bool share = false;
    if (const auto& group = acception->fileGroup()) {
      for (const auto& item : group->mFileList) share = share || (item && item->mType == 2);
    }
    acception->responseToConnectionWithChoise(mode_ % 2 == 0 && !share);  // odd: refused
  }

 private:
  const uint8_t mode_;
};

// One engine for one input, so that no input sees what an earlier one left.
struct Engine {
  explicit Engine(uint8_t mode) {
    tw::TpTaskManager::Config taskConfig;
    taskConfig.files = files;
    taskConfig.center = &center;
    taskConfig.taskContext.transports = transports;
    taskConfig.taskContext.center = &center;
    taskConfig.taskContext.loop = loop;
    tasks = std::make_shared<tw::TpTaskManager>(taskConfig);

    tw::TpHTTPServerListener::Config listenerConfig;
    listenerConfig.files = files;
    listenerConfig.listedPeers = [] {
      return std::vector<std::shared_ptr<tw::TpPeer>>{card("0a0000000001", "10.0.0.9")};
    };
    listener = tw::TpHTTPServerListener::create(listenerConfig);
    http->setDelegate(listener);

    tw::TpActionExecutor::Config config;
    config.tasks = tasks;
    config.files = files;
    config.myDevice = [] { return card("02000000000a", "10.0.0.2"); };
    config.mainLoop = loop;
    config.transports = transports;
    config.center = &center;
    config.answerWaitSeconds = 0.05;  // a request left open is refused soon
    executor = tw::TpActionExecutor::create(config);
    executor->attachHTTPListener(listener);
    prompt = std::make_shared<Prompt>(mode);
    executor->setRequestActionListener(prompt);
    main = std::thread([this] {
      loop->bindToCurrentThread();
      loop->run();
    });
  }
  ~Engine() {
    loop->stop();
    main.join();
  }

  void serve(std::vector<std::string> pieces, uint32_t from) {
    auto connection = std::make_shared<tw::HttpServerConnection>(
        std::make_unique<tw::MemoryHttpTransport>(std::move(pieces)), from, 40000);
    tw::HttpRequestLoop::serve(connection, http.get());
    connection->close();
    // What the request left for the main loop is done before the next one comes.
    std::promise<void> done;
    loop->post([&done] { done.set_value(); });
    done.get_future().wait();
    // Every request ends its session and its open file, whatever it carried.
    if (listener->sessionCount() != 0 || executor->openFileCount() != 0) std::abort();
  }

  std::shared_ptr<tw::rt::RunLoop> loop =
      tw::rt::RunLoop::create(std::make_shared<tw::rt::ManualClock>());
  tw::rt::NotificationCenter center;
  std::shared_ptr<tw::TpFileManager> files =
      std::make_shared<tw::TpFileManager>(tw::fuzz::scratchHome() / "Documents");
  std::shared_ptr<tw::TpTransports> transports = std::make_shared<tw::TpTransports>();
  std::shared_ptr<tw::TpTaskManager> tasks;
  std::shared_ptr<tw::HTTPServer> http =
      tw::HTTPServer::create(tw::WebServerOptions{});  // no sockets
  std::shared_ptr<tw::TpHTTPServerListener> listener;
  std::shared_ptr<tw::TpActionExecutor> executor;
  std::shared_ptr<Prompt> prompt;
  std::thread main;
};

// What requests may leave behind: received files in the category folders and avatars.
void checkStore(const tw::TpFileManager& files) {
  namespace fs = std::filesystem;
  const std::string home = files.spiderPath() + "Home/";
  const std::string avatars = files.spiderPath() + "Avatar/";
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(tw::fuzz::scratchHome(), ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory()) continue;
    const std::string path = fs::path(it->path()).lexically_normal().string();
    if (path.rfind(home, 0) != 0 && path.rfind(avatars, 0) != 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t piece = 1 + data[0] * 37;
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  {
    Engine engine(data[1] & 0x7f);
    const bool twoHosts = (data[1] & 0x80) != 0;
    for (size_t n = 0;; ++n) {
      const size_t cut = rest.find(kNext);
      const std::string_view request = rest.substr(0, cut);
      std::vector<std::string> pieces;
      for (size_t i = 0; i < request.size(); i += piece)
        pieces.emplace_back(request.substr(i, piece));
      engine.serve(std::move(pieces), twoHosts && n % 2 == 1 ? kOtherIp : kSenderIp);
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + kNext.size());
    }
    checkStore(*engine.files);
  }
  std::error_code ec;
  std::filesystem::remove_all(tw::fuzz::scratchHome() / "Documents", ec);
  return 0;
}
