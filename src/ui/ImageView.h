// Shows a picture laid out by the content mode, or plays a list of pictures over a duration.
// Takes no touches by default.
#pragma once

#include <memory>
#include <vector>

#include "rt/RunLoop.h"
#include "ui/Image.h"
#include "ui/View.h"

namespace tw::ui {

class ImageView : public View {
 public:
  explicit ImageView(Rect frame = {});
  explicit ImageView(ImagePtr image);  // sized to the picture
  ~ImageView() override;
  static std::shared_ptr<ImageView> create(Rect frame = {}, ImagePtr image = nullptr) {
    auto view = std::make_shared<ImageView>(frame);
    view->setImage(std::move(image));
    return view;
  }
  const char* className() const override { return "ImageView"; }

  const ImagePtr& image() const { return image_; }
  void setImage(ImagePtr image);
  const ImagePtr& highlightedImage() const { return highlightedImage_; }
  void setHighlightedImage(ImagePtr image);
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool highlighted);

  // The frames are shown one after the other, each for duration / count seconds (1/30 s each
  // when the duration is 0), repeating `repeatCount` times (0: until stopped).
  const std::vector<ImagePtr>& animationImages() const { return animationImages_; }
  void setAnimationImages(std::vector<ImagePtr> images);
  double animationDuration() const { return animationDuration_; }
  void setAnimationDuration(double seconds) { animationDuration_ = seconds; }
  int animationRepeatCount() const { return repeatCount_; }
  void setAnimationRepeatCount(int count) { repeatCount_ = count < 0 ? 0 : count; }
  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return timer_ != nullptr; }
  // What is drawn now: the current animation frame while animating, else the picture.
  ImagePtr displayedImage() const;

  Size sizeThatFits(Size size) const override;
  void draw(GraphicsContext& context, Rect rect) override;
  std::string describe() const override;

 private:
  void step();

  ImagePtr image_;
  ImagePtr highlightedImage_;
  bool highlighted_ = false;
  std::vector<ImagePtr> animationImages_;
  double animationDuration_ = 0;
  int repeatCount_ = 0;
  size_t frame_ = 0;
  size_t shown_ = 0;  // frames shown since start
  std::shared_ptr<rt::Timer> timer_;
};

}  // namespace tw::ui
