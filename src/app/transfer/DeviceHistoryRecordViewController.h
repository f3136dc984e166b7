// The transfer history ("历史记录"): one row per batch of files with a peer, read from Spider.db
// when the screen loads. A row can be deleted (also by a swipe); a tap opens the peer's
// session screen. The database is read and written on a worker; the results come back to the
// main loop, so a large or busy Spider.db never holds the window.
#pragma once

#include <chrono>
#include <functional>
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

namespace rt {
class Thread;
}  // namespace rt

class TpFileManager;
class TpTaskManager;

class DeviceHistoryRecordViewController : public TwoLayerViewController,
                                          public ui::TableViewDataSource,
                                          public ui::TableViewDelegate {
 public:
  static constexpr const char* kTitle = "历史记录";
  static constexpr double kRowHeight = 70;
  // Said when a row's delete failed; the row stays.
  static constexpr const char* kDeleteFailedMessage = "删除失败";
  enum Tag { kTagIcon = 1, kTagName, kTagSummary, kTagDate };

  // What the screen asks of the peer engine; the defaults are the process's.
  struct Engines {
    std::shared_ptr<const TpFileManager> store;  // where Spider.db is
    // What the session screens opened from here work with; its task manager is this
    // screen's too.
    TransferDevInteractionViewController::Engines session;
    // Where Spider.db is read and written (the cloud worker thread); null: here and now.
    std::function<rt::Thread*()> worker;
  };
  static Engines processEngines();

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
  // in memory, so that no save of the task, later or already queued, writes them back. The
  // row goes when the delete is done; when it failed, it stays and the person is told.
  void deleteRow(size_t index);
  // The rows are being read, or a delete is under way.
  bool isBusy() const { return reading_ || deletesUnderWay_ > 0; }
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
  void showRows(std::vector<HistoryRecordItem> rows);
  void deleteDone(const HistoryRecordItem& row, int rc);
  rt::Thread* worker() const { return engines_.worker ? engines_.worker() : nullptr; }

  Engines engines_;
  bool reading_ = false;
  int deletesUnderWay_ = 0;
  std::vector<HistoryRecordItem> deleting_;
  std::shared_ptr<ui::TableView> mTableView;
  std::vector<HistoryRecordItem> tableArray;
  std::shared_ptr<ui::Button> editBtn;
  std::shared_ptr<ui::Label> btnName;
};

}  // namespace tw
