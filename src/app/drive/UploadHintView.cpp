/*
 * Builds a dimmed overlay with a hint picture, a tick box and a close button, and remembers per
 * account whether to show it again. judgeWhetherToShowDlg reads the stored flag and calls showDlg,
 * which attaches the view to the top screen and slides the picture in. Tapping the box only flips
 * it; cancel turns its state into the flag, so the answer is kept only when the hint is closed.
 */
#include "app/drive/UploadHintView.h"

#include "app/shell/BPSystem.h"
#include "app/shell/WTUIManager.h"
#include "rt/UserDefaults.h"
#include "ui/Animation.h"
#include "ui/Image.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"

namespace tw {

using namespace ui;

UploadHintView::UploadHintView() : View(Rect{0, 0, 320, 460}) {
  auto shade = std::make_shared<View>(Rect{0, 0, 320, 460});
  shade->setBackgroundColor(Color::gray());
  shade->setAlpha(0.5);
  addSubview(shade);

  mHintImgView = ImageView::create({0, 0, 320, 222}, Image::named("backup_tip.png"));
  mHintImgView->setUserInteractionEnabled(true);
  // Clipping hides the box, the label and the close button while showDlg starts the picture at
  // height 0.
  mHintImgView->setClipsToBounds(true);
  addSubview(mHintImgView);

  mBtnNoHint = Button::create({7.5, 181.5, 22, 22});
  mBtnNoHint->setBackgroundImage(Image::named("backup_choose_bg.png"), kStateNormal);
  mBtnNoHint->setBackgroundImage(Image::named("backup_choose.png"), kStateSelected);
  mBtnNoHint->addAction(ControlEvent::kTouchUpInside, [this] { onNeverHintAgain(); });
  mHintImgView->addSubview(mBtnNoHint);

  auto label = Label::create({30, 181.5, 100, 22}, "不再提示");
  label->setTextColor(Color::white());
  label->setFont(Font::system(14));
  label->setBackgroundColor(Color::clear());
  mHintImgView->addSubview(label);

  closeBtn_ = Button::create({284.5, 174, 37, 35.5});
  closeBtn_->setImage(Image::named("backup_hide_normal.png"), kStateNormal);
  closeBtn_->setImage(Image::named("backup_hide.png"), kStateHighlighted);
  closeBtn_->addAction(ControlEvent::kTouchUpInside, [this] { cancel(); });
  mHintImgView->addSubview(closeBtn_);
}

std::string UploadHintView::hintKey(const std::string& userId) {
  return "k_" + userId + "_upload_should_hint";
}

void UploadHintView::judgeWhetherToShowDlg() {
  auto& defaults = BPSystem::userDefaults();
  std::string key = hintKey(BPSystem::getUserId().value_or(""));
  if (!defaults.objectForKey(key)) {
    defaults.setObject(key, true);
    defaults.synchronize();
  }
  if (defaults.boolForKey(key)) showDlg();
}

// Does nothing without a navigation controller or a top screen. The view must already be held by a
// shared_ptr, since shared_from_this hands it to the screen.
void UploadHintView::showDlg() {
  auto* nav = WTUIManager::mainNavigationController();
  ViewController* top = nav ? nav->topViewController() : nullptr;
  if (!top) return;
  top->view().addSubview(shared_from_this());
  mHintImgView->setFrame({0, -222, 320, 0});
  AnimationOptions options;
  options.delay = kSlideDelaySeconds;
  animate(
      kSlideSeconds,
      [this] {
        mHintImgView->setFrame({0, 0, 320, 222});
      },
      {}, options);
}

void UploadHintView::onNeverHintAgain() { mBtnNoHint->setSelected(!mBtnNoHint->isSelected()); }

void UploadHintView::cancel() {
  auto& defaults = BPSystem::userDefaults();
  // The flag means "show", so it is the box negated: ticked stores false, and
  // judgeWhetherToShowDlg then stays silent for this account.
  defaults.setObject(hintKey(BPSystem::getUserId().value_or("")), !mBtnNoHint->isSelected());
  defaults.synchronize();
  auto keep = shared_from_this();  // the close button's action is still running
  removeFromSuperview();
}

}  // namespace tw
