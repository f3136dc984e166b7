// A bar that fills from the left with a value between 0 and 1.
#pragma once

#include <memory>

#include "ui/View.h"

namespace tw::ui {

class ProgressView : public View {
 public:
  enum class Style { kDefault, kBar };
  static constexpr double kHeight = 9;

  explicit ProgressView(Rect frame = {}, Style style = Style::kDefault);
  static std::shared_ptr<ProgressView> create(Rect frame = {}, Style style = Style::kDefault) {
    return std::make_shared<ProgressView>(frame, style);
  }
  const char* className() const override { return "ProgressView"; }

  double progress() const { return progress_; }
  void setProgress(double progress);  // clamped to [0, 1]; NaN counts as 0
  Style style() const { return style_; }
  Color progressTintColor = Color::rgb255(47, 116, 228);
  Color trackTintColor = Color::rgb255(220, 220, 220);

  void draw(GraphicsContext& context, Rect rect) override;
  std::string describe() const override;

 private:
  Style style_;
  double progress_ = 0;
};

}  // namespace tw::ui
