#include "app/drive/MoreInfoCell.h"

#include "ui/Font.h"

namespace tw {

using namespace ui;

MoreInfoCell::MoreInfoCell() : TableViewCell(kIdentifier) {
  setSelectionStyle(SelectionStyle::kNone);
  setBackgroundColor(Color::clear());
  View& content = contentView();
  content.setBackgroundColor(Color::rgb255(243, 247, 249));
  auto dark = std::make_shared<View>(Rect{0, 48, 320, 1});
  dark->setBackgroundColor(Color::rgb255(222, 232, 237));
  content.addSubview(dark);
  auto light = std::make_shared<View>(Rect{0, 49, 320, 1});
  light->setBackgroundColor(Color::white());
  content.addSubview(light);

  mLabel = Label::create({0, 10, 320, 30});
  mLabel->setFont(Font::system(14));
  mLabel->setTextAlignment(TextAlignment::kCenter);
  mLabel->setBackgroundColor(Color::clear());
  mLabel->setAlpha(0.5);
  content.addSubview(mLabel);

  mActivityIndicatorView = ActivityIndicatorView::create(ActivityIndicatorView::Style::kGray);
  mActivityIndicatorView->setCenter({80, 25});
  mActivityIndicatorView->setHidesWhenStopped(true);
  content.addSubview(mActivityIndicatorView);
  makeNormalUI();
}

void MoreInfoCell::makeNormalUI() { mLabel->setText(kLoadingText); }

void MoreInfoCell::makeNomoreUI() {
  endWait();
  mLabel->setText(kNoMoreText);
}

void MoreInfoCell::beginWait() {
  isWaiting_ = true;
  mActivityIndicatorView->startAnimating();
}

void MoreInfoCell::endWait() {
  isWaiting_ = false;
  mActivityIndicatorView->stopAnimating();
}

}  // namespace tw
