/*
 * Builds and tears down the two stacked layers that screens draw into, and runs their waiting
 * indicator. loadView creates the views from the stored sizes, viewDidLoad copies the stored title
 * into the label, and viewDidUnload releases the views but not that text. The layer pointers are
 * null before a load and after an unload, so a subclass adds its own views after calling the base
 * viewDidLoad.
 */
#include "app/shell/TwoLayerViewController.h"

#include "app/shell/TitleLayerButton.h"
#include "app/shell/WTUIManager.h"
#include "ui/Image.h"
#include "ui/NavigationController.h"

namespace tw {

using namespace ui;

// The heights add up to the root view's: 44 + 416 = 460. loadView reads the sizes once, so a
// different content size has to be set before the view loads.
TwoLayerViewController::TwoLayerViewController()
    : titleLayerViewSize{320, 44}, contentLayerViewSize{320, 416} {}

void TwoLayerViewController::loadView() {
  auto root = std::make_shared<View>(Rect{0, 0, 320, 460});
  root->setBackgroundColor(Color::clear());
  root->setAutoresizesSubviews(true);
  setView(root);

  titleLayerView = std::make_shared<View>(
      Rect{0, 0, titleLayerViewSize.width, titleLayerViewSize.height});
  titleLayerView->setClipsToBounds(true);
  titleLayerView->setAutoresizingMask(kFlexibleLeftMargin | kFlexibleWidth | kFlexibleRightMargin);
  root->addSubview(titleLayerView);
  titleLayerViewBkg = ImageView::create(titleLayerView->bounds(), Image::named("title.png"));
  titleLayerViewBkg->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
  titleLayerView->addSubview(titleLayerViewBkg);

  // Centred in the layer: with the default size x is (320 - 175) / 2 = 72.5 and y is (44 - 24) / 2
  // = 10.
  titleLayerTitleLabel = Label::create({(titleLayerViewSize.width - 175) / 2,
                                        (titleLayerViewSize.height - 24) / 2, 175, 24});
  titleLayerTitleLabel->setFont(Font::system(20));
  titleLayerTitleLabel->setTextColor(Color::white());
  titleLayerTitleLabel->setTextAlignment(TextAlignment::kCenter);
  titleLayerTitleLabel->setBackgroundColor(Color::clear());
  titleLayerTitleLabel->setLineBreakMode(LineBreakMode::kTruncateMiddle);
  titleLayerView->addSubview(titleLayerTitleLabel);

  contentLayerView = std::make_shared<View>(
      Rect{0, titleLayerViewSize.height, contentLayerViewSize.width, contentLayerViewSize.height});
  contentLayerView->setBackgroundColor(Color::rgb255(243, 247, 249));
  contentLayerView->setOpaque(true);
  contentLayerView->setAutoresizesSubviews(true);
  contentLayerView->setAutoresizingMask(kFlexibleLeftMargin | kFlexibleWidth |
                                        kFlexibleRightMargin | kFlexibleHeight |
                                        kFlexibleBottomMargin);
  root->addSubview(contentLayerView);
  contentLayerViewBkg = ImageView::create(contentLayerView->bounds(), Image::named("bg.png"));
  contentLayerView->addSubview(contentLayerViewBkg);
}

void TwoLayerViewController::viewDidLoad() {
  if (titleLayerTitleLabel) titleLayerTitleLabel->setText(titleLayerTitleText);
}

void TwoLayerViewController::viewDidUnload() {
  // The indicator goes too, so that the next showActivity creates one centred in the newly loaded
  // view.
  if (mActivityIndicator) mActivityIndicator->stopAnimating();
  mActivityIndicator.reset();
  isLoading = false;
  titleLayerTitleLabel.reset();
  titleLayerViewBkg.reset();
  titleLayerView.reset();
  contentLayerViewBkg.reset();
  contentLayerView.reset();
}

void TwoLayerViewController::setTitleLayerTitle(const std::string& text) {
  if (titleLayerTitleLabel) titleLayerTitleLabel->setText(text);
  titleLayerTitleText = text;
}

void TwoLayerViewController::showActivity() {
  if (!mActivityIndicator) {
    mActivityIndicator = ActivityIndicatorView::create(ActivityIndicatorView::Style::kGray);
    // The position is worked out only on creation. In a 320 x 460 view, an indicator of 20 x 20
    // would be placed at x 150, y 220.
    Rect b = view().bounds();
    Rect f = mActivityIndicator->frame();
    mActivityIndicator->setFrame(
        {b.x + (b.width - f.width) / 2, b.y + (b.height - f.height) / 2, f.width, f.height});
  }
  // Calls are not counted: after several showActivity calls, a single hideActivity ends the
  // waiting state.
  isLoading = true;
  view().addSubview(mActivityIndicator);
  mActivityIndicator->startAnimating();
}

void TwoLayerViewController::hideActivity() {
  if (!mActivityIndicator || !mActivityIndicator->isAnimating()) return;
  mActivityIndicator->stopAnimating();
  mActivityIndicator->removeFromSuperview();
  mActivityIndicator.reset();
  isLoading = false;
}

std::shared_ptr<Button> TwoLayerViewController::addBackButton(double y) {
  // The navigation controller is looked up at the tap, and the action pops whatever screen is then
  // on top; it holds no reference to this one.
  return addTitleLayerBackButton(*this, y, [] {
    if (auto* nav = WTUIManager::mainNavigationController()) nav->popViewController(true);
  });
}

}  // namespace tw
