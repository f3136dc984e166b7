// The front of the peer engine. Outgoing: screens and the registry start actions here (a
// device card, a batch of local files, an offer of drive files) and get a token naming each;
// running actions are kept until they end. Incoming: the HTTP listener (and later the Bluetooth
// session) hands it commands and uploads; device cards are answered at once, send requests go
// to the request listener on the main thread while their worker waits, and uploads are written
// into the category folders.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "peer/action/TpActionDelegate.h"
#include "peer/model/TpToken.h"
#include "peer/transfer/ITpCommandWatcherListener.h"
#include "peer/transfer/ITpTransferWatcherListener.h"
#include "peer/xml/TpActionParser.h"

namespace tw {

namespace rt {
class NotificationCenter;
class RunLoop;
}  // namespace rt

class ITpRequestActionListener;
class ITpResponseActionListener;
class TpAction;
class TpActionAcception;
class TpDevice;
class TpHTTPDownloader;
class TpHTTPServerListener;
class TpSendFileGroup;
class TpSpider;
class TpTransports;

class TpActionExecutor : public TpActionDelegate,
                         public ITpCommandWatcherListener,
                         public ITpTransferWatcherListener,
                         public std::enable_shared_from_this<TpActionExecutor> {
 public:
  static constexpr size_t kInitialCapacity = 8;
  static constexpr const char* kGetDeviceInfoFinishedNotification =
      "Get_Device_Info_Finished_Notifcation";
  // A send request nobody has begun to answer by then is refused (real seconds): longer than
  // the prompt's own 10 s, shorter than the server's read limit.
  static constexpr double kDefaultAnswerWaitSeconds = 40.0;
  // The most files one send request may announce; a larger one is refused (400) before anyone
  // is asked. Well above what one selection of a user holds, and small enough that naming,
  // asking about and keeping the files of any one request stays quick, whoever sent it.
  static constexpr size_t kMaxBatchFiles = 10000;

  // What an engine works with; each empty member means the process's own.
  struct Config {
    std::shared_ptr<TpTaskManager> tasks;               // TpTaskManager::defaultManager()
    std::shared_ptr<const TpFileManager> files;         // the application's store
    std::function<std::shared_ptr<TpPeer>()> myDevice;  // the discovery service's own record
    std::shared_ptr<rt::RunLoop> mainLoop;              // rt::RunLoop::main()
    std::shared_ptr<TpTransports> transports;           // where tasks find the Wi-Fi sender
    std::shared_ptr<TpHTTPDownloader> downloader;       // TpHTTPDownloader::downloader()
    rt::NotificationCenter* center = nullptr;           // the default centre
    // The command transport of Bluetooth peers, once that transport exists.
    std::shared_ptr<ITpCommunication> blueTooth;
    double answerWaitSeconds = kDefaultAnswerWaitSeconds;
    // The peers the registry lists now (TpSpider's list); avatars are stored for these only.
    std::function<std::vector<std::shared_ptr<TpPeer>>()> listedPeers;
  };

  // The process's executor on the process's server, made on first use.
  static std::shared_ptr<TpActionExecutor> defaultExecutor();
  static std::shared_ptr<TpActionExecutor> create(Config config);
  explicit TpActionExecutor(Config config);
  ~TpActionExecutor() override;
  TpActionExecutor(const TpActionExecutor&) = delete;
  TpActionExecutor& operator=(const TpActionExecutor&) = delete;

  // Becomes the listener's command and transfer watcher and the tasks' canceller of uploads.
  void attachHTTPListener(const std::shared_ptr<TpHTTPServerListener>& listener);
  // Fetches the card of each peer the registry newly lists, and hands the outcome back to it.
  void attachRegistry(const std::shared_ptr<TpSpider>& spider);

  // Outgoing side, on the main thread. nullopt when an argument is missing or the lists differ.
  // Only regular files that can be read are announced; the others are left out before anything
  // goes to the peer, each logged and added to `refused` (when given) by its local path, and
  // with none left nothing is sent (nullopt).
  std::optional<TpToken> sendFileWithLocalPath(const std::vector<std::string>& localPaths,
                                               const std::vector<std::string>& remoteNames,
                                               const std::shared_ptr<TpDevice>& device,
                                               std::any userData,
                                               std::weak_ptr<ITpResponseActionListener> observer,
                                               std::vector<std::string>* refused = nullptr);
  // The size of a regular file that this process can open for reading; nothing for a name of a
  // folder, a device, a pipe or of nothing.
  static std::optional<uint64_t> sendableFileSize(const std::string& path);
  std::optional<TpToken> shareFile(const std::vector<TpActionParser::ShareItem>& items,
                                   const std::shared_ptr<TpDevice>& device, std::any userData,
                                   std::weak_ptr<ITpResponseActionListener> observer);
  std::optional<TpToken> getDeviceInfoForDevice(const std::shared_ptr<TpDevice>& device,
                                                std::any userData,
                                                std::weak_ptr<ITpResponseActionListener> observer);
  // Queues the files as already accepted by the peer.
  std::optional<TpToken> onSendFileShakeHandSucess(const std::vector<std::string>& localPaths,
                                                   const std::vector<std::string>& remoteNames,
                                                   const std::shared_ptr<TpDevice>& device);
  void cancelWithToken(const TpToken& token);
  void cancelAll();
  size_t actionCount() const;

  // TpActionDelegate.
  void onFinishAction(TpAction& action) override;
  std::shared_ptr<TpPeer> myDevice() override;
  // The own avatar as Base64, cached; nothing for a missing avatar of 64 bytes or fewer.
  std::optional<std::string> myIconDataWithBase64() override;
  void refreshMyIcon();
  TpTaskManager& taskManager() override { return *mTasks; }
  std::shared_ptr<const TpFileManager> fileManager() override { return mFiles; }
  std::shared_ptr<ITpCommunication> blueToothCommunication() override;
  // The Bluetooth transport, once it has started (main thread).
  void attachBlueTooth(std::shared_ptr<ITpCommunication> transport);
  // Only for a listed peer whose listed address is `from`, and never for the own id: a card
  // names any peer id it likes.
  bool mayStoreAvatar(const std::string& peerId, const std::string& from) override;
  // True when a listed peer has that id at an address other than `from`.
  bool listedElsewhere(const std::string& peerId, const std::string& from) const;

  // Incoming side.
  void setRequestActionListener(std::weak_ptr<ITpRequestActionListener> listener);
  void onRequestCommand(const std::string& data, const std::map<std::string, std::string>& header,
                        const std::shared_ptr<ITpConnection>& connection) override;
  int32_t onFileRequest(const std::string& path, const std::shared_ptr<TpDevice>& device,
                        const std::string& opener, const std::string& from) override;
  int32_t onFileData(std::string_view data, const std::string& path,
                     const std::shared_ptr<TpDevice>& device, const std::string& opener) override;
  int32_t onFileComplete(const std::string& path, const std::shared_ptr<TpDevice>& device,
                         const std::string& opener) override;
  void onFileAborted(const std::string& opener) override;
  std::optional<std::string> uploadPathOfLocalName(
      const std::string& path, const std::shared_ptr<TpDevice>& device) override;
  // Stops an incoming file at its sender (Wi-Fi: the listener answers its upload).
  void stopReciveFile(const std::string& path, const std::shared_ptr<TpDevice>& device,
                      int32_t code);

  // The acception's accepted answer (main thread): 200, or 400 when no item was accepted.
  // `from` is the address the request came from; only it may upload the files.
  int32_t acceptFileGroup(const TpSendFileGroup& group, const std::shared_ptr<TpDevice>& device,
                          const std::string& from);
  // Refuses every send request still waiting (shutting down).
  void releaseWaitingRequests();
  size_t waitingRequestCount() const;
  size_t openFileCount() const;

 private:
  struct OpenFile;

  std::optional<TpToken> startAction(int32_t type, const std::shared_ptr<TpDevice>& device,
                                     std::any userData,
                                     std::weak_ptr<ITpResponseActionListener> observer,
                                     const std::function<void(TpAction&)>& fill);
  void sendReceiveSendFileActionToUI(const std::shared_ptr<TpActionAcception>& acception);
  std::shared_ptr<OpenFile> takeOpenFile(const std::string& opener);
  std::shared_ptr<OpenFile> findOpenFile(const std::string& opener) const;

  const Config mConfig;
  std::shared_ptr<ITpCommunication> mBlueTooth;  // main thread only
  const std::shared_ptr<TpTaskManager> mTasks;
  const std::shared_ptr<const TpFileManager> mFiles;
  const std::shared_ptr<rt::RunLoop> mMainLoop;
  const std::shared_ptr<TpTransports> mTransports;
  std::shared_ptr<TpHTTPDownloader> mDownloader;
  rt::NotificationCenter* const mCenter;

  std::map<std::string, std::shared_ptr<TpAction>> mActionDic;  // main thread only

  mutable std::mutex mIconMutex;
  std::optional<std::string> mIconBase64;

  mutable std::mutex mListenerMutex;
  std::weak_ptr<ITpRequestActionListener> requestListener;
  std::weak_ptr<TpHTTPServerListener> httpServerListener;
  std::shared_ptr<ITpResponseActionListener> mRegistryObserver;  // main thread only

  mutable std::mutex mFileHandleMutex;
  std::map<std::string, std::shared_ptr<OpenFile>> mFileHandleDic;  // by the request's opener

  // One entry per send request waiting for its answer.
  mutable std::mutex mWaitMutex;
  std::vector<std::weak_ptr<TpActionAcception>> shouldLoop;
};

}  // namespace tw
