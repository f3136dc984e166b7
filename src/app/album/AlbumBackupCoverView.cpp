/*
 * Dims the screen behind a black box with a spinner, a counter and a fixed text line. Each
 * currentFileIndex() report either rewrites the counter or, past the last file, takes the cover
 * down and tells the delegate.
 */
#include "app/album/AlbumBackupCoverView.h"

#include <string>

namespace tw {

using namespace ui;

namespace {

std::shared_ptr<Label> coverLabel(Rect frame, std::string text) {
  auto label = Label::create(frame, std::move(text));
  label->setBackgroundColor(Color::clear());
  label->setTextColor(Color::white());
  label->setFont(Font::system(14));
  label->setTextAlignment(TextAlignment::kCenter);
  return label;
}

}  // namespace

AlbumBackupCoverView::AlbumBackupCoverView(Rect frame) : View(frame) {
  setBackgroundColor(Color::white(1, 0.5));
  auto box = std::make_shared<View>(Rect{70, 170, 180, 100});
  box->setBackgroundColor(Color::black());
  box->setCornerRadius(8);
  addSubview(box);
  mLabel = coverLabel({0, 220, 320, 25}, "");
  addSubview(mLabel);
  addSubview(coverLabel({0, 240, 320, 25}, kPreparingText));
  mActivityIndicatorView = ActivityIndicatorView::create(ActivityIndicatorView::Style::kWhite);
  mActivityIndicatorView->setCenter({160, 205});
  addSubview(mActivityIndicatorView);
}

std::shared_ptr<AlbumBackupCoverView> AlbumBackupCoverView::create(Rect frame) {
  return std::make_shared<AlbumBackupCoverView>(frame);
}

void AlbumBackupCoverView::currentFileIndex(int32_t index, int32_t total) {
  // The index counts from 0: with a total of 3, index 2 shows "3/3" and index 3 ends the cover. A
  // total of 0 ends it at once. The sum is made in 64 bits so that the largest int32_t cannot
  // overflow.
  if (static_cast<int64_t>(index) + 1 > total) {
    mActivityIndicatorView->stopAnimating();
    // Kept alive through the call: leaving the screen may drop the last other owner.
    auto self = shared_from_this();
    removeFromSuperview();
    if (auto delegate = mDelegate.lock()) delegate->onWriteFileFinish();
    return;
  }
  mLabel->setText(std::to_string(index + 1) + "/" + std::to_string(total));
}

}  // namespace tw
