/*
 * Builds session screens, puts them on the main navigation stack and passes files to them. push
 * and showAfterAccept both build through make, which gives null without a device and falls back to
 * processEngines when the default engines carry no session set.
 */
#include "app/transfer/TransferSessionOpener.h"

#include "app/shell/WTUIManager.h"
#include "app/transfer/TransferEngines.h"
#include "peer/model/TpDevice.h"

namespace tw {

std::shared_ptr<TransferDevInteractionViewController> TransferSessionOpener::make(
    const std::shared_ptr<TpDevice>& device) {
  if (!device) return nullptr;
  const auto& engines = TransferEngines::defaults().session;
  return std::make_shared<TransferDevInteractionViewController>(
      device, engines ? *engines : TransferDevInteractionViewController::processEngines());
}

std::shared_ptr<TransferDevInteractionViewController> TransferSessionOpener::push(
    const std::shared_ptr<TpDevice>& device) {
  auto* nav = WTUIManager::mainNavigationController();
  if (!nav) return nullptr;
  auto screen = make(device);
  if (screen) nav->pushViewController(screen, true);
  return screen;
}

void TransferSessionOpener::sendFiles(TransferDevInteractionViewController& session,
                                      const SendFileInfo& files) {
  // A type other than SendFileTypeLocal is read as a drive list.
  if (files.mFileType == SendFileTypeLocal) {
    session.sendFileWithPaths(files.mSendFileList);
  } else {
    session.sendFileWithBoxFileList(files.mSendBoxFileList);
  }
}

void TransferSessionOpener::showAfterAccept(const std::shared_ptr<TpDevice>& device) {
  auto* nav = WTUIManager::mainNavigationController();
  if (!nav || !device) return;
  // Without an id no screen can match, so the sender gets a new one.
  const auto id = device->getPeerId();
  auto stack = nav->viewControllers();
  std::optional<size_t> firstSession;
  for (size_t i = 0; i < stack.size(); ++i) {
    auto* session = dynamic_cast<TransferDevInteractionViewController*>(stack[i].get());
    if (!session) continue;
    const auto& shown = session->targetDevice();
    if (id && shown && shown->getPeerId() == id) {
      nav->popToViewController(*session, true);
      return;
    }
    // The lowest session marks the place to cut, but the loop goes on, since the sender's own
    // screen may sit higher.
    if (!firstSession) firstSession = i;
  }
  auto screen = make(device);
  if (!screen) return;
  if (!firstSession) {
    nav->pushViewController(screen, true);
    return;
  }
  // Everything from the first session up goes: [home, session A, picker] is cut to [home] and
  // becomes [home, session B].
  stack.resize(*firstSession);
  stack.push_back(screen);
  nav->setViewControllers(std::move(stack), true);
}

}  // namespace tw
