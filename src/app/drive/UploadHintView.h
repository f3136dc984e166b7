// The hint laid over the screen after each camera shot (the shot goes up in the background),
// until the person ticks "不再提示" for the signed-in account.
#pragma once

#include <memory>
#include <string>

#include "ui/Button.h"
#include "ui/ImageView.h"
#include "ui/View.h"

namespace tw {

class UploadHintView : public ui::View {
 public:
  static constexpr double kSlideDelaySeconds = 0.5;
  static constexpr double kSlideSeconds = 0.2;

  UploadHintView();
  const char* className() const override { return "UploadHintView"; }

  // "k_<user id>_upload_should_hint": show the hint after a shot; absent counts as yes.
  static std::string hintKey(const std::string& userId);

  // Shows the hint when the key says so for the signed-in account (an absent key is stored as
  // yes first).
  void judgeWhetherToShowDlg();
  // Lays the hint over the top screen of the navigation stack; the picture slides down.
  void showDlg();
  void onNeverHintAgain();
  // Stores the box's answer and takes the hint away.
  void cancel();

  ui::ImageView* hintImageView() const { return mHintImgView.get(); }
  ui::Button* noHintButton() const { return mBtnNoHint.get(); }
  ui::Button* closeButton() const { return closeBtn_.get(); }

 private:
  std::shared_ptr<ui::ImageView> mHintImgView;
  std::shared_ptr<ui::Button> mBtnNoHint;
  std::shared_ptr<ui::Button> closeBtn_;
};

}  // namespace tw
