/*
 * Draws the pull-down header and turns the drag events passed to it into a reload request. A drag
 * start stamps the time, scrolling swaps the arrow and the hint picture, and letting go far enough
 * down calls the delegate. isLoading splits the behaviour: between startLoading and stopLoading no
 * new pull is taken, and scrolling only adjusts the top inset.
 */
#include "app/drive/RefreshView.h"

#include <cstdio>

#include "ui/Animation.h"
#include "ui/Font.h"
#include "ui/Image.h"

namespace tw {

using namespace ui;

namespace {
constexpr double kTurn = 3.14;
}

RefreshView::RefreshView(Rect frame) : View(frame) {
  setBackgroundColor(Color::clear());
  refreshIndicator = ActivityIndicatorView::create(ActivityIndicatorView::Style::kGray);
  refreshIndicator->setFrame({52, 12, 25, 25});
  refreshIndicator->setHidesWhenStopped(true);
  addSubview(refreshIndicator);

  refreshArrowImageView =
      ImageView::create({50, 8, 15, 34}, Image::named("pulldown_refresh_downarrow.png"));
  addSubview(refreshArrowImageView);

  refreshStatusImageView =
      ImageView::create({135, 8, 73, 13}, Image::named("pulldown_refresh_tips.png"));
  addSubview(refreshStatusImageView);

  refreshLastUpdatedTimeLabel = Label::create({80, 26, 184, 24});
  refreshLastUpdatedTimeLabel->setFont(Font::system(10));
  refreshLastUpdatedTimeLabel->setTextAlignment(TextAlignment::kCenter);
  refreshLastUpdatedTimeLabel->setTextColor(Color::rgb255(207, 207, 207));
  refreshLastUpdatedTimeLabel->setBackgroundColor(Color::clear());
  addSubview(refreshLastUpdatedTimeLabel);
}

// Adds itself through shared_from_this(), so a shared_ptr must already hold the header. The scroll
// view is kept as a plain pointer and has to outlive later startLoading and stopLoading calls.
void RefreshView::setupWithOwner(ScrollView* scroll, std::weak_ptr<RefreshViewDelegate> d) {
  owner = scroll;
  delegate = std::move(d);
  if (owner) owner->addSubview(shared_from_this());
}

// The time shown after a reload is that of the drag's start, not of the answer; a drag during a
// load leaves it alone.
void RefreshView::scrollViewWillBeginDragging(ScrollView&) {
  if (!isLoading) lastUpdateDate = localNow();
}

void RefreshView::scrollViewDidScroll(ScrollView& view) {
  const double y = view.contentOffset().y;
  if (isLoading) {
    EdgeInsets inset = view.contentInset();
    if (y > 0) {
      inset.top = 0;
      view.setContentInset(inset);
    } else if (y >= -kHeight) {
      // The inset follows the visible part of the header: at y = -30 it becomes 30, and once y is
      // above 0 it is dropped. Below -50 it stays as it was.
      inset.top = -y;
      view.setContentInset(inset);
    }
    return;
  }
  if (y >= 0) return;
  animate(0.2, [&] {
    if (y < -kHeight) {
      refreshStatusImageView->setImage(Image::named("pulldown_refresh_release.png"));
      refreshArrowImageView->setTransform(Transform::rotation(kTurn));
    } else {
      refreshStatusImageView->setImage(Image::named("pulldown_refresh_tips.png"));
      refreshArrowImageView->setTransform(Transform::identity());
    }
  });
}

void RefreshView::scrollViewDidEndDragging(ScrollView& view) {
  if (isLoading) return;
  EdgeInsets inset = view.contentInset();
  inset.top = 0;
  view.setContentInset(inset);
  // Strictly past the height: letting go at -50 does nothing, at -51 it asks for the reload.
  // isLoading changes only in startLoading.
  if (view.contentOffset().y < -kHeight) {
    if (auto d = delegate.lock()) d->refreshViewDidCallBack();
  }
}

void RefreshView::startLoading() {
  if (isLoading) return;
  isLoading = true;
  if (owner) owner->setContentOffset({0, -kHeight});
  refreshStatusImageView->setImage(Image::named("pulldown_refreshing.png"));
  refreshArrowImageView->setHidden(true);
  refreshIndicator->startAnimating();
}

void RefreshView::stopLoading() {
  isLoading = false;
  refreshArrowImageView->setTransform(Transform::identity());
  if (owner) {
    EdgeInsets inset = owner->contentInset();
    inset.top = 0;
    animate(0.3, [&] { owner->setContentInset(inset); });
    owner->setContentOffset({0, 0}, true);
  }
  std::string text;
  if (lastUpdateDate) {
    std::string date = describeDate(*lastUpdateDate);
    // The stamp was already shifted to local time by localNow, so the "+0000" that describeDate
    // writes would be untrue here.
    if (auto at = date.find("+0000"); at != std::string::npos) date.erase(at, 5);
    text = kTimeFormat;
    text.replace(text.find("%@"), 2, date);
  }
  refreshLastUpdatedTimeLabel->setText(text);
  refreshStatusImageView->setImage(Image::named("pulldown_refresh_tips.png"));
  refreshArrowImageView->setHidden(false);
  refreshIndicator->stopAnimating();
}

std::string RefreshView::describeDate(std::time_t seconds) {
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return text;
}

// With an offset of 8 hours, 02:00 GMT becomes a value that describeDate prints as 10:00. It
// serves for display only, not as a real time since 1970.
std::time_t RefreshView::localNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return now + local.tm_gmtoff;
}

}  // namespace tw
