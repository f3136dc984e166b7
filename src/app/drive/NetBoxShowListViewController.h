// "浏览网盘": one drive folder at a time, loaded 16 items a page with a load-more row at the
// end, reloaded by pulling the table down, with sub-folders and back, a tapped file handed to
// the drive shell, and an edit mode that deletes the selected items or sends the selected
// files to a nearby device.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/drive/FileListItem.h"
#include "app/drive/NetBoxFileListTableViewCell.h"
#include "app/drive/RefreshView.h"
#include "app/shell/TwoLayerViewController.h"
#include "cloud/file/BpFile.h"
#include "cloud/file/BpFileList.h"
#include "cloud/file/FileListener.h"
#include "cloud/thumb/BpToken.h"
#include "cloud/thumb/IBpIconListenner.h"
#include "rt/NotificationCenter.h"
#include "ui/AlertView.h"
#include "ui/TableView.h"

namespace tw {

class MoreInfoCell;

// Implemented by the drive shell; not owned by the list.
class NetBoxShowListViewDelegate {
 public:
  virtual ~NetBoxShowListViewDelegate() = default;
  // Hides the shell's tab bar while the list edits (the edit bar takes its place).
  virtual void HiddenTabbarView(bool hidden) = 0;
  // A file the user tapped, to be downloaded and opened.
  virtual void downloadFile(const std::shared_ptr<BpFile>& file) = 0;
};

class NetBoxShowListViewController : public TwoLayerViewController,
                                     public ui::TableViewDataSource,
                                     public ui::TableViewDelegate,
                                     public ui::AlertViewDelegate,
                                     public TableViewCellSelectedStateChangeDelegate,
                                     public RefreshViewDelegate {
 public:
  static constexpr const char* kTitle = "浏览网盘";
  static constexpr double kItemRowHeight = 70;
  enum AlertTag { kAlertDelete = 1, kAlertSendFolders = 2, kAlertNoNetwork = 3 };

  // What the list and its rows ask of the cloud client and the shell: folder pages, batch
  // deletes, cancels, the network status, and thumbnails. The defaults are the process's
  // (BpFeedBox, BpThumbManager, the storage layout, the application delegate); tests put fakes
  // in where a timing must be forced.
  struct Engines {
    // Each returns the task id at once; the listener hears the answer on the main thread.
    std::function<uint32_t(const std::string& userId, const std::string& path, int32_t pageNo,
                           std::shared_ptr<FileListener> listener)>
        listPage;
    std::function<uint32_t(const std::vector<std::string>& paths, const std::vector<int32_t>& types,
                           const std::string& userId, std::shared_ptr<FileListener> listener)>
        deleteFiles;
    std::function<void(uint32_t taskId)> cancel;
    // 0 none, 1 Wi-Fi, 2 mobile.
    std::function<int32_t()> netStatus;

    // The cached thumbnail of a sized address when it is already there.
    std::function<std::optional<std::string>(const std::string& thumbUrl, int32_t thumbType)>
        cachedThumb;
    // Null when the address has no sized form.
    std::function<std::shared_ptr<BpToken>(const std::string& thumbUrl, int32_t thumbType,
                                           std::any userData,
                                           std::shared_ptr<IBpIconListenner> listener)>
        loadIcon;
    std::function<void(const std::shared_ptr<BpToken>& token)> cancelLoadIcon;

    // Sends drive files to a nearby device (the device chooser); empty: sending is not offered.
    std::function<void(const std::vector<std::shared_ptr<BpFile>>& files)> sendFiles;
  };
  static Engines processEngines();

  NetBoxShowListViewController();
  explicit NetBoxShowListViewController(Engines engines);
  ~NetBoxShowListViewController() override;
  const char* className() const override { return "NetBoxShowListViewController"; }

  void setDelegate(std::weak_ptr<NetBoxShowListViewDelegate> delegate) {
    mNetBoxShowListViewDelegate = std::move(delegate);
  }

  void loadView() override;
  void viewDidLoad() override;

  // ----- loading
  void updateFileList();
  void refreshCurList();
  void gotoSubFolder();
  void getMoreFile();
  void getFileList();
  // "/" at the drive's root, else the last opened folder's full path.
  std::string getFilePath() const;
  void stopAllActivity();

  // ----- navigation
  void backBtnTap();
  void gotoPrevView();
  void gotoHomeView();
  void onApplicationWillResignActive();

  // ----- edit mode
  void changeTableViewState();
  void selectBtnTap();
  void updateEdittingView();
  void editDelete();
  void deleteFile();
  void deleteDirSucceed();
  void editSend();
  void gotoSendView();

  // ----- the answers of the cloud client
  void getUserFileListRet(std::shared_ptr<BpFileList> list, int32_t retCode, uint32_t taskId);
  void deleteFilesWithPathsRet(int32_t retCode, int32_t successCount, int32_t failedCount,
                               uint32_t taskId);

  // ----- table, scrolling, alerts, cells, header
  int numberOfRows(ui::TableView&, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, ui::IndexPath indexPath) override;
  void didSelectRow(ui::TableView&, ui::IndexPath indexPath) override;
  void willBeginDragging(ui::ScrollView&) override;
  void didScroll(ui::ScrollView&) override;
  void didEndDragging(ui::ScrollView&, bool willDecelerate) override;
  void clickedButtonAtIndex(ui::AlertView& alert, int index) override;
  void TableViewCellChangeSelectState(bool selected, const std::shared_ptr<BpFile>& file) override;
  void refreshViewDidCallBack() override;

  // ----- for the shell and for tests
  bool isEditing() const { return isEditting; }
  const FileListItem* currentFolder() const { return mCurFileList.get(); }
  const std::vector<std::shared_ptr<BpFile>>& openedFolders() const { return mCurFilePath; }
  const std::vector<std::shared_ptr<BpFile>>& selectedItems() const {
    return mEdittingAllSelectedList;
  }
  const std::vector<std::shared_ptr<BpFile>>& selectedFiles() const {
    return mEdittingFileSelectedList;
  }
  uint32_t pendingRequest() const { return mRequestId; }
  ui::TableView* tableView() const { return mTableView.get(); }
  RefreshView* refreshView() const { return mRefreshView.get(); }
  MoreInfoCell* moreInfoCell() const { return mMoreInfoCell.get(); }
  ui::Button* editWorkButton() const { return mEditWorkBtn.get(); }
  ui::Button* editSelectButton() const { return mEditSelectBtn.get(); }
  ui::Button* editDeleteButton() const { return mEditDeleteBtn.get(); }
  ui::Button* editSendButton() const { return mEditSendBtn.get(); }
  ui::View* editBar() const { return mEditBtnView.get(); }
  // The message over the table, or empty when none shows.
  std::string errMessage() const;

 private:
  enum class Pending { kNone, kList, kDelete };

  void showErrMessage(const std::string& text);
  void hideErrMessage();
  void showEdittingView();
  void hideEdittingView();
  void downloadFile(const std::shared_ptr<BpFile>& file);
  bool isMoreCellNeedShow() const;
  // A first load, a sub-folder or a delete (the indicator), or a reload (the header).
  bool isBusy() const;
  bool isMoreWaiting() const;
  bool isMoreRowInView();
  void clearSelection();
  void cancelPending();
  static std::string drivePath(const BpFile& file);
  std::shared_ptr<FileListener> listener();
  void afterBecomingActive();

  Engines engines_;
  uint32_t mRequestId = 0;
  Pending pending_ = Pending::kNone;
  // A page failed: the load-more row waits for the user (a tap, the row scrolled back into
  // view, or a reload) before asking again, so a failing service is not asked in a loop.
  bool moreHeld_ = false;
  // A delete was cancelled before its answer: it may have run, so the folder is reloaded once
  // the program is active again.
  bool reloadWhenActive_ = false;
  bool isEditting = false;
  std::shared_ptr<ui::Button> mEditWorkBtn;
  std::shared_ptr<ui::View> mEditBtnView;
  std::shared_ptr<ui::Button> mEditSelectBtn, mEditDeleteBtn, mEditSendBtn;
  std::shared_ptr<FileListItem> mCurFileList;
  std::shared_ptr<RefreshView> mRefreshView;
  std::shared_ptr<MoreInfoCell> mMoreInfoCell;
  std::weak_ptr<NetBoxShowListViewDelegate> mNetBoxShowListViewDelegate;
  std::shared_ptr<ui::TableView> mTableView;
  std::vector<std::shared_ptr<BpFile>> mCurFilePath;
  std::vector<std::shared_ptr<FileListItem>> mAllFileSet;
  std::vector<std::shared_ptr<BpFile>> mEdittingAllSelectedList;
  std::vector<std::shared_ptr<BpFile>> mEdittingFileSelectedList;
  std::shared_ptr<ui::Label> mErrMessageLabel;
  std::shared_ptr<FileListener> listener_;
  rt::NotificationCenter::Subscription resignActive_;
  rt::NotificationCenter::Subscription becomeActive_;
};

}  // namespace tw
