/*
 * Builds the form for the nick name and avatar, and carries the results back to the transfer home.
 * The name field is filled once from the home card's label, limited while typing, and written to
 * the label and card_ on confirmation. The avatar is not edited here: the picker is pushed on top,
 * and the framer later sets the new picture straight into imgview. Confirmation then copies that
 * picture to the home card and pops back to it.
 */
#include "app/transfer/TwTransferEditPhotoVIewController.h"

#include "app/shell/TitleLayerButton.h"
#include "app/shell/WTUIManager.h"
#include "app/transfer/DeviceTransferPageViewController.h"
#include "app/transfer/LocalPhotoListSelectedViewController.h"
#include "platform/Keyboard.h"
#include "ui/Animation.h"
#include "ui/Image.h"
#include "ui/NavigationController.h"
#include "ui/Utf16.h"

namespace tw {

using namespace ui;

TwTransferEditPhotoVIewController::TwTransferEditPhotoVIewController()
    : TwTransferEditPhotoVIewController(std::make_shared<OwnDeviceCard>()) {}

TwTransferEditPhotoVIewController::TwTransferEditPhotoVIewController(
    std::shared_ptr<const OwnDeviceCard> card)
    : card_(std::move(card)) {}

void TwTransferEditPhotoVIewController::loadView() {
  TwoLayerViewController::loadView();
  setTitleLayerTitle("编辑名片");
  addBackButton();
  addTitleLayerRightButton(*this, titleLayerButtonY(*this), "完成", [this] { finishbtnPress(); });

  auto hint = Label::create({0, 5, 320, 40}, "填写信息让用户更方便找到你");
  hint->setTextColor(Color::rgb(0.22, 0.309, 0.47));
  hint->setFont(Font::system(16));
  hint->setTextAlignment(TextAlignment::kCenter);
  hint->setBackgroundColor(Color::clear());
  contentLayerView->addSubview(hint);

  ImagePtr avatar = card_->avatarImage();
  imgview =
      ImageView::create({75, 45, 175, 175}, avatar ? avatar : Image::named("tr_photo_edit_bg"));
  imgview->setTag(kAvatarTag);
  contentLayerView->addSubview(imgview);
  // Added after the avatar with the same frame, so it is drawn over the picture, including one set
  // later.
  contentLayerView->addSubview(
      ImageView::create({75, 45, 175, 175}, Image::named("tr_photo_edit_merge")));

  auto photo = Button::create({85, 225, 150, 40});
  photo->setImage(Image::named("tr_photo_edit_sel"), kStateNormal);
  photo->setImage(Image::named("tr_photo_edit_seldown"), kStateSelected);
  auto caption = Label::create({0, 0, 150, 40}, "选择相片");
  caption->setTextColor(Color::white());
  caption->setFont(Font::system(16));
  caption->setTextAlignment(TextAlignment::kCenter);
  caption->setBackgroundColor(Color::clear());
  photo->addSubview(caption);
  photo->addAction(ControlEvent::kTouchUpInside, [this] { connectbtnPress(); });
  contentLayerView->addSubview(photo);

  contentLayerView->addSubview(
      ImageView::create({15, 280, 275, 45}, Image::named("tr_photo_edit_username")));
  auto name = Label::create({15, 280, 100, 45}, " 昵称:");
  name->setFont(Font::system(20));
  name->setTextColor(Color::darkGray());
  name->setBackgroundColor(Color::clear());
  contentLayerView->addSubview(name);

  mNameTextField = TextField::create({115, 280, 160, 45});
  mNameTextField->setBackgroundColor(Color::clear());
  mNameTextField->setPlaceholder("");
  mNameTextField->setText("");
  mNameTextField->setReturnKeyType(TextField::ReturnKey::kDone);
  contentLayerView->addSubview(mNameTextField);
}

void TwTransferEditPhotoVIewController::viewDidLoad() {
  TwoLayerViewController::viewDidLoad();
  // The field is created in loadView, so it has to exist by now; without this delegate neither the
  // length limit nor the keyboard shift would take effect.
  mNameTextField->setDelegate(weakAs<TextFieldDelegate>(this));
}

void TwTransferEditPhotoVIewController::viewDidAppear(bool animated) {
  TwoLayerViewController::viewDidAppear(animated);
  // Only when the editor opens: coming back from the avatar picker keeps what was typed.
  if (nameTaken_) return;
  nameTaken_ = true;
  // The label's text is cut to the nick name limit before it enters the field. Without a label the
  // field starts empty, and confirming it that way changes no name.
  mNameTextField->setText(lable ? OwnDeviceCard::cutNickName(lable->text()) : "");
}

void TwTransferEditPhotoVIewController::viewDidUnload() {
  TwoLayerViewController::viewDidUnload();
  // The field and its text go with the view, so a rebuilt field has to be filled from the label
  // again.
  nameTaken_ = false;
  imgview.reset();
  mNameTextField.reset();
}

// With the limit of 12, adding one unit to a 12-unit text gives 13 and is refused, while replacing
// 3 units of a 15-unit text by 2 gives 14 and passes because the text shrinks. An overlong name
// can therefore still be shortened step by step.
bool TwTransferEditPhotoVIewController::nickNameChangeAllowed(std::u16string_view text,
                                                              TextRange range,
                                                              std::u16string_view replacement) {
  const size_t location = std::min(range.location, text.size());
  // The range is clamped so the unsigned subtractions cannot wrap. For 10 units and a range of 5
  // at location 8, only 2 are removed; 4 new ones then make 12, which is allowed.
  const size_t removed = std::min(range.length, text.size() - location);
  const size_t after = text.size() - removed + replacement.size();
  return after <= text.size() || after <= OwnDeviceCard::kNickNameMaxUnits;
}

bool TwTransferEditPhotoVIewController::shouldChangeCharacters(TextField& field, TextRange range,
                                                               std::u16string_view replacement) {
  // Lengths are in UTF-16 units, so a character outside the basic plane, such as most emoji, uses
  // two of the twelve.
  return nickNameChangeAllowed(field.text16(), range, replacement);
}

// The return key stores a non-empty name at once, but the home card's label changes only in
// finishbtnPress.
bool TwTransferEditPhotoVIewController::shouldReturn(TextField& field) {
  if (field.length() > 0) card_->storeNickName(field.text());
  field.resignFirstResponder();
  return true;
}

void TwTransferEditPhotoVIewController::didBeginEditing(TextField&) {
  if (!contentLayerView) return;
  View* content = contentLayerView.get();
  // Clear of the on-screen keyboard, where there is one.
  double y = titleLayerViewSize.height - plat::keyboardHeight();
  animate(0.3, [content, y] {
    Rect f = content->frame();
    f.y = y;
    content->setFrame(f);
  });
}

void TwTransferEditPhotoVIewController::didEndEditing(TextField&) {
  if (!contentLayerView) return;
  Rect f = contentLayerView->frame();
  // An absolute position rather than the reverse of the earlier shift, so the content returns to
  // rest whatever the keyboard height was.
  f.y = titleLayerViewSize.height;
  contentLayerView->setFrame(f);
}

// An empty field, or one already dropped by viewDidUnload, keeps the old name in both the label
// and the card; the avatar and navigation steps still run.
void TwTransferEditPhotoVIewController::finishbtnPress() {
  const std::string name = mNameTextField ? mNameTextField->text() : "";
  if (!name.empty()) {
    if (lable) lable->setText(name);
    // Shown on the card, the name is also what peers get to see, now and after a restart.
    card_->storeNickName(name);
  }
  auto* nav = WTUIManager::mainNavigationController();
  if (!nav) return;
  for (const auto& screen : nav->viewControllers()) {
    if (auto* home = dynamic_cast<DeviceTransferPageViewController*>(screen.get())) {
      // The editor's placeholder is not the home card's: only a stored avatar goes there.
      if (home->imgview() && imgview && card_->hasAvatar()) {
        home->imgview()->setImage(imgview->image());
      }
      nav->popToViewController(*home, true);
      return;
    }
  }
  // Reached when no transfer home is on the stack: just this one screen is left, and no picture is
  // copied.
  nav->popViewController(true);
}

void TwTransferEditPhotoVIewController::connectbtnPress() {
  if (auto* nav = WTUIManager::mainNavigationController()) {
    nav->pushViewController(
        std::make_shared<LocalPhotoListSelectedViewController>(card_, nullptr, nullptr), true);
  }
}

}  // namespace tw
