/*
 * Draws one row of the session screen from its TpFile and handles the row's retry and select
 * buttons. On refresh() the file's state is copied, displayFor turns the copy into text, colour,
 * fraction and flags without touching a view, and the result is then applied to the views. The bar
 * and the retry button share one place, so barHidden_ keeps what the state wants for the bar while
 * the button covers it. Selection is kept in the row's TranserFile, and refresh() copies it to the
 * button.
 */
#include "app/transfer/TransferInteractionCell.h"

#include "app/transfer/TransferDevInteractionViewController.h"
#include "peer/store/TWTools.h"
#include "peer/store/TpFileManager.h"
#include "peer/task/TpFile.h"
#include "peer/task/TpTaskInfo.h"
#include "peer/task/TpTaskManager.h"
#include "rt/Utf8.h"
#include "ui/Animation.h"
#include "ui/Image.h"

namespace tw {

using namespace ui;

namespace {

const Rect kIconFrame{20.75, 13, 18.5, 20};
const Rect kThumbFrame{2, 1, 58, 55};

std::string sizeText(uint64_t bytes) { return TWTools::formattedFileSize(bytes).value_or(""); }

}  // namespace

// A code other than zero and the three named ones reads as a broken connection, so a new error
// code needs its own case to be told apart.
std::string TransferInteractionCell::errorSuffix(int32_t errorCode) {
  switch (errorCode) {
    case 0:
      return "";
    case TpFileErrorRejected:
      return "(拒绝接收)";
    case TpFileErrorTimeout:
      return "(连接超时)";
    case TpFileErrorWriteFailed:
      return "(写文件失败)";
    default:
      return "(连接中断)";
  }
}

TransferInteractionCell::FileState TransferInteractionCell::stateOf(const TpFile& file) {
  return {file.mStatus(), file.mTaskType(), file.mErrorCode(), file.mSize(), file.mProgress()};
}

// Works on the copied state alone. With 512 of 2048 bytes transferring, the text gives both sizes,
// the fraction is 0.25 and the bar shows; once done, the text is the full size and the bar is
// hidden. The colour is set for failures only, otherwise Display's default stands.
TransferInteractionCell::Display TransferInteractionCell::displayFor(const FileState& s) {
  Display d;
  if (s.status == TpFileStatusFailed) {
    switch (s.taskType) {
      case TpTaskTypeSend:
        d.status = "发送失败";
        d.showRetry = true;
        break;
      case TpTaskTypeReceive:
        d.status = "接收失败";
        break;
      case TpTaskTypeShare:
        d.status = "分享失败";
        break;
      case TpTaskTypeDownload:
        d.status = "下载失败";
        break;
      default:
        break;
    }
    d.status += errorSuffix(s.errorCode);
    d.color = kFailedColor;
  } else {
    d.status = sizeText(s.size);
    d.showBar = s.status != TpFileStatusDone;
    uint64_t progress = s.progress;
    // Zeroing the local progress empties only this drawing of the bar; resetsProgress has
    // refresh() zero the file's own count as well.
    if (s.status == TpFileStatusAwaitingReply) {
      d.status = "等待接收";
      d.resetsProgress = true;
      progress = 0;
    } else if (s.status == TpFileStatusTransferring || s.status == TpFileStatusWaiting) {
      d.status = sizeText(s.progress) + "/" + sizeText(s.size);
    }
    // A file of no bytes has no fraction done: its bar stays empty until it is done.
    d.fraction = s.size == 0 ? 0.0f : static_cast<float>(progress) / static_cast<float>(s.size);
  }
  // Comes after both branches so that it overrides them: an unfinished download still shows its
  // sizes as text, but no bar.
  if (s.taskType == TpTaskTypeShare || s.taskType == TpTaskTypeDownload) {
    d.showBar = false;
    d.showRetry = false;
  }
  return d;
}

std::string TransferInteractionCell::kindIconName(const std::string& name) {
  if (TWTools::isAudioFile(name)) return "icon_music.png";
  if (TWTools::isVedioFile(name)) return "icon_vod.png";
  if (TWTools::isImageFile(name)) return "icon_img.png";
  return "icon_doc.png";
}

TransferInteractionCell::TransferInteractionCell(std::string reuseIdentifier)
    : TableViewCell(std::move(reuseIdentifier)) {
  setBackgroundColor(Color::rgb255(243, 247, 250));
  contentView().setBackgroundColor(Color::clear());

  // Carries the icon, name, status, bar and retry button, so edit mode can move them all by
  // shifting one frame.
  panel_ = std::make_shared<View>(Rect{0, 0, 320, kHeight});
  panel_->setBackgroundColor(Color::clear());
  contentView().addSubview(panel_);

  iconImageView_ = ImageView::create(kIconFrame);
  panel_->addSubview(iconImageView_);

  mNameLabel = Label::create({60, 0, 175, 32});
  mNameLabel->setBackgroundColor(Color::clear());
  mNameLabel->setFont(Font::system(22));
  mNameLabel->setTextColor(Color::rgb255(57, 79, 120));
  mNameLabel->setLineBreakMode(LineBreakMode::kTruncateMiddle);
  panel_->addSubview(mNameLabel);

  mStatusLabe = Label::create({60, 32, 175, 26});
  mStatusLabe->setBackgroundColor(Color::clear());
  mStatusLabe->setFont(Font::system(16));
  mStatusLabe->setTextColor(Color::rgb255(111, 143, 202));
  panel_->addSubview(mStatusLabe);

  // Beside the name, centred in the row's first 44 points.
  progressView_ = TranserProgressView::create({240, 18, 65, 8});
  panel_->addSubview(progressView_);

  // Starts transparent and wholly left of the row: its right edge is at -42.75 + 25.5 = -17.25. It
  // sits outside panel_, so the edit slides must move it separately.
  selectBtn = Button::create({-42.75, 16.25, 25.5, 25.5});
  selectBtn->setImage(Image::named("edit_select_n.png"), kStateNormal);
  selectBtn->setImage(Image::named("edit_select.png"), kStateSelected);
  selectBtn->setAlpha(0);
  selectBtn->addAction(ControlEvent::kTouchUpInside, [this] { selectAction(); });
  contentView().addSubview(selectBtn);

  divider_ = ImageView::create({6, 56, 303, 2}, Image::named("tr_middle_split.png"));
  contentView().addSubview(divider_);
}

void TransferInteractionCell::refresh() {
  if (!mFile_ || !mFile_->file) return;
  TpFile& file = *mFile_->file;
  const std::string name = file.mName();
  std::string shown = TpFile::getNameFromFullPath(name);
  if (!shown.empty() && shown.front() == '/') shown.erase(0, 1);
  mNameLabel->setText(rt::shownName(shown));

  const Display d = displayFor(stateOf(file));
  // Drawing changes the model here: a file awaiting its reply loses any progress it had.
  if (d.resetsProgress) file.setMProgress(0);
  mStatusLabe->setText(d.status);
  mStatusLabe->setTextColor(d.color);
  progressView_->setProgress(d.fraction);
  // Must be set before the retry calls below, because removeRetryBtn() reads it to show or hide
  // the bar.
  barHidden_ = !d.showBar;
  if (d.showRetry) {
    addRetryBtn();
  } else {
    removeRetryBtn();
  }
  showIcon(file);
  setIsSelected(mFile_->isSelected);
}

void TransferInteractionCell::showIcon(const TpFile& file) {
  const std::string name = file.mName();
  if (TWTools::isImageFile(name)) {
    auto thumb = TpFileManager::manager()->getThumbPathForFullPath(file.mFullLocalPath());
    // This thumbnail is already on screen, so the periodic refresh doesn't load it again. A
    // picture rewritten under the same path is therefore not picked up.
    if (thumb && *thumb == thumbShown_) return;
    if (thumb && TpFileManager::isFileExist(*thumb)) {
      if (auto picture = Image::fromFile(*thumb)) {
        iconImageView_->setImage(picture);
        iconImageView_->setFrame(kThumbFrame);
        thumbShown_ = *thumb;
        return;
      }
    }
  }
  // Forgetting the path lets a thumbnail that appears later be loaded at the next refresh.
  thumbShown_.clear();
  iconImageView_->setImage(Image::named(kindIconName(name)));
  iconImageView_->setFrame(kIconFrame);
}

void TransferInteractionCell::addRetryBtn() {
  progressView_->setHidden(true);
  if (retryBtn) return;
  // With a height of 0 the button would land at y = -19.75; the fallback centres it before the
  // cell has a frame.
  const double height = frame().height > 0 ? frame().height : kHeight;
  retryBtn = Button::create({progressView_->frame().x + 20, (height - 39.5) / 2, 39.5, 40});
  retryBtn->setImage(Image::named("retry.png"), kStateNormal);
  retryBtn->setImage(Image::named("retry_hover.png"), kStateHighlighted);
  retryBtn->addAction(ControlEvent::kTouchUpInside, [this] { retryAction(); });
  panel_->addSubview(retryBtn);
}

void TransferInteractionCell::removeRetryBtn() {
  if (retryBtn) {
    retryBtn->removeFromSuperview();
    retryBtn.reset();
  }
  // Runs even when there was no retry button, which is how an ordinary refresh applies barHidden_
  // to the bar.
  progressView_->setHidden(barHidden_);
}

void TransferInteractionCell::retryAction() {
  if (!mFile_ || !mFile_->file) return;
  // An own shared copy keeps the file alive up to removeFile() below, whatever the send does to
  // the screen's rows.
  std::shared_ptr<TpFile> file = mFile_->file;
  std::shared_ptr<TpTaskInfo> task = file->mTask();
  auto screen = interactionView_.lock();
  if (!task || !screen) return;
  auto pressed = retryBtn;  // the button whose action this is outlives its removal
  removeRetryBtn();
  // A file that cannot be sent any more (gone from the disk) keeps its failed row.
  if (!screen->sendFileWithPaths({file->mFullLocalPath()})) {
    refresh();
    return;
  }
  // The new send is a new entry of the task; the failed one goes.
  if (auto current = screen->taskManager().getTaskInfoWithDevice(task->mDevice())) {
    current->removeFile(file);
  }
}

void TransferInteractionCell::selectAction() {
  const bool selected = !selectBtn->isSelected();
  if (auto delegate = delegate_.lock()) {
    // The delegate is asked before anything changes; its refusal leaves both the button and the
    // record as they were.
    if (!delegate->transferInteractionCellWillChangeSelectionStatus(*this, selected)) return;
  }
  selectBtn->setSelected(selected);
  // Without this the next refresh() would put the button back to the old value.
  if (mFile_) mFile_->isSelected = selected;
}

// Changes the button only: the record is not written and the delegate is not asked.
void TransferInteractionCell::setIsSelected(bool selected) { selectBtn->setSelected(selected); }

bool TransferInteractionCell::getIsSelected() const { return selectBtn->isSelected(); }

void TransferInteractionCell::enterEditingWithAnimation(bool animated) {
  // The slide is relative to the current frames, so a second entry without this check would shift
  // the row twice.
  if (isInEdit_) return;
  isInEdit_ = true;
  auto slide = [this] {
    Rect p = panel_->frame();
    p.x += kEditShift;
    panel_->setFrame(p);
    Rect s = selectBtn->frame();
    s.x += kEditShift;
    selectBtn->setFrame(s);
    selectBtn->setAlpha(1);
  };
  if (animated) {
    animate(kEditSlideSeconds, slide);
  } else {
    slide();
  }
}

void TransferInteractionCell::exitEditingWithAnimation(bool animated) {
  if (!isInEdit_) return;
  isInEdit_ = false;
  auto slide = [this] {
    Rect p = panel_->frame();
    p.x -= kEditShift;
    panel_->setFrame(p);
    Rect s = selectBtn->frame();
    s.x -= kEditShift;
    selectBtn->setFrame(s);
    selectBtn->setAlpha(0);
  };
  if (animated) {
    // The completion may run after the cell is gone, so it checks the weak pointer before using
    // this. The mark is cleared only at the end of a finished slide, so it stays visible while the
    // button fades.
    std::weak_ptr<View> weak = weak_from_this();
    animate(kEditSlideSeconds, slide, [weak, this](bool finished) {
      if (finished && weak.lock()) selectBtn->setSelected(false);
    });
  } else {
    slide();
    selectBtn->setSelected(false);
  }
}

}  // namespace tw
