// The spinning wheel shown while something loads; hidden while stopped unless told otherwise.
#pragma once

#include <memory>

#include "rt/RunLoop.h"
#include "ui/View.h"

namespace tw::ui {

// Make it with create(): the timer callback checks a weak pointer to the view, and without shared
// ownership that pointer is empty and the wheel stays still.
class ActivityIndicatorView : public View {
 public:
  enum class Style { kWhiteLarge, kWhite, kGray };

  explicit ActivityIndicatorView(Style style = Style::kWhite);
  ~ActivityIndicatorView() override;
  static std::shared_ptr<ActivityIndicatorView> create(Style style = Style::kWhite) {
    return std::make_shared<ActivityIndicatorView>(style);
  }
  const char* className() const override { return "ActivityIndicatorView"; }

  Style style() const { return style_; }
  void setStyle(Style style);
  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return timer_ != nullptr; }
  bool hidesWhenStopped() const { return hidesWhenStopped_; }
  void setHidesWhenStopped(bool hides);

  void draw(GraphicsContext& context, Rect rect) override;
  std::string describe() const override;

 private:
  Style style_;
  bool hidesWhenStopped_ = true;
  // The brightest spoke, from 0 to 11. It is kept across a stop, so the wheel resumes where it
  // was.
  int step_ = 0;
  // Set only while animating; stopAnimating() must reset it as well as cancel it.
  std::shared_ptr<rt::Timer> timer_;
};

}  // namespace tw::ui
