#include "app/transfer/DeviceHistoryRecordViewController.h"

#include <sqlite3.h>

#include <algorithm>
#include <ctime>

#include "app/shell/WTUIManager.h"
#include "app/transfer/PanelLabel.h"
#include "cloud/task/BpThread.h"
#include "common/db/SqliteDatabase.h"
#include "peer/db/DBSupport.h"
#include "peer/db/TaskTable.h"
#include "peer/model/TpPeer.h"
#include "peer/store/TpFileManager.h"
#include "peer/task/TpFile.h"
#include "peer/task/TpTaskManager.h"
#include "rt/Log.h"
#include "rt/RunLoop.h"
#include "rt/Thread.h"
#include "rt/Utf8.h"
#include "ui/AlertView.h"
#include "ui/Image.h"
#include "ui/MainThread.h"

namespace tw {

using namespace ui;

namespace {

std::shared_ptr<Label> rowLabel(Rect frame, int tag, Font font, Color color,
                                TextAlignment alignment) {
  auto label = panelLabel(frame, "", color, std::move(font), alignment);
  label->setTag(tag);
  return label;
}

bool isOutgoing(int32_t type) { return type == TpTaskTypeSend || type == TpTaskTypeShare; }
bool isIncoming(int32_t type) { return type == TpTaskTypeReceive || type == TpTaskTypeDownload; }

}  // namespace

DeviceHistoryRecordViewController::Engines DeviceHistoryRecordViewController::processEngines() {
  Engines e;
  e.store = TpFileManager::manager();
  e.session = TransferDevInteractionViewController::processEngines();
  e.worker = []() -> rt::Thread* { return &BpThread::instance(); };
  return e;
}

DeviceHistoryRecordViewController::DeviceHistoryRecordViewController()
    : DeviceHistoryRecordViewController(processEngines()) {}

DeviceHistoryRecordViewController::DeviceHistoryRecordViewController(Engines engines)
    : engines_(std::move(engines)) {}

std::vector<HistoryRecordItem> DeviceHistoryRecordViewController::buildRows(
    const std::vector<TaskTableItem>& entries) {
  std::vector<HistoryRecordItem> rows;
  for (const auto& entry : entries) {
    HistoryRecordItem row;
    row.mDeviceName = entry.mDeviceName.value_or("");
    // A peer without files still names itself, so its row can be opened and deleted.
    row.peerid = entry.mPeerId.value_or("");
    bool open = false;
    for (const auto& file : entry.mFileList) {
      const std::string group = file.mGroupID.value_or("");
      if (open && group == row.mGroupID) {
        ++row.mGroupNum;
        row.mLocalPaths.push_back(file.mFullLocalPath.value_or(""));
        continue;
      }
      if (open) {
        rows.push_back(row);
        row = HistoryRecordItem{};
        row.mDeviceName = entry.mDeviceName.value_or("");
      }
      open = true;
      row.mDate = file.mDate;
      row.mTaskType = file.mTaskType;
      row.mGroupID = group;
      row.peerid = file.mPeerId.value_or(entry.mPeerId.value_or(""));
      row.mGroupNum = 1;
      row.mLocalPaths.push_back(file.mFullLocalPath.value_or(""));
    }
    rows.push_back(row);
  }
  return rows;
}

std::string DeviceHistoryRecordViewController::dateText(
    std::chrono::system_clock::time_point date) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
  std::tm utc{};
  // Local conversion would add the zone's offset a second time: at +8 hours, a batch stored as
  // 18:00 would show the next day. A time that cannot be converted gives an empty text.
  if (!gmtime_r(&seconds, &utc)) return {};
  char text[32];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
  return std::string(text, n);
}

std::string DeviceHistoryRecordViewController::summaryText(int32_t taskType, int32_t count) {
  char text[128];
  if (isOutgoing(taskType)) {
    std::snprintf(text, sizeof text, "您向他发送了%d个文件", count);
  } else if (isIncoming(taskType)) {
    std::snprintf(text, sizeof text, "他向您发送了%d个文件", count);
  } else {
    return {};
  }
  return text;
}

void DeviceHistoryRecordViewController::initTableData() {
  tableArray.clear();
  auto read = [store = engines_.store]() -> std::vector<HistoryRecordItem> {
    DBSupport support(store);
    auto db = support.createDB();
    if (!db) {
      rt::logf("history: cannot open %s", support.databasePath().c_str());
      return {};
    }
    DBSupport::createTables(db.get(), DBTableTypeTask);
    auto entries = TaskTable::getItems(db.get());
    DBSupport::CloseDB(db.get());
    return entries ? buildRows(*entries) : std::vector<HistoryRecordItem>{};
  };
  rt::Thread* thread = worker();
  auto loop = thread ? thread->loop() : nullptr;
  if (!loop) {
    tableArray = read();
    return;
  }
  reading_ = true;
  std::weak_ptr<ViewController> weak = weak_from_this();
  loop->post([read, weak, main = mainLoopShared()] {
    auto rows = read();
    main->post([weak, rows = std::move(rows)]() mutable {
      if (auto self = std::static_pointer_cast<DeviceHistoryRecordViewController>(weak.lock())) {
        self->showRows(std::move(rows));
      }
    });
  });
}

void DeviceHistoryRecordViewController::showRows(std::vector<HistoryRecordItem> rows) {
  reading_ = false;
  tableArray = std::move(rows);
  if (mTableView) mTableView->reloadData();
}

void DeviceHistoryRecordViewController::loadView() {
  initTableData();
  TwoLayerViewController::loadView();
  setTitleLayerTitleText(kTitle);
  addBackButton();

  const Rect editFrame{253, (titleLayerView->frame().height - 31) / 2, 61, 31};
  editBtn = Button::create(editFrame);
  editBtn->setBackgroundImage(Image::named("bt_normal_bg"), kStateNormal);
  editBtn->setBackgroundImage(Image::named("bt_press_bg"), kStateSelected);
  editBtn->addAction(ControlEvent::kTouchUpInside, [this] { editPress(); });
  titleLayerView->addSubview(editBtn);
  btnName = Label::create(editFrame, "编辑");
  btnName->setTextColor(Color::white());
  btnName->setFont(Font::system(14));
  btnName->setTextAlignment(TextAlignment::kCenter);
  btnName->setBackgroundColor(Color::clear());
  titleLayerView->addSubview(btnName);

  mTableView = TableView::create({0, 0, 320, 400}, TableView::Style::kPlain);
  mTableView->setBackgroundColor(Color::clear());
  mTableView->setSeparatorStyle(TableView::SeparatorStyle::kNone);
  mTableView->setAutoresizingMask(kFlexibleHeight);
  mTableView->setRowHeight(kRowHeight);
  mTableView->setDataSource(weakAs<TableViewDataSource>(this));
  mTableView->setDelegate(weakAs<TableViewDelegate>(this));
  contentLayerView->addSubview(mTableView);
}

std::shared_ptr<TableViewCell> DeviceHistoryRecordViewController::cellForRow(TableView& table,
                                                                             IndexPath indexPath) {
  static constexpr const char* kIdentifier = "history_record";
  auto cell = table.dequeueReusableCell(kIdentifier);
  if (!cell) {
    cell = TableViewCell::create(kIdentifier);
    cell->setSelectionStyle(TableViewCell::SelectionStyle::kNone);
    auto panel = std::make_shared<View>(Rect{0, 0, 320, kRowHeight});
    panel->setBackgroundColor(Color::clear());
    auto icon = ImageView::create({10, 15, 18, 18});
    icon->setTag(kTagIcon);
    panel->addSubview(icon);
    panel->addSubview(rowLabel({38, 15, 150, 18}, kTagName, Font::system(20),
                               Color::rgb(0.22, 0.22, 0.22), TextAlignment::kLeft));
    panel->addSubview(rowLabel({38, 30, 150, 30}, kTagSummary, Font::system(14), Color::gray(),
                               TextAlignment::kLeft));
    panel->addSubview(ImageView::create({6, 68, 303, 2}, Image::named("tr_middle_split.png")));
    panel->addSubview(rowLabel({210, 12, 90, 30}, kTagDate, Font::system(14), Color::gray(),
                               TextAlignment::kRight));
    cell->contentView().addSubview(panel);
  }
  const HistoryRecordItem& row = tableArray.at(size_t(indexPath.row));
  View& content = cell->contentView();
  if (auto* icon = dynamic_cast<ImageView*>(content.viewWithTag(kTagIcon))) {
    icon->setImage(isOutgoing(row.mTaskType)   ? Image::named("tr_message_out")
                   : isIncoming(row.mTaskType) ? Image::named("tr_message_in")
                                               : nullptr);
  }
  if (auto* name = dynamic_cast<Label*>(content.viewWithTag(kTagName))) {
    name->setText(rt::shownName(row.mDeviceName));
  }
  if (auto* summary = dynamic_cast<Label*>(content.viewWithTag(kTagSummary))) {
    summary->setText(summaryText(row.mTaskType, row.mGroupNum));
  }
  if (auto* date = dynamic_cast<Label*>(content.viewWithTag(kTagDate))) {
    date->setText(row.mDate ? dateText(*row.mDate) : "");
  }
  return cell;
}

void DeviceHistoryRecordViewController::editPress() {
  // loadView makes the label before the table, so a table here means btnName exists too.
  if (!mTableView) return;
  // The mode is judged by the label's text, so the strings compared and set here must match the
  // one loadView starts with.
  if (btnName->text() == "编辑") {
    mTableView->setEditing(true, true);
    btnName->setText("完成");
  } else {
    mTableView->setEditing(false, true);
    btnName->setText("编辑");
  }
}

void DeviceHistoryRecordViewController::commitDelete(TableView&, IndexPath indexPath) {
  deleteRow(size_t(indexPath.row));
}

void DeviceHistoryRecordViewController::deleteRow(size_t index) {
  if (index >= tableArray.size()) return;
  const HistoryRecordItem row = tableArray[index];
  if (std::find(deleting_.begin(), deleting_.end(), row) != deleting_.end()) return;
  // A row without a batch id goes by its files.
  std::vector<std::string> ungrouped;
  if (row.mGroupID.empty()) ungrouped = row.mLocalPaths;
  // Through the engine, whose saves may still be queued on its worker with the batch in them.
  auto remove = [tasks = engines_.session.tasks, row, ungrouped] {
    return tasks->deleteHistoryBatch(row.peerid, row.mGroupID, ungrouped);
  };
  rt::Thread* thread = worker();
  auto loop = thread ? thread->loop() : nullptr;
  if (!loop) {
    deleteDone(row, remove());
    return;
  }
  deleting_.push_back(row);
  ++deletesUnderWay_;
  std::weak_ptr<ViewController> weak = weak_from_this();
  loop->post([remove, row, weak, main = mainLoopShared()] {
    const int rc = remove();
    main->post([weak, row, rc] {
      if (auto self = std::static_pointer_cast<DeviceHistoryRecordViewController>(weak.lock())) {
        --self->deletesUnderWay_;
        std::erase(self->deleting_, row);
        self->deleteDone(row, rc);
      }
    });
  });
}

void DeviceHistoryRecordViewController::deleteDone(const HistoryRecordItem& row, int rc) {
  if (rc != SQLITE_OK) {
    AlertView::create("", kDeleteFailedMessage, {}, "确定")->show();
    return;
  }
  auto it = std::find(tableArray.begin(), tableArray.end(), row);
  if (it != tableArray.end()) tableArray.erase(it);
  if (mTableView) mTableView->reloadData();
}

void DeviceHistoryRecordViewController::didSelectRow(TableView& table, IndexPath indexPath) {
  table.deselectRow(indexPath, true);
  openRow(size_t(indexPath.row));
}

void DeviceHistoryRecordViewController::openRow(size_t index) {
  if (index >= tableArray.size()) return;
  const HistoryRecordItem& row = tableArray[index];
  // This peer is made from the stored values, not looked up among present devices, so a batch from
  // a device now absent can be opened as well.
  auto peer = TpPeer::init();
  peer->setDeviceType(TpDevice::TpDeviceTypeWifi);
  peer->mPeerId = row.peerid;
  peer->mDeviceName = row.mDeviceName;
  auto screen = std::make_shared<TransferDevInteractionViewController>(peer, engines_.session);
  if (auto* nav = WTUIManager::mainNavigationController()) nav->pushViewController(screen, true);
}

}  // namespace tw
