// Queues local files for a peer as already accepted: no announcement, the task starts them.
#pragma once

#include "peer/action/TpAction.h"

namespace tw {

class TpTransferAction : public TpAction {
 public:
  TpTransferAction() : TpAction(TpActionTypeUpload) {}
  void doAction() override;
};

}  // namespace tw
