// The session screen of one peer: every file of the peer's one transfer task, received files
// in the first section and sent ones in the second, refreshed every 2 s. From here the user
// sends more files to the peer, retries failed sends, opens files, and in edit mode deletes
// files from the list or forwards them to another device.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/album/FileOpener.h"
#include "app/shell/TwoLayerViewController.h"
#include "app/transfer/TranserFile.h"
#include "app/transfer/TransferInteractionCell.h"
#include "peer/action/ITpResponseActionListener.h"
#include "peer/model/TpToken.h"
#include "peer/xml/TpActionParser.h"
#include "rt/NotificationCenter.h"
#include "ui/AlertView.h"
#include "ui/TableView.h"

namespace tw {

namespace rt {
class Thread;
class Timer;
}  // namespace rt

class BpFile;
class TpDevice;
class TpFile;
class TpPeer;
class TpTaskInfo;
class TpTaskManager;
class TransferSendActionView;

class TransferDevInteractionViewController : public TwoLayerViewController,
                                             public ITpResponseActionListener,
                                             public ui::TableViewDataSource,
                                             public ui::TableViewDelegate,
                                             public TransferInteractionCellDelegate,
                                             public ui::AlertViewDelegate {
 public:
  static constexpr double kRefreshSeconds = 2.0;
  static constexpr const char* kCellIdentifier = "task_info_identifier";
  static constexpr double kHeaderHeight = 28;
  static constexpr double kBarHeight = 48;
  // The session screens share one playback-failure question.
  static constexpr const char* kOpenerGroup = "transfer-session";

  // What the screen asks of the peer engine; the defaults are the process's.
  struct Engines {
    TpTaskManager* tasks = nullptr;  // TpTaskManager::defaultManager()
    // TpActionExecutor::sendFileWithLocalPath.
    std::function<std::optional<TpToken>(
        const std::vector<std::string>& paths, const std::vector<std::string>& names,
        const std::shared_ptr<TpDevice>& device, std::weak_ptr<ITpResponseActionListener>)>
        sendFiles;
    // TpActionExecutor::shareFile.
    std::function<std::optional<TpToken>(const std::vector<TpActionParser::ShareItem>& items,
                                         const std::shared_ptr<TpDevice>& device,
                                         std::weak_ptr<ITpResponseActionListener>)>
        shareFiles;
    // The peers the registry lists now (TpSpider).
    std::function<std::vector<std::shared_ptr<TpPeer>>()> listedPeers;
    // TpHTTPDownloader::cancel.
    std::function<void(const std::string& url, const std::shared_ptr<TpFile>& file)> cancelDownload;
    // Where the history is written (the cloud worker thread); null: here and now.
    std::function<rt::Thread*()> saveThread;
    // The player and the open-in menu the screen's file opener hands files to (the desktop's).
    FileOpener::Services opener;
    // Offers local paths to another device (the device chooser).
    std::function<void(const std::vector<std::string>& paths, ui::ViewController& from)>
        forwardFiles;
  };
  static Engines processEngines();

  // The peer's task from memory, else from the saved history.
  explicit TransferDevInteractionViewController(std::shared_ptr<TpDevice> device,
                                                Engines engines = processEngines());
  ~TransferDevInteractionViewController() override;
  const char* className() const override { return "TransferDevInteractionViewController"; }

  void loadView() override;
  void viewDidLoad() override;
  void viewDidUnload() override;

  // Sends local files to the peer: to the registry's current entry for its peer id. False when
  // the engine sent nothing (no file of the list could be sent).
  bool sendFileWithPaths(const std::vector<std::string>& paths);
  // Offers drive files to the peer; nothing for an empty list.
  void sendFileWithBoxFileList(const std::vector<std::shared_ptr<BpFile>>& files);
  // The registry's entry with the device's peer id, else the device itself.
  std::shared_ptr<TpDevice> getRealDeviceWithPeerId(const std::shared_ptr<TpDevice>& device) const;

  void refreshCells();
  void startRefresh();
  void stopRefresh();
  void saveTaskToDatabase();

  void sendFileAction();
  void addFileSendView();
  void removeFileSendView();
  void editAction();
  void selectAllAct();
  void editSend();
  void editDelete();
  void backbtnPress();

  // Table.
  int numberOfSections(ui::TableView&) override { return 2; }
  int numberOfRows(ui::TableView&, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, ui::IndexPath indexPath) override;
  std::optional<double> heightForHeader(ui::TableView&, int) override { return kHeaderHeight; }
  std::shared_ptr<ui::View> viewForHeader(ui::TableView&, int section) override;
  void didSelectRow(ui::TableView&, ui::IndexPath indexPath) override;

  bool transferInteractionCellWillChangeSelectionStatus(TransferInteractionCell& cell,
                                                        bool selected) override;
  void clickedButtonAtIndex(ui::AlertView& alert, int index) override;

  // For the rows and the tests.
  TpTaskManager& taskManager() const { return *engines_.tasks; }
  const std::shared_ptr<TpDevice>& targetDevice() const { return mTargetDevice; }
  const std::shared_ptr<TpTaskInfo>& taskInfo() const { return mTaskInfo; }
  ui::TableView* tableView() const { return tableView_.get(); }
  bool isEditing() const { return isEditing_; }
  bool isRefreshing() const { return timer != nullptr; }
  TransferSendActionView* sendView() const { return sendView_.get(); }
  const std::vector<TranserFile>& receivedRows() const { return recevieList; }
  const std::vector<TranserFile>& sentRows() const { return sendList; }
  const std::vector<std::shared_ptr<TpFile>>& selectedFiles() const { return editSelectList; }
  const std::string& selectedFilePath() const { return selectedFilePath_; }
  FileOpener* fileOpener() const { return opener_.get(); }
  ui::Button* editButton() const { return editBtn.get(); }
  ui::Button* sendButton() const { return sendBtn.get(); }
  ui::Button* selectAllButton() const { return editSelectAllBtn.get(); }
  ui::Button* deleteButton() const { return editDelBtn.get(); }
  ui::Button* forwardButton() const { return editSendBtn.get(); }

 private:
  void analysisTaskList();
  void setTalbelView();
  TranserFile* rowAt(ui::IndexPath indexPath);
  void refreshEditButtons();
  void refreshSelectAllBtn();
  void doDelete();
  void updateIdleTimer();

  Engines engines_;
  std::shared_ptr<TpDevice> mTargetDevice;
  std::shared_ptr<TpTaskInfo> mTaskInfo;
  std::shared_ptr<ui::TableView> tableView_;
  std::vector<std::weak_ptr<TransferInteractionCell>> cellArray;
  std::shared_ptr<rt::Timer> timer;
  std::vector<TpToken> mTokenArray;
  std::vector<std::shared_ptr<TpFile>> editSelectList;
  size_t rowNum = 0;
  // The task's list version the rows were made from: a refresh that finds it unchanged keeps
  // the rows and costs only what is on screen.
  std::optional<uint64_t> analysedVersion_;
  // The files that may still move (unfinished, or a send whose answer may yet come), pruned at
  // each refresh: whether the device must stay awake, without a walk of the whole history.
  std::vector<std::shared_ptr<TpFile>> mayMove_;
  std::vector<TranserFile> recevieList;
  std::vector<TranserFile> sendList;
  std::shared_ptr<TransferSendActionView> sendView_;
  std::shared_ptr<ui::Button> bigButton;
  std::shared_ptr<ui::ImageView> bottomBar;
  std::shared_ptr<ui::Button> editBtn;
  std::shared_ptr<ui::Button> sendBtn;
  std::shared_ptr<ui::Button> editSelectAllBtn, editSendBtn, editDelBtn;
  bool isEditing_ = false;
  bool isSelectedAll = false;
  std::string selectedFilePath_;
  std::shared_ptr<FileOpener> opener_;
  rt::NotificationCenter::Subscription background_;
};

}  // namespace tw
