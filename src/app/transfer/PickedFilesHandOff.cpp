#include "app/transfer/PickedFilesHandOff.h"

#include "rt/Log.h"

namespace tw {

void handOffPickedFiles(std::weak_ptr<TransferDevInteractionViewController>& interactionView,
                        const std::vector<std::string>& paths) {
  // The session screen and the device chooser are wired in once they exist.
  interactionView.reset();
  rt::logf("picked %zu file(s); nowhere to send them yet", paths.size());
}

}  // namespace tw
