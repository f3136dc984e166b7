// Where the pickers' chosen files go: to the session screen that opened the picker, which sends
// them to its peer, or else to a new device chooser, on which the person picks the peer.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tw {

class TransferDevInteractionViewController;

// With `interactionView` alive: hands it the paths, clears it and pops the picker back to it.
// Otherwise pushes a device chooser holding the paths (type local) above the picker.
void handOffPickedFiles(std::weak_ptr<TransferDevInteractionViewController>& interactionView,
                        const std::vector<std::string>& paths);

}  // namespace tw
