// A view whose bounds origin is the content offset: dragging moves the content, flicking
// lets it glide to a stop on the main loop's clock, paging stops on whole pages, and a zoom
// view from the delegate can be scaled between the limits.
#pragma once

#include <memory>

#include "rt/RunLoop.h"
#include "ui/View.h"

namespace tw::ui {

class PanGestureRecognizer;
class ScrollView;

// Not owned by the scroll view.
class ScrollViewDelegate {
 public:
  virtual ~ScrollViewDelegate() = default;
  virtual void didScroll(ScrollView&) {}
  virtual void willBeginDragging(ScrollView&) {}
  virtual void didEndDragging(ScrollView&, bool willDecelerate) { (void)willDecelerate; }
  virtual void willBeginDecelerating(ScrollView&) {}
  virtual void didEndDecelerating(ScrollView&) {}
  virtual void didEndScrollingAnimation(ScrollView&) {}
  virtual View* viewForZooming(ScrollView&) { return nullptr; }
  virtual void willBeginZooming(ScrollView&, View* view) { (void)view; }
  virtual void didZoom(ScrollView&) {}
  virtual void didEndZooming(ScrollView&, View* view, double scale) {
    (void)view;
    (void)scale;
  }
};

class ScrollView : public View {
 public:
  enum class IndicatorStyle { kDefault, kBlack, kWhite };
  static constexpr double kDecelerationNormal = 0.998;  // speed kept per millisecond
  static constexpr double kDecelerationFast = 0.99;

  explicit ScrollView(Rect frame = {});
  ~ScrollView() override;
  const char* className() const override { return "ScrollView"; }

  Size contentSize() const { return contentSize_; }
  void setContentSize(Size size);
  Point contentOffset() const { return bounds().origin(); }
  // Calls didScroll when the offset changes; an animated change glides there in 0.3 s and
  // ends with didEndScrollingAnimation.
  void setContentOffset(Point offset, bool animated = false);
  EdgeInsets contentInset() const { return contentInset_; }
  void setContentInset(EdgeInsets inset);
  // The offsets the content rests between.
  Point minimumContentOffset() const;
  Point maximumContentOffset() const;
  void scrollRectToVisible(Rect rect, bool animated);

  bool isScrollEnabled() const { return scrollEnabled_; }
  void setScrollEnabled(bool on) { scrollEnabled_ = on; }
  bool isPagingEnabled() const { return paging_; }
  void setPagingEnabled(bool on) { paging_ = on; }
  bool bounces() const { return bounces_; }
  void setBounces(bool on) { bounces_ = on; }
  bool alwaysBounceVertical = false;
  bool alwaysBounceHorizontal = false;
  bool showsHorizontalScrollIndicator = true;
  bool showsVerticalScrollIndicator = true;
  IndicatorStyle indicatorStyle = IndicatorStyle::kDefault;
  double decelerationRate = kDecelerationNormal;
  bool canCancelContentTouches = true;
  bool scrollsToTop = true;

  // ----- zoom
  double minimumZoomScale() const { return minZoom_; }
  void setMinimumZoomScale(double scale) { minZoom_ = scale; }
  double maximumZoomScale() const { return maxZoom_; }
  void setMaximumZoomScale(double scale) { maxZoom_ = scale; }
  bool bouncesZoom = true;
  double zoomScale() const { return zoom_; }
  // Scales the delegate's zoom view, kept within the limits; calls didZoom.
  void setZoomScale(double scale, bool animated = false);
  bool isZooming() const { return zooming_; }
  // A whole pinch by `scale` about `center` (bounds coordinates), as fingers would do it:
  // willBeginZooming, didZoom, then didEndZooming with the scale within the limits.
  void pinch(double scale, Point center);

  void setDelegate(std::weak_ptr<ScrollViewDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<ScrollViewDelegate> delegate() const { return delegate_.lock(); }

  bool isTracking() const { return tracking_; }
  bool isDragging() const { return dragging_; }
  bool isDecelerating() const { return decelerating_; }

  // A drag by the user, without a finger: willBeginDragging, moves that call didScroll, then
  // didEndDragging with `decelerate` (and a glide at `velocity` points per second when true).
  void userScroll(Point offset, Point velocity = {});
  // A mouse wheel's step (points of content): a short drag that does not glide. A paging view
  // turns one page instead, as a flick would.
  void wheel(Point delta);

  // The scroll indicators are drawn over the content while it moves.
  void draw(GraphicsContext& context, Rect rect) override;
  std::string describe() const override;

 protected:
  // Called after the offset changed, before didScroll: tables lay out their rows here.
  virtual void offsetChanged() {}
  void touchesBegan(const Touch& touch) override;
  void touchesEnded(const Touch& touch) override;
  void layoutSubviews() override;

 private:
  void onPan(PanGestureRecognizer& pan);
  void moveTo(Point offset);  // sets the offset and calls didScroll when it changed
  Point clamp(Point offset) const;
  Point rubberBand(Point offset) const;
  bool canScrollHorizontally() const;
  bool canScrollVertically() const;
  void endDrag(Point velocity);
  void wheelPage(Point delta);
  void startGlide(Point velocity);
  void startScrollAnimation(Point target, bool deceleration);
  void stopMotion();
  void tickMotion();
  void applyZoom(double scale);
  // The bars that show where the content is, over it while it moves.
  void updateIndicators();

  Size contentSize_;
  EdgeInsets contentInset_;
  bool scrollEnabled_ = true;
  bool paging_ = false;
  bool bounces_ = true;
  double minZoom_ = 1;
  double maxZoom_ = 1;
  double zoom_ = 1;
  bool zooming_ = false;
  bool tracking_ = false;
  bool dragging_ = false;
  bool decelerating_ = false;
  std::weak_ptr<ScrollViewDelegate> delegate_;
  std::shared_ptr<PanGestureRecognizer> pan_;
  Point dragStartOffset_;

  // The motion after a drag or of an animated offset change.
  enum class Motion { kNone, kGlide, kAnimation };
  Motion motion_ = Motion::kNone;
  bool motionIsDeceleration_ = false;
  double motionStart_ = 0;
  Point motionFrom_;
  Point motionTo_;
  Point glideVelocity_;
  std::shared_ptr<rt::Timer> motionTimer_;
  std::shared_ptr<View> verticalIndicator_;
  std::shared_ptr<View> horizontalIndicator_;
};

}  // namespace tw::ui
