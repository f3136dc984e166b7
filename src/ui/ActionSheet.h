// A choice of actions sliding up from the bottom of the screen. Buttons are indexed in the
// order they show: the destructive button first (when there is one), the others, then the
// cancel button last. Tapping outside the buttons is the same as cancel.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/View.h"

namespace tw::ui {

class ActionSheet;
class Button;

// Not owned by the sheet.
class ActionSheetDelegate {
 public:
  virtual ~ActionSheetDelegate() = default;
  virtual void clickedButtonAtIndex(ActionSheet&, int index) { (void)index; }
  virtual void didDismiss(ActionSheet&, int index) { (void)index; }
};

class ActionSheet : public View {
 public:
  ActionSheet(std::string title, std::weak_ptr<ActionSheetDelegate> delegate,
              std::optional<std::string> cancelButtonTitle,
              std::optional<std::string> destructiveButtonTitle,
              std::vector<std::string> otherButtonTitles);
  static std::shared_ptr<ActionSheet> create(std::string title,
                                             std::weak_ptr<ActionSheetDelegate> delegate,
                                             std::optional<std::string> cancelButtonTitle,
                                             std::optional<std::string> destructiveButtonTitle,
                                             std::vector<std::string> otherButtonTitles = {}) {
    return std::make_shared<ActionSheet>(
        std::move(title), std::move(delegate), std::move(cancelButtonTitle),
        std::move(destructiveButtonTitle), std::move(otherButtonTitles));
  }
  const char* className() const override { return "ActionSheet"; }

  const std::string& title() const { return title_; }
  const std::vector<std::string>& buttonTitles() const { return buttons_; }
  int numberOfButtons() const { return int(buttons_.size()); }
  int cancelButtonIndex() const { return cancelIndex_; }
  int destructiveButtonIndex() const { return destructiveIndex_; }

  // Shows the sheet on the window of `view` (the key window when it has none). The rectangle
  // is where it points from; on a phone's screen the sheet always rises from the bottom.
  void showInView(View& view);
  void showFromRect(Rect rect, View& view, bool animated);
  void press(int buttonIndex);
  void dismiss(int buttonIndex);
  bool isVisible() const { return visible_; }

  // The sheet on screen, if any.
  static ActionSheet* visibleSheet();

  void touchesEnded(const Touch& touch) override;
  void draw(GraphicsContext& context, Rect rect) override;
  std::string describe() const override;

 private:
  void build();

  std::string title_;
  std::weak_ptr<ActionSheetDelegate> delegate_;
  std::vector<std::string> buttons_;
  int cancelIndex_ = -1;
  int destructiveIndex_ = -1;
  bool visible_ = false;
  std::shared_ptr<View> panel_;
};

}  // namespace tw::ui
