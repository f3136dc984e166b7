// The photo and video panel of the session screen: a tap on either button opens the matching
// picker for the screen's peer and closes the panel.
#pragma once

#include <memory>

#include "ui/Button.h"
#include "ui/View.h"

namespace tw {

class TransferDevInteractionViewController;

class TransferSendActionView : public ui::View {
 public:
  explicit TransferSendActionView(ui::Rect frame);
  static std::shared_ptr<TransferSendActionView> create(ui::Rect frame) {
    return std::make_shared<TransferSendActionView>(frame);
  }
  const char* className() const override { return "TransferSendActionView"; }

  void setInteractionView(std::weak_ptr<TransferDevInteractionViewController> view) {
    interactionView_ = std::move(view);
  }
  void photoAction();
  void videoAction();

  ui::Button& photoButton() const { return *photo_; }
  ui::Button& videoButton() const { return *video_; }

 private:
  std::shared_ptr<ui::Button> photo_, video_;
  std::weak_ptr<TransferDevInteractionViewController> interactionView_;
};

}  // namespace tw
