/*
 * Puts a sheet of buttons over a window, as a full-screen dimming view with a panel along its
 * bottom edge. A static shared pointer owns the sheet being shown, so it lives on without its
 * creator, and showing another sheet dismisses it first. Button taps and taps above the panel go
 * to press(), which reports the click to the delegate and then calls dismiss(), which takes the
 * view down and reports the end.
 */
#include "ui/ActionSheet.h"

#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/MainThread.h"
#include "ui/Window.h"
#include "ui/render/GraphicsContext.h"

namespace tw::ui {
namespace {

std::shared_ptr<ActionSheet>& shownSheet() {
  static std::shared_ptr<ActionSheet> sheet;
  return sheet;
}

constexpr double kButtonHeight = 44;
constexpr double kGap = 8;

}  // namespace

ActionSheet::ActionSheet(std::string title, std::weak_ptr<ActionSheetDelegate> delegate,
                         std::optional<std::string> cancelButtonTitle,
                         std::optional<std::string> destructiveButtonTitle,
                         std::vector<std::string> otherButtonTitles)
    : View(Rect{0, 0, Window::kScreenWidth, Window::kScreenHeight}),
      title_(std::move(title)),
      delegate_(std::move(delegate)) {
  // With a destructive title, two others and a cancel title the indexes are 0, 1 and 2, and 3.
  // Without the destructive one the others start at 0 and destructiveIndex_ stays -1.
  if (destructiveButtonTitle) {
    destructiveIndex_ = int(buttons_.size());
    buttons_.push_back(std::move(*destructiveButtonTitle));
  }
  for (auto& t : otherButtonTitles) buttons_.push_back(std::move(t));
  if (cancelButtonTitle) {
    cancelIndex_ = int(buttons_.size());
    buttons_.push_back(std::move(*cancelButtonTitle));
  }
}

ActionSheet* ActionSheet::visibleSheet() { return shownSheet().get(); }

void ActionSheet::showInView(View& view) {
  TW_UI_ASSERT_MAIN();
  Window* w = view.window();
  if (!w) w = Window::keyWindow();
  auto self = std::static_pointer_cast<ActionSheet>(shared_from_this());
  // The replaced sheet reports its cancel index to didDismiss(), which is -1 when it has no cancel
  // button. Showing the same sheet again skips this and only rebuilds the panel.
  if (auto& old = shownSheet(); old && old != self) old->dismiss(old->cancelIndex_);
  shownSheet() = self;
  visible_ = true;
  build();
  if (w) {
    setFrame(w->bounds());
    w->addTopmostView(self);
  }
}

void ActionSheet::showFromRect(Rect rect, View& view, bool animated) {
  (void)rect;
  (void)animated;
  showInView(view);
}

void ActionSheet::press(int buttonIndex) {
  if (!visible_ || buttonIndex < 0 || buttonIndex >= numberOfButtons()) return;
  auto self = shared_from_this();
  if (auto d = delegate_.lock()) d->clickedButtonAtIndex(*this, buttonIndex);
  // Does nothing if the click handler has already dismissed the sheet, so didDismiss() is not sent
  // twice.
  dismiss(buttonIndex);
}

void ActionSheet::dismiss(int buttonIndex) {
  if (!visible_) return;
  // The static pointer may hold the last reference; without this one the reset below could destroy
  // the sheet before didDismiss() is called.
  auto self = shared_from_this();
  visible_ = false;
  removeFromSuperview();
  if (shownSheet().get() == this) shownSheet().reset();
  if (auto d = delegate_.lock()) d->didDismiss(*this, buttonIndex);
}

void ActionSheet::build() {
  if (panel_) panel_->removeFromSuperview();
  panel_ = std::make_shared<View>();
  panel_->setBackgroundColor(Color::rgb255(40, 40, 40, 0.9));
  double width = Window::kScreenWidth - 2 * 20;
  double y = kGap;
  if (!title_.empty()) {
    Font font = Font::system(14);
    Size s = font.measure(title_, width, 0, LineBreakMode::kWordWrap);
    auto label = Label::create({20, y + 4, width, s.height}, title_);
    label->setFont(font);
    label->setTextColor(Color::lightGray());
    label->setTextAlignment(TextAlignment::kCenter);
    label->setNumberOfLines(0);
    label->setLineBreakMode(LineBreakMode::kWordWrap);
    panel_->addSubview(label);
    y += s.height + 12;
  }
  // The sheet owns the panel and the panel its buttons, so a strong pointer in their actions would
  // form a cycle.
  std::weak_ptr<View> weak = weak_from_this();
  for (int i = 0; i < numberOfButtons(); ++i) {
    if (i == cancelIndex_) y += 6;
    auto b = Button::create({20, y, width, kButtonHeight});
    b->setTitle(buttons_[size_t(i)]);
    b->setTitleFont(Font::boldSystem(18));
    Color fill = Color::rgb255(230, 230, 230);
    if (i == destructiveIndex_) fill = Color::rgb255(206, 40, 40);
    if (i == cancelIndex_) fill = Color::rgb255(70, 70, 70);
    b->setBackgroundColor(fill);
    b->setTitleColor(i == destructiveIndex_ || i == cancelIndex_ ? Color::white() : Color::black());
    b->setCornerRadius(8);
    b->addAction(ControlEvent::kTouchUpInside, [weak, i] {
      if (auto self = std::static_pointer_cast<ActionSheet>(weak.lock())) self->press(i);
    });
    panel_->addSubview(b);
    y += kButtonHeight + kGap;
  }
  // An untitled sheet with one action and a cancel button adds up to 8 + 52 + 6 + 52 + 8 = 126, so
  // the panel's top lies 126 above the bottom edge.
  y += kGap;
  Rect b = bounds();
  panel_->setFrame({0, b.maxY() - y, b.width, y});
  addSubview(panel_);
}

// Taps in the gaps between buttons fall inside the panel and are ignored, as are outside taps when
// there is no cancel button.
void ActionSheet::touchesEnded(const Touch& touch) {
  // A tap on the dimmed screen above the sheet.
  if (panel_ && !panel_->frame().contains(touch.locationIn(*this)) && cancelIndex_ >= 0) {
    press(cancelIndex_);
  }
}

void ActionSheet::draw(GraphicsContext& context, Rect rect) {
  (void)rect;
  context.fillRect(bounds(), Color::black().withAlpha(0.4));
}

std::string ActionSheet::describe() const {
  std::string out = View::describe() + " title=\"" + title_ + "\" buttons=[";
  for (size_t i = 0; i < buttons_.size(); ++i) {
    out += i ? ",\"" : "\"";
    out += buttons_[i];
    out += '"';
  }
  return out + "]";
}

}  // namespace tw::ui
