// One file of a peer transfer in the session screen's table: its kind icon or thumbnail, its
// name, a status line, the small progress bar, a retry button for failed sends, and in edit
// mode a select mark uncovered by sliding the row to the right.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/transfer/TranserFile.h"
#include "app/transfer/TranserProgressView.h"
#include "ui/Button.h"
#include "ui/Color.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/TableViewCell.h"

namespace tw {

class TpFile;
class TransferDevInteractionViewController;
class TransferInteractionCell;

class TransferInteractionCellDelegate {
 public:
  virtual ~TransferInteractionCellDelegate() = default;
  // Asked before a row's select mark flips; false keeps it as it is.
  virtual bool transferInteractionCellWillChangeSelectionStatus(TransferInteractionCell& cell,
                                                                bool selected) = 0;
};

class TransferInteractionCell : public ui::TableViewCell {
 public:
  static constexpr double kHeight = 58;
  static constexpr double kEditShift = 60;
  static constexpr double kEditSlideSeconds = 0.25;
  static inline const ui::Color kFailedColor = ui::Color::rgb255(126, 3, 3);
  static inline const ui::Color kNormalColor = ui::Color::rgb255(107, 143, 201);

  // What a row shows for a file as it is now.
  struct Display {
    std::string status;
    ui::Color color = kNormalColor;
    bool showBar = false;
    float fraction = 0;  // of the bar, when shown
    bool showRetry = false;
    bool resetsProgress = false;  // the file awaits the peer's answer: its progress goes to 0
  };
  struct FileState {
    uint32_t status = 0;
    uint32_t taskType = 0;
    int32_t errorCode = 0;
    uint64_t size = 0;
    uint64_t progress = 0;
  };
  static Display displayFor(const FileState& state);
  static FileState stateOf(const TpFile& file);
  // The failure's reason as the status line appends it ("" for none).
  static std::string errorSuffix(int32_t errorCode);
  // The picture of the file's kind: "icon_music.png", "icon_vod.png", "icon_img.png" or
  // "icon_doc.png".
  static std::string kindIconName(const std::string& name);

  explicit TransferInteractionCell(std::string reuseIdentifier);
  static std::shared_ptr<TransferInteractionCell> create(std::string reuseIdentifier) {
    return std::make_shared<TransferInteractionCell>(std::move(reuseIdentifier));
  }
  const char* className() const override { return "TransferInteractionCell"; }

  const std::optional<TranserFile>& mFile() const { return mFile_; }
  void setMFile(std::optional<TranserFile> file) { mFile_ = std::move(file); }
  // Shows the file as it is now; nothing without a row model.
  void refresh();

  void enterEditingWithAnimation(bool animated);
  void exitEditingWithAnimation(bool animated);
  bool isInEdit() const { return isInEdit_; }
  // The select mark only; nobody is told.
  void setIsSelected(bool selected);
  bool getIsSelected() const;

  void setDelegate(std::weak_ptr<TransferInteractionCellDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  void setInteractionView(std::weak_ptr<TransferDevInteractionViewController> view) {
    interactionView_ = std::move(view);
  }

  // The select mark's action: flips it unless the delegate says no.
  void selectAction();
  // Sends the failed file again and drops the failed entry, so the list keeps one entry for
  // the file. Nothing for a row whose file belongs to no task.
  void retryAction();

  ui::View& slidingPanel() const { return *panel_; }
  ui::Label& nameLabel() const { return *mNameLabel; }
  ui::Label& statusLabel() const { return *mStatusLabe; }
  TranserProgressView& progressView() const { return *progressView_; }
  ui::ImageView& iconImageView() const { return *iconImageView_; }
  ui::Button& selectButton() const { return *selectBtn; }
  ui::Button* retryButton() const { return retryBtn.get(); }

 private:
  void addRetryBtn();
  void removeRetryBtn();
  void showIcon(const TpFile& file);

  std::optional<TranserFile> mFile_;
  std::shared_ptr<ui::View> panel_;
  std::shared_ptr<ui::Button> selectBtn;
  std::shared_ptr<ui::Label> mNameLabel;
  std::shared_ptr<ui::Label> mStatusLabe;
  std::shared_ptr<TranserProgressView> progressView_;
  std::shared_ptr<ui::ImageView> iconImageView_;
  std::shared_ptr<ui::ImageView> divider_;
  std::shared_ptr<ui::Button> retryBtn;
  bool isInEdit_ = false;
  bool barHidden_ = false;  // what refresh decided, apart from the retry button
  // The thumbnail shown, so a refresh does not read it again.
  std::string thumbShown_;
  std::weak_ptr<TransferInteractionCellDelegate> delegate_;
  std::weak_ptr<TransferDevInteractionViewController> interactionView_;
};

}  // namespace tw
