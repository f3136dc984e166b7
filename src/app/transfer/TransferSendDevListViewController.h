// The device chooser ("发送文件到"): the nearby devices of the registry, refreshed every 1.5 s,
// with a last search row; a tap opens the session screen of that device and hands it the
// files to send. The first-use guide covers it until "不再提示" is ticked, and after a minute
// without any device the no-device panel comes up.
//
// Entry for the screens that send without a peer in hand (pickers, the session screen's
// forward, the drive's file list and upload list):
//   TransferSendDevListViewController::pushWithFiles(SendFileInfo::localPaths(paths));
//   TransferSendDevListViewController::pushWithFiles(SendFileInfo::boxFiles(files));
#pragma once

#include <memory>
#include <vector>

#include "app/shell/TwoLayerViewController.h"
#include "app/transfer/DeviceGuideController.h"
#include "app/transfer/DeviceSearchFailView.h"
#include "app/transfer/SendFileInfo.h"
#include "app/transfer/TransferEngines.h"
#include "ui/TableView.h"

namespace tw {

class TpPeer;

class TransferSendDevListViewController : public TwoLayerViewController,
                                          public ui::TableViewDataSource,
                                          public ui::TableViewDelegate,
                                          public DeviceGuideControllerRequestSuperViewExitDelegate,
                                          public DeviceeSearchFailViewRunTimerDelegate {
 public:
  static constexpr const char* kTitle = "发送文件到";
  static constexpr double kRefreshSeconds = 1.5;
  // Empty ticks in a row before the no-device panel: a minute.
  static constexpr int kEmptyTicksBeforePanel = 40;
  static constexpr double kRowHeight = 70;
  static constexpr const char* kSearchText = "正在搜索更多设备";

  TransferSendDevListViewController();
  explicit TransferSendDevListViewController(TransferEngines engines);
  ~TransferSendDevListViewController() override;
  const char* className() const override { return "TransferSendDevListViewController"; }

  // Creates a chooser for these files and pushes it on the main stack (animated).
  static std::shared_ptr<TransferSendDevListViewController> pushWithFiles(SendFileInfo files);

  SendFileInfo& toSendFileList() { return toSendFileList_; }
  void setToSendFileList(SendFileInfo files) { toSendFileList_ = std::move(files); }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  void backbtnPress();
  void handleTimer();

  // The devices the table shows now: the list of the last refresh.
  const std::vector<std::shared_ptr<TpPeer>>& shownDevices() const { return shown_; }
  int emptyTicks() const { return mSearch; }
  bool isRefreshing() const { return timer_ != nullptr; }
  ui::TableView* tableView() const { return tableView_.get(); }

  // Table.
  int numberOfRows(ui::TableView&, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, ui::IndexPath indexPath) override;
  std::optional<double> heightForRow(ui::TableView&, ui::IndexPath) override { return kRowHeight; }
  void didSelectRow(ui::TableView&, ui::IndexPath indexPath) override;

  // Overlays.
  void DeviceGuideControllerSuperViewExit() override;
  void DeviceeSearchFailViewRunTimer() override;

 private:
  void startTimer();
  void stopTimer();
  void reloadDevices();
  std::shared_ptr<ui::TableViewCell> deviceCell(const TpPeer& peer);
  std::shared_ptr<ui::TableViewCell> searchCell();

  TransferEngines engines_;
  SendFileInfo toSendFileList_;
  std::shared_ptr<ui::TableView> tableView_;
  std::shared_ptr<rt::Timer> timer_;
  int mSearch = 0;
  std::vector<std::shared_ptr<TpPeer>> shown_;
};

}  // namespace tw
