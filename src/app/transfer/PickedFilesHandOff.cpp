#include "app/transfer/PickedFilesHandOff.h"

#include "app/shell/WTUIManager.h"
#include "app/transfer/TransferDevInteractionViewController.h"
#include "rt/Log.h"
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
  // The device chooser is wired in once it exists.
  rt::logf("picked %zu file(s); nowhere to send them yet", paths.size());
}

}  // namespace tw
