// Told when the avatar framer is left by its back button, so that its opener can let the
// person pick again.
#pragma once

namespace tw {

class TwMoveAndMergePicViewControllerDelegate {
 public:
  virtual ~TwMoveAndMergePicViewControllerDelegate() = default;
  virtual void OnTwMoveAndMergePicViewControllerPopBack() = 0;
};

}  // namespace tw
