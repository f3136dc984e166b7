// One row of the upload list: the item's thumbnail, name and size, and either its waiting
// text or its progress bar with the remaining time or the outcome. The row is the item's list
// observer and redraws itself on every progress message of the queue; in edit mode it shows a
// selection box instead and slides its name aside.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/drive/UploadInfo.h"
#include "app/drive/UploadProgressDelegate.h"
#include "rt/RunLoop.h"
#include "ui/Button.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/ProgressView.h"
#include "ui/TableViewCell.h"

namespace tw {

class UploadListCell;

// Not owned by the cell.
class UploadListSelectDelegate {
 public:
  virtual ~UploadListSelectDelegate() = default;
  // The cell's box was flipped by the person.
  virtual void didSelectCell(UploadListCell& cell) = 0;
};

class UploadListCell : public ui::TableViewCell, public UPloadProgressForUploadListDelegate {
 public:
  static constexpr const char* kIdentifier = "UploadListCell_Identifier";
  static constexpr const char* kDefaultPicture = "upload_default_pic.png";
  static constexpr double kRowHeight = 60;
  static constexpr double kEditShift = 60;
  static constexpr double kSlideSeconds = 0.2;
  // The thumbnail is looked for again this often while its maker works, at most this often.
  static constexpr double kThumbnailRetrySeconds = 1.0;
  static constexpr int kThumbnailTries = 10;

  static constexpr const char* kTextWaiting = "准备上传";
  static constexpr const char* kTextUploading = "正在上传";
  static constexpr const char* kTextAlmostDone = "即将完成";
  static constexpr const char* kTextFinished = "上传成功";
  static constexpr const char* kTextFailed = "上传失败";
  static constexpr const char* kTextNoSpace = "空间不足";
  static constexpr const char* kTextNoTraffic = "流量不足";

  // What a progress message makes of the row, in normal mode.
  struct RowState {
    enum class Panel {
      kUnchanged,  // paused, deleted or unknown: only the size and the bar change
      kWaiting,    // the waiting text instead of the status view
      kStatus,     // the status view (bar and time label)
    };
    std::string sizeText;  // "sent/total"
    Panel panel = Panel::kUnchanged;
    std::string panelText;  // the waiting text or the time label's text
    double bar = 0;         // 0 to 1
  };
  // `percent` 0 to 100, `speed` as the queue reports it (bytes of its last step; below 0 before
  // the first step), `failedReason` the item's failure code.
  static RowState rowState(float percent, int32_t speed, uint64_t fileSize, int32_t status,
                           int32_t failedReason);
  // "剩余 mm:ss": the bytes left at that speed, the minutes taken modulo an hour; 0 minutes
  // 10 seconds for a speed below 1.
  static std::string remainingTimeText(float percent, int32_t speed, uint64_t fileSize);

  UploadListCell(std::string reuseIdentifier, std::weak_ptr<UploadListSelectDelegate> delegate);
  ~UploadListCell() override;
  const char* className() const override { return "UploadListCell"; }

  // Binds the row to `info` (the previous item forgets it), shows it and looks for its
  // thumbnail. `row` is the table row it shows now.
  void bind(const std::shared_ptr<UploadInfo>& info, int row);
  void makeUIWithUploadInfo(const std::shared_ptr<UploadInfo>& info, bool editMode, bool selected,
                            bool animated);
  void uploadProgressWithProgress(float percent, int32_t speed, uint64_t fileSize,
                                  int32_t status) override;
  void updateThumbnail();
  void selectChange();

  int indexNum = -1;
  const std::shared_ptr<UploadInfo>& uploadInfo() const { return mUploadInfo; }
  bool isBoxSelected() const { return mSelectBtn->isSelected(); }

  ui::Button* selectButton() const { return mSelectBtn.get(); }
  ui::View* nameView() const { return mNameView.get(); }
  ui::View* statusView() const { return mStatusView.get(); }
  ui::Label* fileNameLabel() const { return mFileNameLabel.get(); }
  ui::Label* sizeLabel() const { return mSizeLabel.get(); }
  ui::Label* timeLabel() const { return mTimeLabel.get(); }
  ui::Label* waitView() const { return mWaitView.get(); }
  ui::ImageView* fileImage() const { return mFileImage.get(); }
  ui::ProgressView* progressView() const { return mProgressView.get(); }
  // Thumbnail jobs this row asked for (tests: the retry chain is bounded).
  int thumbnailRequests() const { return thumbnailRequests_; }

  void prepareForReuse() override;

 private:
  void loadCellView();
  void unbind();
  void stopThumbnailRetries();

  std::shared_ptr<ui::View> mStatusView;
  std::shared_ptr<ui::View> mNameView;
  std::shared_ptr<ui::Label> mFileNameLabel, mSizeLabel, mTimeLabel;
  std::shared_ptr<ui::ImageView> mFileImage;
  std::shared_ptr<ui::Label> mWaitView;
  std::shared_ptr<ui::Button> mSelectBtn;
  std::shared_ptr<ui::ProgressView> mProgressView;
  std::shared_ptr<UploadInfo> mUploadInfo;
  std::weak_ptr<UploadListSelectDelegate> selectDelegate;

  std::shared_ptr<rt::Timer> thumbnailRetry_;
  int thumbnailTriesLeft_ = 0;
  int thumbnailRequests_ = 0;
};

}  // namespace tw
