// Hears the send requests of peers on the main thread (the root screen, which prompts the
// user; the headless driver, which answers by a policy).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tw {

class TpActionAcception;
class TpDevice;

class ITpRequestActionListener {
 public:
  virtual ~ITpRequestActionListener() = default;
  // The announced names in order. The listener keeps the acception until it answers; an
  // acception dropped without an answer refuses.
  virtual void onReceiveSendFileAction(const std::vector<std::string>& /*names*/,
                                       const std::shared_ptr<TpDevice>& /*device*/,
                                       const std::shared_ptr<TpActionAcception>& /*acception*/) {}
  // Never called: shares arrive as send requests whose items carry addresses.
  virtual void onReceiveShareFileAction(const std::vector<std::string>& /*names*/,
                                        const std::shared_ptr<TpDevice>& /*device*/,
                                        const std::shared_ptr<TpActionAcception>& /*acception*/) {}
};

}  // namespace tw
