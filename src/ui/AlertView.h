// A question over the whole screen: a title, a message and buttons. One alert is on screen at
// a time; alerts shown while one is up wait behind it in order. Buttons are indexed from 0:
// the cancel button first (when there is one), then the others in order. The tag (the view's
// tag) tells the delegate which question was answered.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/View.h"

namespace tw::ui {

class AlertView;
class Button;

// Not owned by the alert.
class AlertViewDelegate {
 public:
  virtual ~AlertViewDelegate() = default;
  virtual void clickedButtonAtIndex(AlertView&, int index) { (void)index; }
  virtual void willDismiss(AlertView&, int index) { (void)index; }
  virtual void didDismiss(AlertView&, int index) { (void)index; }
};

class AlertView : public View {
 public:
  AlertView(std::string title, std::string message, std::weak_ptr<AlertViewDelegate> delegate,
            std::optional<std::string> cancelButtonTitle,
            std::vector<std::string> otherButtonTitles);
  static std::shared_ptr<AlertView> create(std::string title, std::string message,
                                           std::weak_ptr<AlertViewDelegate> delegate,
                                           std::optional<std::string> cancelButtonTitle,
                                           std::vector<std::string> otherButtonTitles = {}) {
    return std::make_shared<AlertView>(std::move(title), std::move(message), std::move(delegate),
                                       std::move(cancelButtonTitle), std::move(otherButtonTitles));
  }
  ~AlertView() override;
  const char* className() const override { return "AlertView"; }

  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  const std::string& message() const { return message_; }
  void setMessage(std::string message);
  const std::vector<std::string>& buttonTitles() const { return buttons_; }
  int numberOfButtons() const { return int(buttons_.size()); }
  int cancelButtonIndex() const { return hasCancel_ ? 0 : -1; }
  int addButton(std::string title);  // returns its index
  void setDelegate(std::weak_ptr<AlertViewDelegate> delegate) { delegate_ = std::move(delegate); }

  // Puts the alert on the key window, or in line behind the one that is up.
  void show();
  // Takes the alert away as if the button had been pressed (the delegate hears it), and shows
  // the next one waiting.
  void dismiss(int buttonIndex, bool animated = false);
  // The button at that index is pressed: the delegate hears clickedButtonAtIndex, then the
  // alert goes.
  void press(int buttonIndex);
  bool isVisible() const;
  bool isWaiting() const;

  // The alert on screen, and those waiting (oldest first).
  static AlertView* visibleAlert();
  static std::vector<AlertView*> waitingAlerts();
  // Drops every alert without telling delegates (a test's teardown).
  static void dismissAllSilently();

  void draw(GraphicsContext& context, Rect rect) override;
  std::string describe() const override;

 protected:
  void layoutSubviews() override;

 private:
  void present();
  void build();

  std::string title_;
  std::string message_;
  std::weak_ptr<AlertViewDelegate> delegate_;
  bool hasCancel_;
  std::vector<std::string> buttons_;
  std::shared_ptr<View> box_;
  std::vector<std::shared_ptr<Button>> buttonViews_;
};

}  // namespace tw::ui
