// The one object through which the engine uses Bluetooth as it uses HTTP: it lists the
// connected peers (a transport context of the registry), delivers incoming commands and files
// to the engine's watchers, and sends commands and files (the command transport of Bluetooth
// peers and their file sender). Main thread only.
//
// Each device has its own exchange: the listeners of the commands sent to it and of the file
// being sent to it, and the file it is sending here, so two peers' transfers never receive each
// other's answers or progress. An answer carries no reference to what it answers, so one
// command is in flight per device and the rest wait in order; a file's messages are answered
// one at a time, and a refusal that may be either the command's answer or the file's stop is
// held until the device's next message tells which.
//
// getDeviceList may be called from any thread: it reads a snapshot taken on the main thread.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "peer/action/ITpCommunication.h"
#include "peer/bluetooth/BlueTooth.h"
#include "peer/model/TpDeviceContext.h"
#include "peer/task/ITpFileSender.h"
#include "peer/task/ITpReceiveCanceller.h"

namespace tw {

class ITpCommandWatcherListener;
class ITpTransferWatcherListener;
class TpActionExecutor;
class TpPeer;
class TpTransports;

class BlueToothInterface : public TpDeviceContext,
                           public ITpCommunication,
                           public ITpFileSender,
                           public ITpReceiveCanceller,
                           public BlueToothDelegate,
                           public std::enable_shared_from_this<BlueToothInterface> {
 public:
  static constexpr int32_t kProductId = 25;

  struct Config {
    std::string ownPeerId;
    std::string ownName;
    SessionManager::SessionFactory sessions;
    std::shared_ptr<rt::RunLoop> loop;
    TCSession::IdSource ids;  // random ids when empty
  };
  static std::shared_ptr<BlueToothInterface> create(Config config);
  // The process's interface on the rendezvous session, with the own card of the discovery
  // service, made on first use.
  static std::shared_ptr<BlueToothInterface> defaultBlueToothInterface();

  explicit BlueToothInterface(Config config);
  ~BlueToothInterface() override;

  // Becomes the engine's Bluetooth transport: the registry's Bluetooth context, the file
  // sender of type 2 peers, the executor's command transport, and the executor its watcher.
  void attach(const std::shared_ptr<TpActionExecutor>& executor,
              const std::shared_ptr<TpTransports>& transports);
  void setCommandWatcher(std::weak_ptr<ITpCommandWatcherListener> watcher);
  void setTransferWatcher(std::weak_ptr<ITpTransferWatcherListener> watcher);
  BlueTooth& stack() { return *mBlueTooth; }

  // TpDeviceContext.
  std::shared_ptr<TpPeer> getCurDevice() override { return mCurTpDevice; }
  void startDiscover() override;
  void stopDiscover() override;
  TpPeerTable getDeviceList() override;

  // ITpCommunication.
  bool sendCommitWithData(const std::optional<std::string>& data, const std::string& url,
                          const std::shared_ptr<TpDevice>& device, const std::any& userData,
                          std::weak_ptr<ITpCommunicationListener> observer) override;
  bool sendFileWithPath(const std::string& path, const std::shared_ptr<TpDevice>& device,
                        const std::any& userData,
                        std::weak_ptr<ITpCommunicationListener> observer) override;

  // ITpFileSender: the file goes under its remote name.
  std::shared_ptr<ITpFileTransfer> sendFile(
      const std::shared_ptr<TpFile>& file, const std::shared_ptr<TpDevice>& device,
      const std::weak_ptr<ITpCommunicationListener>& listener) override;

  // ITpReceiveCanceller: stops the file the device is sending here.
  void cancelTransder(const std::string& path, const std::shared_ptr<TpDevice>& device,
                      int32_t code) override;

  // BlueToothDelegate.
  void BlueToothReceiveBuffer(int32_t state, std::string_view data,
                              const std::shared_ptr<Device>& device) override;
  void BlueToothReceiveFile(int32_t state, std::string_view data,
                            const std::shared_ptr<Device>& device) override;
  void BlueToothPeerState(int32_t state, const std::shared_ptr<Device>& device) override;
  void BlueToothPeerIdentified(std::string_view command,
                               const std::shared_ptr<Device>& device) override;

 private:
  class Transfer;
  struct Command {
    std::string data;
    std::weak_ptr<ITpCommunicationListener> listener;
  };
  struct Exchange {
    std::deque<Command> commands;  // the front one is on its way when inFlight
    bool inFlight = false;
    // A "REFI" heard while both a command and a file message wait for their answers.
    bool heldRefusal = false;
    uint64_t probeMark = 0;             // the name that resolves it, when a probe was sent
    std::shared_ptr<Transfer> sending;  // the file going there
    // A file that waits for the one before it to wind down (a stopped file still ends with
    // its last chunk's answer and the confirmation of its end).
    std::function<void()> next;
    std::shared_ptr<Transfer> queued;  // the file `next` starts
    std::string receiving;             // the name of the file coming from there, while it is heard
    bool receiveOpen = false;
  };

  void endExchange(const std::string& peer, Exchange& exchange);
  std::shared_ptr<Device> selectDevice(const std::shared_ptr<TpDevice>& device);
  std::shared_ptr<TpPeer> peerOf(const Device& device) const;
  std::string cookieOf(const Device& device) const;
  std::string openerOf(const Device& device) const;
  bool startFile(const std::string& path, const std::string& announcedName,
                 const std::shared_ptr<Device>& device, const std::shared_ptr<Transfer>& transfer);
  void stopIncoming(const std::shared_ptr<Device>& device, Exchange& exchange);
  void onFileEvent(int32_t state, std::string_view data, const std::shared_ptr<Device>& device);
  void sendNextCommand(const std::shared_ptr<Device>& device, Exchange& exchange);
  void answerCommand(const std::shared_ptr<Device>& device, bool accepted);
  void stopSending(const std::shared_ptr<Device>& device);
  void refuseIncoming(const std::shared_ptr<Device>& device, Exchange& exchange);
  void refreshList();

  Config mConfig;
  std::shared_ptr<BlueTooth> mBlueTooth;
  std::shared_ptr<TpPeer> mCurTpDevice;
  std::shared_ptr<Device> mCurDevice;
  std::weak_ptr<ITpCommandWatcherListener> mCommandWatcher;
  std::weak_ptr<ITpTransferWatcherListener> mTransferWatcher;
  std::map<std::string, Exchange> mExchanges;  // by session peer id
  mutable std::mutex mListMutex;
  std::vector<std::pair<std::string, std::optional<std::string>>> mListed;  // id, name
};

}  // namespace tw
