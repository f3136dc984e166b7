// The upload list ("上传列表"), a tab of the drive shell: every item of the upload queue as a
// row with its thumbnail, size, state and progress; in edit mode the person selects rows to
// delete them from the queue or to send their files to a nearby device.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/drive/UploadInfo.h"
#include "app/drive/UploadListCell.h"
#include "app/shell/TwoLayerViewController.h"
#include "rt/NotificationCenter.h"
#include "ui/AlertView.h"
#include "ui/TableView.h"

namespace tw {

class UploadManager;

class UploadTaskView : public TwoLayerViewController,
                       public ui::TableViewDataSource,
                       public ui::TableViewDelegate,
                       public ui::AlertViewDelegate,
                       public UploadListSelectDelegate {
 public:
  // Posted (object empty) when the queue got an item the list should show at once.
  static constexpr const char* kUpdateNotification = "UploadTaskView_Update_Notification";
  static constexpr const char* kTitle = "上传列表";
  static constexpr const char* kNoTaskText = "暂无上传任务";
  static constexpr const char* kDeleteQuestion = "删除选中图片";

  // What the list asks of the rest of the program; the defaults are the process's.
  struct Engines {
    std::shared_ptr<UploadManager> queue;  // the application delegate's
    // Hands local files to the device chooser (pushes it).
    std::function<void(std::vector<std::string> localPaths)> sendLocalFiles;
  };
  static Engines processEngines();

  UploadTaskView();
  explicit UploadTaskView(Engines engines);
  ~UploadTaskView() override;
  const char* className() const override { return "UploadTaskView"; }

  // The drive shell hides its tab bar while the list is in edit mode (the edit bar takes its
  // place); empty: there is no tab bar.
  std::function<void(bool hidden)> setTabBarHidden;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  void startPresentation();
  void reloadTableView();
  void btnGotoFirstPage();
  void onRightUpButtonClick();
  void btnSelectAll();
  void btnDelete();
  void btnSent();

  void didSelectCell(UploadListCell& cell) override;
  void clickedButtonAtIndex(ui::AlertView& alert, int index) override;

  int numberOfRows(ui::TableView&, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, ui::IndexPath indexPath) override;

  // ----- what the screen shows, for the shell and tests
  bool isEditMode() const { return isEditMode_; }
  int selectedCount() const { return selectedCount_; }
  const std::vector<std::shared_ptr<UploadInfo>>& taskList() const { return taskList_; }
  ui::TableView* tableView() const { return tableView_.get(); }
  ui::Button* rightUpButton() const { return mRightUpBtn.get(); }
  ui::Button* selectAllButton() const { return mSelectAllBtn.get(); }
  ui::Button* deleteButton() const { return mDelBtn.get(); }
  ui::Button* sendButton() const { return mSentBtn.get(); }
  ui::View* bottomView() const { return mBottomView.get(); }
  ui::Label* noTaskTipLabel() const { return mNoTaskTipLabel.get(); }

 private:
  UploadManager& queue();
  void setActionTitles(int count);
  std::vector<std::string> flaggedLocalPaths(bool skipPreparing) const;

  Engines engines_;
  std::shared_ptr<ui::Button> mDelBtn, mSentBtn, mSelectAllBtn, mRightUpBtn;
  std::shared_ptr<ui::View> mBottomView;
  std::shared_ptr<ui::TableView> tableView_;
  std::shared_ptr<ui::Label> mNoTaskTipLabel;
  // The queue's items as last presented; the items themselves are the queue's, so their
  // states stay live.
  std::vector<std::shared_ptr<UploadInfo>> taskList_;
  std::vector<bool> isSelectedInEditMode;
  int selectedCount_ = 0;
  bool isEditMode_ = false;
  rt::NotificationCenter::Subscription updateObserver_;
};

}  // namespace tw
