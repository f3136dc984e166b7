// The framer's photo: dragged with one finger so that the point grabbed stays under it. It is
// neither scaled nor held inside any bound.
#pragma once

#include <memory>

#include "ui/ImageView.h"

namespace tw {

class TwMoveScaleImageView : public ui::ImageView {
 public:
  explicit TwMoveScaleImageView(ui::Rect frame = {});
  const char* className() const override { return "TwMoveScaleImageView"; }

  void touchesBegan(const ui::Touch& touch) override;
  void touchesMoved(const ui::Touch& touch) override;
  void touchesEnded(const ui::Touch& touch) override;
  void touchesCancelled(const ui::Touch& touch) override;

  ui::Point initialPoint;
  float offsetX = 0;
  float offsetY = 0;
  bool isOne = true;
};

}  // namespace tw
