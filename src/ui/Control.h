// A view that turns touches into actions: enabled, selected and highlighted states, and actions
// by event (the target-action of the screens; a target that can go away captures itself
// weakly in the action).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "ui/View.h"

namespace tw::ui {

// Bits; a control's state is a combination (normal is none of them).
enum ControlState : unsigned {
  kStateNormal = 0,
  kStateHighlighted = 1u << 0,
  kStateDisabled = 1u << 1,
  kStateSelected = 1u << 2,
};

enum class ControlEvent {
  kTouchDown,
  kTouchUpInside,
  kTouchUpOutside,
  kTouchCancel,
  kValueChanged,
  kEditingDidBegin,
  kEditingChanged,
  kEditingDidEnd,
  kEditingDidEndOnExit,
};

class Control : public View {
 public:
  using Action = std::function<void()>;
  using ActionId = uint64_t;

  explicit Control(Rect frame = {});
  const char* className() const override { return "Control"; }

  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);
  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool highlighted);
  unsigned state() const;
  bool isTracking() const { return tracking_; }

  ActionId addAction(ControlEvent event, Action action);
  void removeAction(ActionId id);
  void removeActions(ControlEvent event);
  bool hasActions(ControlEvent event) const;
  // Calls every action of the event in the order they were added.
  void sendActions(ControlEvent event);

  void touchesBegan(const Touch& touch) override;
  void touchesMoved(const Touch& touch) override;
  void touchesEnded(const Touch& touch) override;
  void touchesCancelled(const Touch& touch) override;

  std::string describe() const override;

  // How far outside its bounds a finger may wander and still count as inside, as on a phone.
  static constexpr double kTouchSlop = 70;

 protected:
  virtual void stateChanged() { setNeedsDisplay(); }

 private:
  bool insideForTracking(const Touch& touch) const;

  struct Entry {
    ActionId id;
    ControlEvent event;
    Action action;
  };
  bool enabled_ = true;
  bool selected_ = false;
  bool highlighted_ = false;
  bool tracking_ = false;
  std::vector<Entry> actions_;
  ActionId nextId_ = 1;
};

}  // namespace tw::ui
