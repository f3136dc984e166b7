// The transfer history ("历史记录"): one row per batch of files with a peer, read from Spider.db
// when the screen loads. A row can be deleted (also by a swipe); a tap opens the peer's
// session screen.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/TwoLayerViewController.h"
#include "app/transfer/HistoryRecordItem.h"
#include "app/transfer/TransferDevInteractionViewController.h"
#include "peer/db/TaskTableItem.h"
#include "ui/TableView.h"

namespace tw {

class TpFileManager;
class TpTaskManager;

class DeviceHistoryRecordViewController : public TwoLayerViewController,
                                          public ui::TableViewDataSource,
                                          public ui::TableViewDelegate {
 public:
  static constexpr const char* kTitle = "历史记录";
  static constexpr double kRowHeight = 70;
  enum Tag { kTagIcon = 1, kTagName, kTagSummary, kTagDate };

  // Each empty member means the process's own.
  struct Engines {
    std::shared_ptr<const TpFileManager> store;  // where Spider.db is
    // What the session screens opened from here work with; its task manager is this
    // screen's too.
    TransferDevInteractionViewController::Engines session;
  };

  DeviceHistoryRecordViewController();
  explicit DeviceHistoryRecordViewController(Engines engines);
  const char* className() const override { return "DeviceHistoryRecordViewController"; }

  void loadView() override;

  // One row per run of files with the same batch id, peer by peer in table order.
  static std::vector<HistoryRecordItem> buildRows(const std::vector<TaskTableItem>& entries);
  // The batch's local day as yyyy-MM-dd. Batch dates are already moved by the zone's offset
  // from GMT, so their GMT reading is the local wall-clock time.
  static std::string dateText(std::chrono::system_clock::time_point date);
  static std::string summaryText(int32_t taskType, int32_t count);

  void editPress();
  // Deletes the batch of the row from the history, and its finished files from the peer's task
  // in memory, so that no save of the task, later or already queued, writes them back.
  void deleteRow(size_t index);
  void openRow(size_t index);

  int numberOfRows(ui::TableView&, int) override { return static_cast<int>(tableArray.size()); }
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, ui::IndexPath indexPath) override;
  bool canEditRow(ui::TableView&, ui::IndexPath) override { return true; }
  void commitDelete(ui::TableView&, ui::IndexPath indexPath) override;
  void didSelectRow(ui::TableView&, ui::IndexPath indexPath) override;

  const std::vector<HistoryRecordItem>& rows() const { return tableArray; }
  ui::TableView* tableView() const { return mTableView.get(); }
  ui::Button* editButton() const { return editBtn.get(); }
  ui::Label* editLabel() const { return btnName.get(); }

 private:
  void initTableData();

  Engines engines_;
  std::shared_ptr<ui::TableView> mTableView;
  std::vector<HistoryRecordItem> tableArray;
  std::shared_ptr<ui::Button> editBtn;
  std::shared_ptr<ui::Label> btnName;
};

}  // namespace tw
