// The base of every on-screen element: a rectangle in its parent, with its own subviews drawn
// above it in order (the last one on top).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/Color.h"
#include "ui/Geometry.h"
#include "ui/Touch.h"

namespace tw::ui {

class GraphicsContext;
class GestureRecognizer;
class ViewController;
class Window;

// Which margins and sizes follow the parent's size when it changes.
enum AutoresizingMask : unsigned {
  kAutoresizingNone = 0,
  kFlexibleLeftMargin = 1u << 0,
  kFlexibleWidth = 1u << 1,
  kFlexibleRightMargin = 1u << 2,
  kFlexibleTopMargin = 1u << 3,
  kFlexibleHeight = 1u << 4,
  kFlexibleBottomMargin = 1u << 5,
};

// Views are owned by their parent (shared_ptr) and used only on the main thread.
//
// Drawing: the renderer walks the tree from the window. For each visible view (not hidden,
// alpha at least 0.01) it moves to the view's bounds coordinates (frame origin, transform
// about the centre, bounds origin), applies alpha, clips to the bounds (rounded by
// cornerRadius) when clipsToBounds is set, fills the background colour (rounded by
// cornerRadius), calls draw() and then draws the subviews in order.
class View : public std::enable_shared_from_this<View> {
 public:
  explicit View(Rect frame = {});
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // The class's name as dump() and the finders show it.
  virtual const char* className() const { return "View"; }

  // ----- geometry
  // frame is in the parent's coordinates; with a transform set it is the bounding box of the
  // transformed bounds. Setting the frame keeps the transform and sets centre and size.
  Rect frame() const;
  void setFrame(const Rect& frame);
  Rect bounds() const { return bounds_; }
  void setBounds(const Rect& bounds);
  Point center() const { return center_; }
  void setCenter(Point center);
  const Transform& transform() const { return transform_; }
  void setTransform(const Transform& transform);

  // ----- appearance
  Color backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(const Color& color);
  double alpha() const { return alpha_; }
  void setAlpha(double alpha);  // clamped to [0, 1]
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden);
  bool clipsToBounds() const { return clipsToBounds_; }
  void setClipsToBounds(bool clips);
  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double radius);
  ContentMode contentMode() const { return contentMode_; }
  void setContentMode(ContentMode mode);
  bool isOpaque() const { return opaque_; }
  void setOpaque(bool opaque) { opaque_ = opaque; }

  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  unsigned autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }
  bool autoresizesSubviews() const { return autoresizesSubviews_; }
  void setAutoresizesSubviews(bool on) { autoresizesSubviews_ = on; }
  bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
  void setUserInteractionEnabled(bool on) { userInteractionEnabled_ = on; }

  // ----- the tree
  // Adding a view that already has a parent moves it; adding it again to the same parent
  // brings it to the front.
  void addSubview(std::shared_ptr<View> view);
  void insertSubview(std::shared_ptr<View> view, size_t index);
  void insertSubviewAbove(std::shared_ptr<View> view, const View& sibling);
  void insertSubviewBelow(std::shared_ptr<View> view, const View& sibling);
  void removeFromSuperview();
  void bringSubviewToFront(const View& view);
  void sendSubviewToBack(const View& view);
  View* superview() const { return superview_; }
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  // This view or the first descendant (depth first, in subview order) with that tag.
  View* viewWithTag(int tag);
  bool isDescendantOf(const View& ancestor) const;  // true for the view itself
  // The window at the root of this view's tree, or nullptr when it is not on one.
  Window* window() const;
  // The controller whose root view this is, if any (not owned).
  ViewController* viewController() const { return viewController_; }

  // ----- coordinates; nullptr stands for the root of the tree (the window)
  Point convertPoint(Point point, const View* to) const;
  Point convertPointFrom(Point point, const View* from) const;
  Rect convertRect(const Rect& rect, const View* to) const;
  Rect convertRectFrom(const Rect& rect, const View* from) const;

  // ----- layout
  void setNeedsLayout();
  bool needsLayout() const { return needsLayout_; }
  // Runs layoutSubviews() now if it is pending, then does the same down the tree.
  void layoutIfNeeded();
  virtual Size sizeThatFits(Size size) const;
  void sizeToFit();  // keeps the origin

  // ----- drawing
  // Paints the view's own content in its bounds coordinates; `rect` is the part that needs
  // drawing (the bounds unless the renderer knows better). The background and the subviews
  // are drawn by the renderer.
  virtual void draw(GraphicsContext& context, Rect rect);
  // Marks the screen as needing a new frame. Every visible change calls it; it does nothing
  // for a view that is not on a window.
  void setNeedsDisplay();
  // Bumped by every setNeedsDisplay() on a window: a frame is drawn only when it has moved.
  static uint64_t displayGeneration();

  // ----- events
  // The deepest visible, interactive view under `point` (in this view's bounds coordinates):
  // hidden views, views with alpha below 0.01 and views with interaction off are skipped with
  // their subviews; a view that clips takes no point outside its bounds; the topmost subview
  // wins; a view with interaction on takes the point even when nothing handles it.
  virtual View* hitTest(Point point);
  virtual bool pointInside(Point point) const;
  bool canReceiveTouches() const;  // visible and interactive itself (not its ancestors)

  // One finger's events on the view it began in. The default passes them to the parent, so a
  // touch that no view handles ends harmlessly at the root.
  virtual void touchesBegan(const Touch& touch);
  virtual void touchesMoved(const Touch& touch);
  virtual void touchesEnded(const Touch& touch);
  virtual void touchesCancelled(const Touch& touch);

  void addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer);
  void removeGestureRecognizer(const GestureRecognizer& recognizer);
  const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const {
    return gestureRecognizers_;
  }

  // What the screen shows now: the values above, or the in-between values while an animation
  // runs (the values above are then already the end values, as the screens expect to read
  // them). The renderer draws these.
  struct Presentation {
    Point center;
    Rect bounds;
    Transform transform;
    double alpha = 1;
    Color backgroundColor;
    Rect frame() const;
  };
  Presentation presentation() const;
  bool isAnimating() const { return presentation_ != nullptr; }

  // ----- description
  // A line about this view for dump(): class, frame, tag and whatever the subclass adds.
  virtual std::string describe() const;

 protected:
  // Lays out the subviews; called in the layout pass after setNeedsLayout() (and after the
  // size changed). The default does nothing: autoresizing has already run.
  virtual void layoutSubviews() {}
  // Hooks around being placed in a parent (nullptr when being removed) and on a window.
  virtual void willMoveToSuperview(View* newSuperview) { (void)newSuperview; }
  virtual void didMoveToSuperview() {}
  virtual void willMoveToWindow(Window* newWindow) { (void)newWindow; }
  virtual void didMoveToWindow() {}
  virtual void didAddSubview(View& subview) { (void)subview; }
  virtual void willRemoveSubview(View& subview) { (void)subview; }
  // Called when the bounds' size changed, after the subviews were autoresized.
  virtual void boundsSizeChanged(Size oldSize) { (void)oldSize; }

 private:
  friend class Animator;
  friend class ViewController;
  friend class Window;

  void attach(std::shared_ptr<View> view, size_t index);
  void detachFromParent();
  void propagateWindowChange(Window* from, Window* to, bool before);
  void autoresizeSubviews(Size oldSize);
  void applyAutoresizing(Size oldParent, Size newParent);
  Transform toParentTransform() const;  // from bounds coordinates to the parent's

  Rect bounds_;
  Point center_;
  Transform transform_;
  Color backgroundColor_ = Color::clear();
  double alpha_ = 1;
  double cornerRadius_ = 0;
  bool hidden_ = false;
  bool clipsToBounds_ = false;
  bool opaque_ = false;
  bool userInteractionEnabled_ = true;
  bool autoresizesSubviews_ = true;
  bool needsLayout_ = true;
  ContentMode contentMode_ = ContentMode::kScaleToFill;
  int tag_ = 0;
  unsigned autoresizingMask_ = kAutoresizingNone;

  View* superview_ = nullptr;
  ViewController* viewController_ = nullptr;
  std::vector<std::shared_ptr<View>> subviews_;
  std::vector<std::shared_ptr<GestureRecognizer>> gestureRecognizers_;
  std::unique_ptr<Presentation> presentation_;  // only while animating
  unsigned animatedProperties_ = 0;             // which parts of presentation_ hold
};

}  // namespace tw::ui
