/*
 * Lays out two image buttons and answers a tap on either in the same way: lock the weak link to
 * the session screen, build the matching picker, point it at that screen, push it and have the
 * screen remove this panel. Without a living screen a tap does nothing, so setInteractionView has
 * to come before the first tap.
 */
#include "app/transfer/TransferSendActionView.h"

#include "app/shell/WTUIManager.h"
#include "app/transfer/SelectPhotoToSendController.h"
#include "app/transfer/TransferDevInteractionViewController.h"
#include "app/transfer/TransferVideoSelectViewCtroller.h"
#include "ui/Image.h"

namespace tw {

using namespace ui;

TransferSendActionView::TransferSendActionView(Rect frame) : View(frame) {
  setBackgroundColor(Color::rgb255(11, 58, 145, 242.0 / 255));
  // This button ends at 13 + 139.5 = 152.5 and the second starts at 167.5, a gap of 15; the second
  // ends at 307, which leaves 13 on a 320 wide panel, as on the left.
  photo_ = Button::create({13, 10.75, 139.5, 67});
  photo_->setImage(Image::named("send_img.png"), kStateNormal);
  photo_->setImage(Image::named("send_img_hover.png"), kStateHighlighted);
  photo_->addAction(ControlEvent::kTouchUpInside, [this] { photoAction(); });
  addSubview(photo_);
  video_ = Button::create({167.5, 10.75, 139.5, 67});
  video_->setImage(Image::named("send_video.png"), kStateNormal);
  video_->setImage(Image::named("send_video_hover.png"), kStateHighlighted);
  video_->addAction(ControlEvent::kTouchUpInside, [this] { videoAction(); });
  addSubview(video_);
}

// The pickers send to the screen's peer through its sendFileWithPaths.
void TransferSendActionView::photoAction() {
  auto screen = interactionView_.lock();
  if (!screen) return;
  auto self = shared_from_this();  // the screen lets go of the panel below
  auto picker = std::make_shared<SelectPhotoToSendController>();
  picker->setInteractionView(screen);
  if (auto* nav = WTUIManager::mainNavigationController()) nav->pushViewController(picker, true);
  // Runs without a navigation stack too, so the panel closes either way.
  screen->removeFileSendView();
}

void TransferSendActionView::videoAction() {
  auto screen = interactionView_.lock();
  if (!screen) return;
  auto self = shared_from_this();  // the screen lets go of the panel below
  auto picker = std::make_shared<TransferVideoSelectViewCtroller>();
  picker->setInteractionView(screen);
  if (auto* nav = WTUIManager::mainNavigationController()) nav->pushViewController(picker, true);
  screen->removeFileSendView();
}

}  // namespace tw
