/*
 * Holds what the kinds of outgoing action share: picking the class for a type, making the token,
 * and ending or cancelling once. Subclasses run the exchange and call finishAction() when it is
 * over.
 */
#include "peer/action/TpAction.h"

#include "peer/action/TpActionDelegate.h"
#include "peer/action/TpCommandAction.h"
#include "peer/action/TpTransferAction.h"
#include "peer/model/TpDevice.h"

namespace tw {

std::shared_ptr<TpAction> TpAction::createActionWithType(int32_t type) {
  switch (type) {
    case TpActionTypeDeviceInfo:
    case TpActionTypeSendFiles:
    case TpActionTypeShare:
      return std::make_shared<TpCommandAction>(type);
    case TpActionTypeUpload:
      return std::make_shared<TpTransferAction>();
    default:
      return nullptr;
  }
}

void TpAction::doAction() {
  // A token set beforehand is kept; a device without a peer id gets a token made from an empty
  // one.
  if (mToken_) return;
  std::string peerId;
  if (mDevice_) peerId = mDevice_->getPeerId().value_or("");
  mToken_ = TpToken::initWithPeerId(peerId);
}

void TpAction::cancelAction() {
  std::lock_guard lock(mLock);
  mDelegate_.reset();
  mActionDelegate_.reset();
}

// Only the first call reports. The delegate is called after the lock is released, because it may
// drop the last reference to this action.
void TpAction::finishAction() {
  std::shared_ptr<TpActionDelegate> delegate;
  {
    std::lock_guard lock(mLock);
    if (mFinished) return;
    mFinished = true;
    delegate = mActionDelegate_.lock();
  }
  if (delegate) delegate->onFinishAction(*this);
}

}  // namespace tw
