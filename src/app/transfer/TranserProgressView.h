// The small bar of a transfer row: a background, a left cap, a middle piece that grows with
// the progress and a right cap that appears only when the transfer is whole.
#pragma once

#include <memory>

#include "ui/ImageView.h"
#include "ui/View.h"

namespace tw {

class TranserProgressView : public ui::View {
 public:
  // The middle piece is this wide at 1.
  static constexpr double kMiddleWidth = 57;

  explicit TranserProgressView(ui::Rect frame);
  static std::shared_ptr<TranserProgressView> create(ui::Rect frame) {
    return std::make_shared<TranserProgressView>(frame);
  }
  const char* className() const override { return "TranserProgressView"; }

  // Within 0.001 of 0: empty; below 0.05: the left cap alone; below 1: the cap and a middle of
  // 57 * p; from 1 on: full. A value that is not a number shows an empty bar.
  void setProgress(float progress);
  float progress() const { return progress_; }

  ui::ImageView& leftProgressView() const { return *leftProgressView_; }
  ui::ImageView& midProgressView() const { return *midProgressView_; }
  ui::ImageView& rightProgressView() const { return *rightProgressView_; }

 private:
  float progress_ = 0;
  std::shared_ptr<ui::ImageView> background_;
  std::shared_ptr<ui::ImageView> leftProgressView_;
  std::shared_ptr<ui::ImageView> midProgressView_;
  std::shared_ptr<ui::ImageView> rightProgressView_;
};

}  // namespace tw
