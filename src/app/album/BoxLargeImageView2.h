// A picture view for a local image file that never holds more decoded pixels than the device
// can afford: a picture within the budget is shown as it is, a larger one is downsized on a
// worker (LargeImageDownsizer). Loading starts when the view is placed in a parent view and
// stops when it leaves it or is freed.
#pragma once

#include <memory>
#include <string>

#include "app/album/LargeImageDownsizer.h"
#include "ui/ImageView.h"

namespace tw {

class BoxLargeImageView2;

// Not owned by the view.
class BoxLargeImageView2Delegate {
 public:
  virtual ~BoxLargeImageView2Delegate() = default;
  // On the main loop, once the picture is shown.
  virtual void boxLargeImageViewDidLoadImage(BoxLargeImageView2& view,
                                             const ui::ImagePtr& image) = 0;
};

class BoxLargeImageView2 : public ui::ImageView {
 public:
  // A view that never loads anything.
  explicit BoxLargeImageView2(ui::Rect frame);
  BoxLargeImageView2(ui::Rect frame, std::string imagePath);
  ~BoxLargeImageView2() override;
  const char* className() const override { return "BoxLargeImageView2"; }

  static int getDestImageSizeMB() { return LargeImageDownsizer::destImageSizeMB(); }
  static int getSourceImageTileSizeMB() {
    return LargeImageDownsizer::sourceTileSizeMB(getDestImageSizeMB());
  }

  void setDelegate(std::weak_ptr<BoxLargeImageView2Delegate> delegate) {
    delegate_ = std::move(delegate);
  }
  // The budget this view downsizes to; the device's unless set (before loading starts).
  void setBudgetMB(int budgetMB) { budgetMB_ = budgetMB; }
  int budgetMB() const { return budgetMB_; }

  // Nothing without a path or while a worker runs.
  void beginLoadLargeImage();
  void cancelLoadLargeImage();
  bool isLoading() const { return downsizer_ != nullptr; }
  const std::string& imagePath() const { return imagePath_; }

  std::string describe() const override;
  // A picture larger than it is shown is drawn from a copy at its size on screen, made at the
  // first frame of that size and kept, not filtered down again at every frame.
  void draw(ui::GraphicsContext& context, ui::Rect rect) override;
  // The copy kept for drawing; nullptr when the picture is drawn as it is.
  const ui::ImagePtr& scaledImage() const { return scaled_; }

 protected:
  void willMoveToSuperview(ui::View* newSuperview) override;

 private:
  void showPreview(ui::ImagePtr preview);
  void loaded(ui::ImagePtr picture);

  std::string imagePath_;
  int budgetMB_;
  std::weak_ptr<BoxLargeImageView2Delegate> delegate_;
  std::shared_ptr<LargeImageDownsizer> downsizer_;
  ui::ImagePtr scaled_;
  std::weak_ptr<const ui::Image> scaledFrom_;
};

}  // namespace tw
