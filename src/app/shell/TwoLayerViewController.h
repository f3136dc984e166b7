// The base of every screen: a title layer of 320 x 44 with its background picture and a
// centred title label, a content layer of 320 x 416 below it, and a waiting indicator.
#pragma once

#include <memory>
#include <string>

#include "ui/ActivityIndicatorView.h"
#include "ui/Button.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/ViewController.h"

namespace tw {

class TwoLayerViewController : public ui::ViewController {
 public:
  TwoLayerViewController();
  const char* className() const override { return "TwoLayerViewController"; }

  void loadView() override;
  void viewDidLoad() override;
  // Drops the layers and the indicator. The title text is kept, so a screen that comes back
  // after a low-memory unload shows its title again.
  void viewDidUnload() override;

  // Shows the text at once when the view is loaded; either way it is kept for the next load.
  void setTitleLayerTitle(const std::string& text);
  // Keeps the text only; the label takes it when the view loads.
  void setTitleLayerTitleText(const std::string& text) { titleLayerTitleText = text; }

  void showActivity();
  void hideActivity();
  bool getIsLoading() const { return isLoading; }

  ui::View* getTitleLayerView() const { return titleLayerView.get(); }
  ui::View* getContentLayerView() const { return contentLayerView.get(); }
  ui::Label* getTitleLayerTitleLabel() const { return titleLayerTitleLabel.get(); }
  const std::string& getTitleLayerTitleText() const { return titleLayerTitleText; }
  void setContentLayerViewSize(ui::Size size) { contentLayerViewSize = size; }
  ui::ImageView* getContentLayerViewBkg() const { return contentLayerViewBkg.get(); }
  ui::ActivityIndicatorView* activityIndicator() const { return mActivityIndicator.get(); }

  // The back button of the title bar (61 x 31 at x 6): pops this screen, animated.
  std::shared_ptr<ui::Button> addBackButton(double y = 6);

 protected:
  std::shared_ptr<ui::View> titleLayerView;
  std::shared_ptr<ui::ImageView> titleLayerViewBkg;
  std::shared_ptr<ui::ImageView> contentLayerViewBkg;
  std::shared_ptr<ui::View> contentLayerView;
  ui::Size titleLayerViewSize;
  ui::Size contentLayerViewSize;
  std::shared_ptr<ui::Label> titleLayerTitleLabel;
  std::string titleLayerTitleText;
  std::shared_ptr<ui::ActivityIndicatorView> mActivityIndicator;
  bool isLoading = false;
};

}  // namespace tw
