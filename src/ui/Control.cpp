/*
 * Turns touches on a view into highlight changes and calls to stored actions. A touch that goes
 * down on an enabled control starts tracking; moves, lifts and cancels are ignored unless tracking
 * is on. The state setters return early when nothing changes and otherwise call stateChanged(),
 * which by default asks for a redraw. Actions for all events share one list and are picked out by
 * event when sent.
 */
#include "ui/Control.h"

#include <algorithm>

namespace tw::ui {

Control::Control(Rect frame) : View(frame) {}

void Control::setEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  // Disabling in the middle of a touch ends tracking, so the later lift sends no action. The flags
  // are cleared directly, not through setHighlighted(), so stateChanged() runs once.
  if (!enabled) {
    tracking_ = false;
    highlighted_ = false;
  }
  stateChanged();
}

void Control::setSelected(bool selected) {
  if (selected_ == selected) return;
  selected_ = selected;
  stateChanged();
}

void Control::setHighlighted(bool highlighted) {
  if (highlighted_ == highlighted) return;
  highlighted_ = highlighted;
  stateChanged();
}

unsigned Control::state() const {
  unsigned s = kStateNormal;
  if (highlighted_) s |= kStateHighlighted;
  if (!enabled_) s |= kStateDisabled;
  if (selected_) s |= kStateSelected;
  return s;
}

Control::ActionId Control::addAction(ControlEvent event, Action action) {
  // Ids start at 1, so 0 can tell the caller that an empty action was not added.
  if (!action) return 0;
  ActionId id = nextId_++;
  actions_.push_back({id, event, std::move(action)});
  return id;
}

void Control::removeAction(ActionId id) {
  std::erase_if(actions_, [&](const Entry& e) { return e.id == id; });
}

void Control::removeActions(ControlEvent event) {
  std::erase_if(actions_, [&](const Entry& e) { return e.event == event; });
}

bool Control::hasActions(ControlEvent event) const {
  return std::any_of(actions_.begin(), actions_.end(),
                     [&](const Entry& e) { return e.event == event; });
}

void Control::sendActions(ControlEvent event) {
  // An action may remove the control or its actions: run a copy, holding the control.
  auto hold = weak_from_this().lock();
  std::vector<Action> run;
  for (const Entry& e : actions_) {
    if (e.event == event) run.push_back(e.action);
  }
  for (auto& action : run) action();
}

bool Control::insideForTracking(const Touch& touch) const {
  Point p = touch.locationIn(*this);
  // Negative insets grow the rectangle: a control 100 points wide accepts x from -70 up to, but
  // not including, 170.
  return bounds().insetBy(-kTouchSlop, -kTouchSlop).contains(p);
}

// A control takes its touches itself: they never go on to the views behind it.
void Control::touchesBegan(const Touch& touch) {
  (void)touch;
  if (!enabled_) return;
  tracking_ = true;
  setHighlighted(true);
  sendActions(ControlEvent::kTouchDown);
}

void Control::touchesMoved(const Touch& touch) {
  if (!tracking_) return;
  setHighlighted(insideForTracking(touch));
}

void Control::touchesEnded(const Touch& touch) {
  if (!tracking_) return;
  // Tracking and highlight are cleared before the actions run, so an action finds the control at
  // rest.
  tracking_ = false;
  bool inside = insideForTracking(touch);
  setHighlighted(false);
  sendActions(inside ? ControlEvent::kTouchUpInside : ControlEvent::kTouchUpOutside);
}

void Control::touchesCancelled(const Touch& touch) {
  (void)touch;
  if (!tracking_) return;
  tracking_ = false;
  setHighlighted(false);
  sendActions(ControlEvent::kTouchCancel);
}

std::string Control::describe() const {
  std::string out = View::describe();
  if (!enabled_) out += " disabled";
  if (selected_) out += " selected";
  if (highlighted_) out += " highlighted";
  return out;
}

}  // namespace tw::ui
