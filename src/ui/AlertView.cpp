/*
 * Shows alerts one after another: one holds the screen while later ones wait in the order show()
 * was called. A static record owns them all, so an alert needs no other owner until it is
 * dismissed. Dismissing the shown alert frees its place, tells the delegate and presents the next
 * in line. The box is built when an alert is presented, rebuilt when its texts or buttons change
 * after that, and centred in layoutSubviews().
 */
#include "ui/AlertView.h"

#include <algorithm>
#include <deque>
#include <limits>

#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/MainThread.h"
#include "ui/Window.h"
#include "ui/render/GraphicsContext.h"

namespace tw::ui {
namespace {

constexpr double kBoxWidth = 284;
constexpr double kButtonHeight = 43;
constexpr double kMargin = 12;

// Alerts wait only behind a shown one, except while dismiss() has emptied the slot and not yet
// filled it again.
struct Alerts {
  std::shared_ptr<AlertView> shown;
  std::deque<std::shared_ptr<AlertView>> waiting;
};

Alerts& alerts() {
  static Alerts a;
  return a;
}

}  // namespace

AlertView::AlertView(std::string title, std::string message,
                     std::weak_ptr<AlertViewDelegate> delegate,
                     std::optional<std::string> cancelButtonTitle,
                     std::vector<std::string> otherButtonTitles)
    : View(Rect{0, 0, Window::kScreenWidth, Window::kScreenHeight}),
      title_(std::move(title)),
      message_(std::move(message)),
      delegate_(std::move(delegate)),
      hasCancel_(cancelButtonTitle.has_value()) {
  // The cancel button takes index 0 here, wherever it is drawn, and the others follow from 1;
  // without it they start at 0.
  if (cancelButtonTitle) buttons_.push_back(std::move(*cancelButtonTitle));
  for (auto& t : otherButtonTitles) buttons_.push_back(std::move(t));
}

AlertView::~AlertView() = default;

void AlertView::setTitle(std::string title) {
  title_ = std::move(title);
  // No box exists before the first present(), so until then the new text is only stored.
  if (box_) build();
}

void AlertView::setMessage(std::string message) {
  message_ = std::move(message);
  if (box_) build();
}

int AlertView::addButton(std::string title) {
  buttons_.push_back(std::move(title));
  if (box_) build();
  return int(buttons_.size()) - 1;
}

bool AlertView::isVisible() const { return alerts().shown.get() == this; }

bool AlertView::isWaiting() const {
  auto& w = alerts().waiting;
  return std::any_of(w.begin(), w.end(), [&](const auto& a) { return a.get() == this; });
}

AlertView* AlertView::visibleAlert() { return alerts().shown.get(); }

std::vector<AlertView*> AlertView::waitingAlerts() {
  std::vector<AlertView*> out;
  for (auto& a : alerts().waiting) out.push_back(a.get());
  return out;
}

void AlertView::dismissAllSilently() {
  Alerts& a = alerts();
  // The local pointer keeps the alert alive until it has left its superview, by which time the
  // slot and the queue are already empty. The delegate is not told.
  auto shown = std::move(a.shown);
  a.shown.reset();
  a.waiting.clear();
  if (shown) shown->removeFromSuperview();
}

void AlertView::show() {
  TW_UI_ASSERT_MAIN();
  Alerts& a = alerts();
  auto self = std::static_pointer_cast<AlertView>(shared_from_this());
  // A repeated show() is ignored, so an alert cannot wait behind itself.
  if (a.shown == self || isWaiting()) return;
  if (a.shown) {
    a.waiting.push_back(self);
    return;
  }
  a.shown = self;
  present();
}

void AlertView::present() {
  build();
  // Without a key window the alert still holds the slot and counts as visible, and later ones wait
  // until it is dismissed.
  if (Window* w = Window::keyWindow()) {
    setFrame(w->bounds());
    w->addTopmostView(shared_from_this());
  }
}

void AlertView::press(int buttonIndex) {
  if (!isVisible() || buttonIndex < 0 || buttonIndex >= numberOfButtons()) return;
  // The click handler may dismiss the alert and so drop its last other reference.
  auto self = shared_from_this();
  if (auto d = delegate_.lock()) d->clickedButtonAtIndex(*this, buttonIndex);
  dismiss(buttonIndex);
}

void AlertView::dismiss(int buttonIndex, bool animated) {
  (void)animated;
  TW_UI_ASSERT_MAIN();
  Alerts& a = alerts();
  auto self = std::static_pointer_cast<AlertView>(shared_from_this());
  if (a.shown != self) {
    // A waiting alert leaves the line without ever showing.
    std::erase(a.waiting, self);
    return;
  }
  // Locked once, so a delegate that hears willDismiss() stays alive to hear didDismiss().
  auto d = delegate_.lock();
  if (d) d->willDismiss(*this, buttonIndex);
  removeFromSuperview();
  // Emptied before didDismiss(), so an alert shown from that callback goes on screen at once,
  // ahead of those waiting.
  a.shown.reset();
  if (d) d->didDismiss(*this, buttonIndex);
  // The callback may have filled the slot; the queue then waits for that alert's own dismissal.
  if (!a.shown && !a.waiting.empty()) {
    a.shown = a.waiting.front();
    a.waiting.pop_front();
    a.shown->present();
  }
}

void AlertView::build() {
  if (box_) box_->removeFromSuperview();
  buttonViews_.clear();
  box_ = std::make_shared<View>();
  box_->setBackgroundColor(Color::rgb255(20, 36, 84, 0.92));
  box_->setCornerRadius(10);
  box_->setClipsToBounds(true);
  double width = kBoxWidth - 2 * kMargin;
  double y = kMargin + 4;
  // The title and the message: white, centred, wrapped to the box, each below the one before.
  auto addText = [&](const std::string& text, Font font, double maxHeight) {
    // An empty text takes no space at all, not even the gap of 6 below it.
    if (text.empty()) return;
    const double height =
        std::min(font.measure(text, width, 0, LineBreakMode::kWordWrap).height, maxHeight);
    auto label = Label::create({kMargin, y, width, height}, text);
    label->setFont(font);
    label->setTextColor(Color::white());
    label->setTextAlignment(TextAlignment::kCenter);
    label->setNumberOfLines(0);
    label->setLineBreakMode(LineBreakMode::kWordWrap);
    box_->addSubview(label);
    y += height + 6;
  };
  addText(title_, Font::boldSystem(18), std::numeric_limits<double>::infinity());
  // A message measured at 400 gets a label 280 high, which limits how far it can push the buttons
  // down. The title has no such limit.
  addText(message_, Font::system(16), 280);
  y += 8;
  int n = numberOfButtons();
  // Weak for the same reason as any child's callback: the alert owns the box, which owns the
  // buttons.
  std::weak_ptr<View> weak = weak_from_this();
  auto makeButton = [&](int index, Rect frame) {
    auto b = Button::create(frame);
    b->setTitle(buttons_[size_t(index)]);
    b->setTitleFont(Font::boldSystem(17));
    bool primary = hasCancel_ ? index == 0 : false;
    b->setBackgroundColor(primary ? Color::rgb255(70, 86, 130) : Color::rgb255(96, 116, 170));
    b->setCornerRadius(6);
    b->addAction(ControlEvent::kTouchUpInside, [weak, index] {
      if (auto self = std::static_pointer_cast<AlertView>(weak.lock())) self->press(index);
    });
    box_->addSubview(b);
    buttonViews_.push_back(b);
  };
  if (n == 2) {
    // Side by side, the cancel button on the left.
    double w = (width - 8) / 2;
    // The inner width is 284 - 24 = 260, so each button is 126 wide. The second starts at 146 and
    // ends at 272, leaving the margin of 12 on the right.
    makeButton(0, {kMargin, y, w, kButtonHeight});
    makeButton(1, {kMargin + w + 8, y, w, kButtonHeight});
    y += kButtonHeight + kMargin;
  } else {
    // Stacked, the cancel button at the bottom.
    for (int i = hasCancel_ ? 1 : 0; i < n; ++i) {
      makeButton(i, {kMargin, y, width, kButtonHeight});
      y += kButtonHeight + 8;
    }
    if (hasCancel_) {
      // Made last to sit lowest, so with three buttons buttonViews_ holds indexes 1, 2, 0 rather
      // than index order.
      makeButton(0, {kMargin, y, width, kButtonHeight});
      y += kButtonHeight + 8;
    }
    // The last button already added a gap of 8; this brings the space below it up to the margin of
    // 12.
    y += kMargin - 8;
  }
  // Only the size matters here, as layoutSubviews() sets the position.
  box_->setFrame({0, 0, kBoxWidth, y});
  addSubview(box_);
  setNeedsLayout();
}

void AlertView::layoutSubviews() {
  if (!box_) return;
  Rect b = bounds();
  Rect f = box_->frame();
  // The top edge stays at 20 or lower: in bounds 480 high starting at 0, a box of 460 would centre
  // at 10 and is moved down to 20.
  box_->setFrame(
      {b.midX() - f.width / 2, std::max(20.0, b.midY() - f.height / 2), f.width, f.height});
}

void AlertView::draw(GraphicsContext& context, Rect rect) {
  (void)rect;
  context.fillRect(bounds(), Color::black().withAlpha(0.4));
}

std::string AlertView::describe() const {
  std::string out =
      View::describe() + " title=\"" + title_ + "\" message=\"" + message_ + "\" buttons=[";
  for (size_t i = 0; i < buttons_.size(); ++i) {
    out += i ? ",\"" : "\"";
    out += buttons_[i];
    out += '"';
  }
  return out + "]";
}

}  // namespace tw::ui
