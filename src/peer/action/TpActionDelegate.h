// What an action needs from the engine that started it (the action executor), and how it says
// that it has ended.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace tw {

class ITpCommunication;
class TpAction;
class TpFileManager;
class TpPeer;
class TpTaskManager;

class TpActionDelegate {
 public:
  virtual ~TpActionDelegate() = default;
  // The action's exchange is over; it may be forgotten.
  virtual void onFinishAction(TpAction& /*action*/) {}
  virtual std::shared_ptr<TpPeer> myDevice() = 0;
  virtual std::optional<std::string> myIconDataWithBase64() = 0;
  virtual TpTaskManager& taskManager() = 0;
  virtual std::shared_ptr<const TpFileManager> fileManager() = 0;
  // The command transport of Bluetooth peers; nullptr while there is none.
  virtual std::shared_ptr<ITpCommunication> blueToothCommunication() = 0;
  // Whether a card that came from the address `from` may store an avatar for `peerId`.
  virtual bool mayStoreAvatar(const std::string& /*peerId*/, const std::string& /*from*/) {
    return false;
  }
};

}  // namespace tw
