// Opens the per-peer session screen from the screens that lead to it (the transfer home, the
// device chooser, the root screen after an accepted batch).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/transfer/SendFileInfo.h"
#include "app/transfer/TransferDevInteractionViewController.h"

namespace tw {

class TpDevice;

class TransferSessionOpener {
 public:
  // A new session screen for the device, on the transfer screens' engines.
  static std::shared_ptr<TransferDevInteractionViewController> make(
      const std::shared_ptr<TpDevice>& device);
  // Pushes a new session screen for the device (animated); nullptr without a device or stack.
  static std::shared_ptr<TransferDevInteractionViewController> push(
      const std::shared_ptr<TpDevice>& device);
  // Hands the files to a session screen, which starts sending them to its peer: local paths
  // through sendFileWithPaths, drive files through sendFileWithBoxFileList.
  static void sendFiles(TransferDevInteractionViewController& session, const SendFileInfo& files);

  // After the user accepted a batch from `device`: the sender's session screen comes to the
  // top. One already in the stack is popped to; else a session screen of another peer in the
  // stack gives its place to a new one for the sender (so session screens do not pile up);
  // else a new one is pushed. Animated.
  static void showAfterAccept(const std::shared_ptr<TpDevice>& device);
};

}  // namespace tw
