/*
 * Shows one upload as a table row and follows its progress. bind registers the row as the item's
 * observer and starts the thumbnail search, while makeUIWithUploadInfo lays the row out for normal
 * or edit mode. Progress arrives in uploadProgressWithProgress, which has rowState work out texts
 * and bar and then applies them. A visible select button is the sign of edit mode, and progress is
 * ignored while it shows. Thumbnail retries run on the main loop and stop when the row is reused,
 * bound anew or destroyed.
 */
#include "app/drive/UploadListCell.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "common/tw_common.h"
#include "peer/store/TpFileManager.h"
#include "peer/task/TpFile.h"
#include "rt/Utf8.h"
#include "ui/Animation.h"
#include "ui/Image.h"
#include "ui/MainThread.h"

namespace tw {

using namespace ui;

namespace {

const Color kNameColor = Color::rgb255(57, 79, 120);
const Color kDetailColor = Color::rgb255(111, 143, 202);

// A size the formatter cannot express becomes empty text.
std::string sizeText(uint64_t bytes) {
  return tw_common::formatFileSizeToString(bytes).value_or("");
}

// "0%d" up to 9, "%2d" from 10.
std::string twoDigits(int64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, value <= 9 ? "0%lld" : "%2lld", static_cast<long long>(value));
  return text;
}

std::shared_ptr<Label> detailLabel(Rect frame, TextAlignment alignment) {
  auto label = Label::create(frame);
  label->setFont(Font::system(12));
  label->setTextColor(kDetailColor);
  label->setTextAlignment(alignment);
  label->setBackgroundColor(Color::clear());
  return label;
}

}  // namespace

// Divides the bytes left by the speed in bytes per second. At 50 percent of 200000 bytes and a
// speed of 1000, 100 seconds are left, shown as 01:40. A speed below 1 would make the division
// useless, so a fixed 00:10 stands in; a percentage above 100 counts as nothing left.
std::string UploadListCell::remainingTimeText(float percent, int32_t speed, uint64_t fileSize) {
  int64_t minutes = 0, seconds = 10;
  if (speed >= 1) {
    double left = (100.0 - percent) * static_cast<double>(fileSize) / (100.0 * speed);
    auto whole = static_cast<int64_t>(std::floor(std::max(left, 0.0))) % 3600;
    minutes = whole / 60;
    seconds = whole % 60;
  }
  return "剩余 " + twoDigits(minutes) + ":" + twoDigits(seconds);
}

// Works out what the row should show without touching any view. At 25 percent of 4000 bytes the
// sent part is 1000 and the bar 0.25. A finished item counts as fully sent whatever percentage
// came with it.
UploadListCell::RowState UploadListCell::rowState(float percent, int32_t speed, uint64_t fileSize,
                                                  int32_t status, int32_t failedReason) {
  RowState state;
  uint64_t sent = status == UploadStatusFinished
                      ? fileSize
                      : static_cast<uint64_t>(static_cast<double>(fileSize) * percent / 100.0);
  state.sizeText = sizeText(sent) + "/" + sizeText(fileSize);
  switch (status) {
    case UploadStatusPreparing:
    case UploadStatusWaiting:
      state.panel = RowState::Panel::kWaiting;
      state.panelText = kTextWaiting;
      break;
    case UploadStatusUploading:
      state.panel = RowState::Panel::kStatus;
      // A full percentage while still uploading means the body is sent but the item has not
      // finished. A negative speed means none is known, as when makeUIWithUploadInfo passes -1, so
      // no time is estimated.
      if (percent >= 100) {
        state.panelText = kTextAlmostDone;
      } else if (speed < 0) {
        state.panelText = kTextUploading;
      } else {
        state.panelText = remainingTimeText(percent, speed, fileSize);
      }
      break;
    case UploadStatusFailed:
      state.panel = RowState::Panel::kStatus;
      // Two failure reasons have their own texts; any other number gets the general one.
      state.panelText = failedReason == 507   ? kTextNoSpace
                        : failedReason == 509 ? kTextNoTraffic
                                              : kTextFailed;
      break;
    case UploadStatusFinished:
      state.panel = RowState::Panel::kStatus;
      state.panelText = kTextFinished;
      // Fills the bar even if the last reported percentage was lower.
      percent = 100;
      break;
    // A status not listed leaves the panel as it was constructed; size text and bar are still set.
    default:
      break;
  }
  state.bar = percent / 100.0;
  return state;
}

UploadListCell::UploadListCell(std::string reuseIdentifier,
                               std::weak_ptr<UploadListSelectDelegate> delegate)
    : TableViewCell(std::move(reuseIdentifier)), selectDelegate(std::move(delegate)) {
  setSelectionStyle(SelectionStyle::kNone);
  loadCellView();
}

// Stops the timer and withdraws the row from its item, so neither refers to a row that is gone.
UploadListCell::~UploadListCell() {
  stopThumbnailRetries();
  unbind();
}

void UploadListCell::loadCellView() {
  mSelectBtn = Button::create({17.25, 17.25, 25.5, 25.5});
  mSelectBtn->setBackgroundColor(Color::clear());
  mSelectBtn->setImage(Image::named("edit_select_n.png"), kStateNormal);
  mSelectBtn->setImage(Image::named("edit_select.png"), kStateSelected);
  mSelectBtn->addAction(ControlEvent::kTouchUpInside, [this] { selectChange(); });
  mSelectBtn->setHidden(true);
  contentView().addSubview(mSelectBtn);

  mNameView = std::make_shared<View>(Rect{0, 0, 200, 60});
  mNameView->setUserInteractionEnabled(false);
  mFileImage = ImageView::create({4, 4, 66, 50}, Image::named(kDefaultPicture));
  mFileImage->setContentMode(ContentMode::kCenter);
  mFileImage->setClipsToBounds(true);
  mNameView->addSubview(mFileImage);
  mFileNameLabel = Label::create({75, 5, 145, 25});
  mFileNameLabel->setFont(Font::system(14));
  mFileNameLabel->setTextColor(kNameColor);
  mFileNameLabel->setLineBreakMode(LineBreakMode::kTruncateMiddle);
  mFileNameLabel->setBackgroundColor(Color::clear());
  mNameView->addSubview(mFileNameLabel);
  mSizeLabel = detailLabel({75, 30, 145, 25}, TextAlignment::kLeft);
  mNameView->addSubview(mSizeLabel);
  contentView().addSubview(mNameView);

  // The waiting label and the status view cover the same area, so showing one goes with hiding the
  // other; edit mode hides both.
  mWaitView = detailLabel({220, 0, 100, 60}, TextAlignment::kCenter);
  contentView().addSubview(mWaitView);

  mStatusView = std::make_shared<View>(Rect{220, 0, 100, 60});
  mStatusView->setHidden(true);
  mStatusView->setUserInteractionEnabled(false);
  mProgressView = ProgressView::create({10, 15, 80, 10});
  mStatusView->addSubview(mProgressView);
  mTimeLabel = detailLabel({10, 30, 80, 20}, TextAlignment::kCenter);
  mStatusView->addSubview(mTimeLabel);
  contentView().addSubview(mStatusView);

  contentView().addSubview(ImageView::create({6, 58, 303, 2}, Image::named("tr_middle_split.png")));
}

void UploadListCell::unbind() {
  if (!mUploadInfo) return;
  // Only when the item still reports to this row: a row freed late must not cut off the row
  // that shows the item now.
  auto current = mUploadInfo->uploadListObserver.lock();
  // An expired observer is cleared as well; that is the case in the destructor, where the row can
  // no longer be locked.
  if (!current || current.get() == static_cast<UPloadProgressForUploadListDelegate*>(this)) {
    mUploadInfo->uploadListObserver.reset();
  }
}

// Ties the row to an item and starts the thumbnail search afresh, even for the same item. The row
// must already be owned by a shared pointer, so this cannot be done in the constructor.
void UploadListCell::bind(const std::shared_ptr<UploadInfo>& info, int row) {
  if (mUploadInfo != info) unbind();
  mUploadInfo = info;
  indexNum = row;
  if (info) {
    // This pointer shares the row's ownership but points at its delegate base. The item stores it
    // weakly, so item and row do not keep each other alive.
    info->uploadListObserver = std::shared_ptr<UPloadProgressForUploadListDelegate>(
        shared_from_this(), static_cast<UPloadProgressForUploadListDelegate*>(this));
  }
  // Resets the picture first, or a reused row would show the previous item's thumbnail until its
  // own is found.
  mFileImage->setImage(Image::named(kDefaultPicture));
  stopThumbnailRetries();
  thumbnailTriesLeft_ = kThumbnailTries;
  updateThumbnail();
}

// Only the retries stop here; the row stays tied to its old item until the next bind.
void UploadListCell::prepareForReuse() {
  TableViewCell::prepareForReuse();
  stopThumbnailRetries();
}

// Edit mode moves the name part right by kEditShift to make room for the select button and shows
// the plain size instead of progress. Normal mode undoes this and then fills in the item's current
// progress.
void UploadListCell::makeUIWithUploadInfo(const std::shared_ptr<UploadInfo>& info, bool editMode,
                                          bool selected, bool animated) {
  if (!info) return;
  mFileNameLabel->setText(
      rt::shownName(std::filesystem::path(info->mLocalPath).filename().string()));
  Rect nameFrame{editMode ? kEditShift : 0, 0, 200, 60};
  auto slide = [this, nameFrame] { mNameView->setFrame(nameFrame); };
  if (editMode) {
    mSelectBtn->setHidden(false);
    mSelectBtn->setSelected(selected);
    mStatusView->setHidden(true);
    mWaitView->setHidden(true);
    mSizeLabel->setText(sizeText(info->mFileSize));
  } else {
    mSizeLabel->setHidden(false);
    // Must happen before the progress call below, which returns at once while the select button is
    // visible.
    mSelectBtn->setHidden(true);
  }
  if (animated) {
    animate(kSlideSeconds, slide);
  } else {
    slide();
  }
  if (editMode) return;
  // Shown before the state is applied, because a state that leaves the panel unchanged would
  // otherwise keep it hidden after edit mode.
  mStatusView->setHidden(false);
  mWaitView->setHidden(true);
  uploadProgressWithProgress(info->mProgress, -1, info->mFileSize, info->mUploadStatus);
}

// Called both by the row itself and with progress from the item. The failure reason is not an
// argument; it is read from the bound item, or taken as 0 when there is none.
void UploadListCell::uploadProgressWithProgress(float percent, int32_t speed, uint64_t fileSize,
                                                int32_t status) {
  if (!mSelectBtn->isHidden()) return;
  RowState state =
      rowState(percent, speed, fileSize, status, mUploadInfo ? mUploadInfo->mfailedReason : 0);
  mSizeLabel->setText(state.sizeText);
  switch (state.panel) {
    case RowState::Panel::kWaiting:
      mStatusView->setHidden(true);
      mWaitView->setText(state.panelText);
      mWaitView->setHidden(false);
      break;
    case RowState::Panel::kStatus:
      mTimeLabel->setText(state.panelText);
      mStatusView->setHidden(false);
      mWaitView->setHidden(true);
      break;
    case RowState::Panel::kUnchanged:
      break;
  }
  mSizeLabel->setHidden(false);
  mProgressView->setProgress(state.bar);
}

void UploadListCell::stopThumbnailRetries() {
  if (thumbnailRetry_) thumbnailRetry_->cancel();
  thumbnailRetry_.reset();
}

// Called by bind and then by its own timer. It shows the thumbnail if the file exists and can be
// read; otherwise it asks for one and looks again later.
void UploadListCell::updateThumbnail() {
  // When the timer has called this, its handle is spent and is dropped before a new one may be
  // stored.
  thumbnailRetry_.reset();
  if (!mUploadInfo || mUploadInfo->mLocalPath.empty()) return;
  const std::string path = mUploadInfo->mLocalPath;
  auto thumb = TpFileManager::manager()->getThumbPathForFullPath(path);
  std::error_code ec;
  if (thumb && std::filesystem::is_regular_file(*thumb, ec)) {
    if (auto image = Image::fromFile(*thumb)) {
      mFileImage->setImage(image);
      return;
    }
  }
  // Only pictures get a thumbnail; a movie or a document keeps the default picture rather
  // than sending the thumbnail maker at it every second for ever.
  if (TpFileManager::categoryOfFile(path) != 2 || thumbnailTriesLeft_ <= 0) return;
  // Each request uses up one try. With one try left, the thumbnail is requested, the count drops
  // to 0, and the timer still looks once more for the file before giving up.
  --thumbnailTriesLeft_;
  ++thumbnailRequests_;
  TpFile::createThumbForFile(path);
  // The timer holds the row weakly, so a waiting retry does not keep a discarded row alive.
  std::weak_ptr<View> weak = weak_from_this();
  thumbnailRetry_ = mainLoop().after(
      kThumbnailRetrySeconds,
      [weak] {
        if (auto self = std::static_pointer_cast<UploadListCell>(weak.lock()))
          self->updateThumbnail();
      },
      this);
}

// The button is switched before the delegate is told, so the delegate finds the new selection when
// it looks at the row.
void UploadListCell::selectChange() {
  mSelectBtn->setSelected(!mSelectBtn->isSelected());
  if (auto d = selectDelegate.lock()) d->didSelectCell(*this);
}

}  // namespace tw
