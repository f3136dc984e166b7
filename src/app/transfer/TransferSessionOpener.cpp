#include "app/transfer/TransferSessionOpener.h"

#include <cstring>

#include "app/shell/WTUIManager.h"
#include "peer/model/TpDevice.h"
#include "rt/Log.h"

namespace tw {

namespace {
TransferSessionOpener::StandIn& standIn() {
  static TransferSessionOpener::StandIn s;
  return s;
}
}  // namespace

void TransferSessionOpener::setStandIn(StandIn s) { standIn() = std::move(s); }

namespace {
std::shared_ptr<ui::ViewController> make(const std::shared_ptr<TpDevice>& device) {
  if (!device || !standIn().make) {
    rt::logf("no session screen to open");
    return nullptr;
  }
  return standIn().make(device);
}
}  // namespace

std::shared_ptr<ui::ViewController> TransferSessionOpener::push(
    const std::shared_ptr<TpDevice>& device) {
  auto* nav = WTUIManager::mainNavigationController();
  if (!nav) return nullptr;
  auto screen = make(device);
  if (screen) nav->pushViewController(screen, true);
  return screen;
}

std::optional<std::string> TransferSessionOpener::peerIdOf(ui::ViewController& session) {
  return standIn().peerId ? standIn().peerId(session) : std::nullopt;
}

void TransferSessionOpener::showAfterAccept(const std::shared_ptr<TpDevice>& device) {
  auto* nav = WTUIManager::mainNavigationController();
  if (!nav || !device) return;
  const auto id = device->getPeerId();
  auto stack = nav->viewControllers();
  std::optional<size_t> firstSession;
  for (size_t i = 0; i < stack.size(); ++i) {
    if (!isSessionScreen(*stack[i])) continue;
    if (id && peerIdOf(*stack[i]) == id) {
      nav->popToViewController(*stack[i], true);
      return;
    }
    if (!firstSession) firstSession = i;
  }
  auto screen = make(device);
  if (!screen) return;
  if (!firstSession) {
    nav->pushViewController(screen, true);
    return;
  }
  stack.resize(*firstSession);
  stack.push_back(screen);
  nav->setViewControllers(std::move(stack), true);
}

void TransferSessionOpener::sendFiles(ui::ViewController& session, const SendFileInfo& files) {
  if (standIn().send) standIn().send(session, files);
}

bool TransferSessionOpener::isSessionScreen(const ui::ViewController& screen) {
  return std::strcmp(screen.className(), kSessionClassName) == 0;
}

}  // namespace tw
