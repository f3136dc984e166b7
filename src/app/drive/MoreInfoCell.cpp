/*
 * Builds the row and switches its text and spinner. The two are separate for a running load, which
 * takes both makeNormalUI and beginWait, while the no-more and failed states end the wait
 * themselves.
 */
#include "app/drive/MoreInfoCell.h"

#include "app/drive/NetBoxFileListTableViewCell.h"
#include "ui/Font.h"

namespace tw {

using namespace ui;

MoreInfoCell::MoreInfoCell() : TableViewCell(kIdentifier) {
  setSelectionStyle(SelectionStyle::kNone);
  setBackgroundColor(Color::clear());
  View& content = contentView();
  NetBoxFileListTableViewCell::addRowBackground(content, 50);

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
  // Comes last because it writes to the label created above.
  makeNormalUI();
}

void MoreInfoCell::makeNormalUI() { mLabel->setText(kLoadingText); }

void MoreInfoCell::makeNomoreUI() {
  endWait();
  mLabel->setText(kNoMoreText);
}

void MoreInfoCell::makeFailedUI(const std::string& text) {
  endWait();
  mLabel->setText(text);
}

// Leaves the text alone, so a retry after a failed page needs makeNormalUI too or the old failure
// text stays.
void MoreInfoCell::beginWait() {
  isWaiting_ = true;
  mActivityIndicatorView->startAnimating();
}

void MoreInfoCell::endWait() {
  isWaiting_ = false;
  mActivityIndicatorView->stopAnimating();
}

}  // namespace tw
