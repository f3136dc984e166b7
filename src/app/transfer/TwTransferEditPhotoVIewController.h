// The card editor "编辑名片": the nick name other devices see (at most 12 UTF-16 units) and
// the current avatar, with "选择相片" leading to the avatar picker. Reached from the card on
// the transfer home, which hands in its nick-name label.
#pragma once

#include <memory>
#include <string>

#include "app/shell/TwoLayerViewController.h"
#include "app/transfer/OwnDeviceCard.h"
#include "ui/TextField.h"

namespace tw {

class TwTransferEditPhotoVIewController : public TwoLayerViewController,
                                          public ui::TextFieldDelegate {
 public:
  static constexpr int kAvatarTag = 671;

  TwTransferEditPhotoVIewController();
  explicit TwTransferEditPhotoVIewController(std::shared_ptr<const OwnDeviceCard> card);
  const char* className() const override { return "TwTransferEditPhotoVIewController"; }

  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewDidUnload() override;

  // The home card's nick-name label; it takes the new name on "完成".
  void setLable(std::shared_ptr<ui::Label> label) { lable = std::move(label); }
  const std::shared_ptr<ui::Label>& getLable() const { return lable; }
  ui::ImageView* getImgview() const { return imgview.get(); }
  ui::TextField* nameTextField() const { return mNameTextField.get(); }
  const std::shared_ptr<const OwnDeviceCard>& card() const { return card_; }

  void finishbtnPress();
  void connectbtnPress();

  // ui::TextFieldDelegate
  bool shouldChangeCharacters(ui::TextField& field, ui::TextRange range,
                              std::u16string_view replacement) override;
  bool shouldReturn(ui::TextField& field) override;
  void didBeginEditing(ui::TextField& field) override;
  void didEndEditing(ui::TextField& field) override;

  // Whether replacing `range` of `text` by `replacement` keeps the name within its limit: a
  // change that does not lengthen the text is always allowed.
  static bool nickNameChangeAllowed(std::u16string_view text, ui::TextRange range,
                                    std::u16string_view replacement);

 private:
  std::shared_ptr<const OwnDeviceCard> card_;
  std::shared_ptr<ui::Label> lable;
  std::shared_ptr<ui::ImageView> imgview;
  std::shared_ptr<ui::TextField> mNameTextField;
  bool nameTaken_ = false;  // the field took the home card's name
};

}  // namespace tw
