#include "app/transfer/PickedFilesHandOff.h"

#include "app/shell/WTUIManager.h"
#include "app/transfer/TransferDevInteractionViewController.h"
#include "app/transfer/TransferSendDevListViewController.h"
#include "ui/NavigationController.h"

namespace tw {

void handOffPickedFiles(std::weak_ptr<TransferDevInteractionViewController>& interactionView,
                        const std::vector<std::string>& paths) {
  auto* nav = WTUIManager::mainNavigationController();
  if (auto session = interactionView.lock()) {
    interactionView.reset();
    session->sendFileWithPaths(paths);
    // Back to the session screen, past anything the picker opened above it.
    if (nav) {
      for (const auto& screen : nav->viewControllers()) {
        if (screen == session) {
          nav->popToViewController(*session, true);
          break;
        }
      }
    }
    return;
  }
  // The picker stays below the chooser.
  TransferSendDevListViewController::pushWithFiles(SendFileInfo::localPaths(paths));
}

}  // namespace tw
