/*
 * Shows the transfers with one peer as two table sections, received and sent, and lets the user
 * send more files, open one, or select several to forward or delete. The peer's task object holds
 * the real list: analysisTaskList() copies it into row lists, and a repeating timer runs
 * refreshCells() to read it again when its version changes and to reload the table. Edit mode
 * stops the timer, as a new reading would drop the selection marks, and leaving it starts the
 * timer again. Sending, forwarding, cancelling and saving go through the Engines functions given
 * to the constructor.
 */
#include "app/transfer/TransferDevInteractionViewController.h"

#include <algorithm>

#include "app/shell/TitleLayerButton.h"
#include "app/shell/WTUIManager.h"
#include "app/transfer/TransferSendActionView.h"
#include "app/transfer/TransferSendDevListViewController.h"
#include "cloud/file/BpFile.h"
#include "cloud/task/BpThread.h"
#include "peer/action/TpActionExecutor.h"
#include "peer/model/TpPeer.h"
#include "peer/model/TpSpider.h"
#include "peer/store/TpFileManager.h"
#include "peer/task/TpFile.h"
#include "peer/task/TpTaskInfo.h"
#include "peer/task/TpTaskManager.h"
#include "peer/transfer/TpHTTPDownloader.h"
#include "rt/Log.h"
#include "rt/Utf8.h"
#include "ui/Application.h"
#include "ui/Image.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"

namespace tw {

using namespace ui;

namespace {

// Marks the delete question, so that clickedButtonAtIndex() acts on that alert alone.
constexpr int kDeleteAlertTag = 1;

// The format must hold exactly one %d. The peer's name is joined to the result by the caller and
// never becomes part of the format, so a percent sign in it does no harm; text beyond 127 bytes is
// cut.
std::string formatCount(const char* format, size_t n) {
  char text[128];
  std::snprintf(text, sizeof text, format, static_cast<int>(n));
  return text;
}

}  // namespace

TransferDevInteractionViewController::Engines
TransferDevInteractionViewController::processEngines() {
  // The lambdas look up their engine when they are called, while the task manager and the opener
  // are fetched here at once.
  Engines e;
  e.tasks = &TpTaskManager::defaultManager();
  e.sendFiles = [](const std::vector<std::string>& paths, const std::vector<std::string>& names,
                   const std::shared_ptr<TpDevice>& device,
                   std::weak_ptr<ITpResponseActionListener> observer) {
    return TpActionExecutor::defaultExecutor()->sendFileWithLocalPath(paths, names, device, {},
                                                                      std::move(observer));
  };
  e.shareFiles = [](const std::vector<TpActionParser::ShareItem>& items,
                    const std::shared_ptr<TpDevice>& device,
                    std::weak_ptr<ITpResponseActionListener> observer) {
    return TpActionExecutor::defaultExecutor()->shareFile(items, device, {}, std::move(observer));
  };
  e.listedPeers = [] { return TpSpider::defaultSpider()->getDeviceList(); };
  e.cancelDownload = [](const std::string& url, const std::shared_ptr<TpFile>& file) {
    TpHTTPDownloader::downloader()->cancel(url, file);
  };
  e.saveThread = []() -> rt::Thread* { return &BpThread::instance(); };
  e.opener = FileOpener::desktopServices();
  e.forwardFiles = [](const std::vector<std::string>& paths, ViewController&) {
    TransferSendDevListViewController::pushWithFiles(SendFileInfo::localPaths(paths));
  };
  return e;
}

TransferDevInteractionViewController::TransferDevInteractionViewController(
    std::shared_ptr<TpDevice> device, Engines engines)
    : engines_(std::move(engines)), mTargetDevice(std::move(device)) {
  if (mTargetDevice) {
    // The task in the manager comes first, as it is the one whose files are moving; the database
    // is read only when the manager has none. Without a device mTaskInfo stays null and both
    // sections are empty.
    mTaskInfo = engines_.tasks->getTaskInfoWithDevice(mTargetDevice);
    if (!mTaskInfo) mTaskInfo = engines_.tasks->invokeTaskInfoFromDatabaseWithDevice(mTargetDevice);
    const int32_t type = mTargetDevice->getDeviceType();
    rt::logf("%s", type == TpDevice::TpDeviceTypeWifi        ? "Wifi设备"
                   : type == TpDevice::TpDeviceTypeBluetooth ? "蓝牙设备"
                                                             : "未知设备");
  }
}

TransferDevInteractionViewController::~TransferDevInteractionViewController() {
  // The notification and timer callbacks hold a bare `this`, so both are ended before the rest of
  // the object goes.
  background_.reset();
  if (timer) timer->cancel();
  // The flag belongs to the whole application: left set by a transfer in progress, it would keep
  // the screen awake after this controller is gone.
  Application::shared().setIdleTimerDisabled(false);
  saveTaskToDatabase();
}

// ----- sending

std::shared_ptr<TpDevice> TransferDevInteractionViewController::getRealDeviceWithPeerId(
    const std::shared_ptr<TpDevice>& device) const {
  if (!device) return nullptr;
  const auto peerId = device->getPeerId();
  // Prefers the device object listed now over the one this screen was opened with. When the device
  // has no peer id, or nobody listed matches it, the held object is used.
  if (peerId) {
    for (const auto& peer : engines_.listedPeers()) {
      if (peer && peer->getPeerId() == peerId) return peer;
    }
  }
  return device;
}

bool TransferDevInteractionViewController::sendFileWithPaths(
    const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  names.reserve(paths.size());
  for (const auto& path : paths) {
    std::string name = TpFile::getNameFromFullPath(path);
    // One leading slash is dropped so that the peer is given a bare name. names[i] must go on
    // belonging to paths[i], so a path that yields an empty name still adds its entry.
    if (!name.empty() && name.front() == '/') name.erase(0, 1);
    names.push_back(std::move(name));
  }
  // The screen is passed as a weak listener, so a request that is still open does not keep it
  // alive. The result tells only whether the engine gave a token, not whether the peer accepted.
  auto token = engines_.sendFiles(paths, names, getRealDeviceWithPeerId(mTargetDevice),
                                  weakAs<ITpResponseActionListener>(this));
  if (token) mTokenArray.push_back(*token);
  return token.has_value();
}

// Drive files go out as name, share link and size rather than as local paths. Null entries are
// skipped, and with none left no request is made.
void TransferDevInteractionViewController::sendFileWithBoxFileList(
    const std::vector<std::shared_ptr<BpFile>>& files) {
  std::vector<TpActionParser::ShareItem> items;
  for (const auto& file : files) {
    if (file) items.push_back({file->mFileName, file->mShareUrl, file->mFileSize});
  }
  if (items.empty()) return;
  auto token = engines_.shareFiles(items, getRealDeviceWithPeerId(mTargetDevice),
                                   weakAs<ITpResponseActionListener>(this));
  if (token) mTokenArray.push_back(*token);
}

// ----- the view

void TransferDevInteractionViewController::loadView() {
  TwoLayerViewController::loadView();
  setTitleLayerTitleText(
      rt::shownName(mTargetDevice ? mTargetDevice->getDeviceName().value_or("") : ""));
  const double height = contentLayerView->frame().height;

  auto back = addBackButton();
  back->addAction(ControlEvent::kTouchUpInside, [this] { stopRefresh(); });

  editBtn =
      addTitleLayerRightButton(*this, titleLayerButtonY(*this), "编辑", [this] { editAction(); });

  // The table goes in while bottomBar is still null, so it is simply appended and the bar and the
  // send button come after it.
  setTalbelView();

  bottomBar = ImageView::create({0, height - kBarHeight, 320, kBarHeight},
                                Image::named("transfer_list_btn_bg.png"));
  bottomBar->setUserInteractionEnabled(true);
  bottomBar->setAutoresizingMask(kFlexibleTopMargin);
  contentLayerView->addSubview(bottomBar);

  sendBtn = Button::create({6.75, height - kBarHeight + 3.5, 306.5, 41});
  sendBtn->setBackgroundImage(Image::named("transfer_list_btn.png"), kStateNormal);
  sendBtn->setBackgroundImage(Image::named("transfer_list_btn_hover"), kStateHighlighted);
  sendBtn->setTitleColor(Color::white(), kStateNormal);
  sendBtn->setTitle("发送文件", kStateNormal);
  sendBtn->setAutoresizingMask(kFlexibleTopMargin);
  sendBtn->addAction(ControlEvent::kTouchUpInside, [this] { sendFileAction(); });
  contentLayerView->addSubview(sendBtn);

  // A button without a picture over the top 287 points of the screen. It is shown only while the
  // send panel is open, so that a tap outside the panel closes it.
  bigButton = Button::create({0, 0, 320, 287});
  bigButton->setHidden(true);
  bigButton->addAction(ControlEvent::kTouchUpInside, [this] { removeFileSendView(); });
  view().addSubview(bigButton);
}

void TransferDevInteractionViewController::setTalbelView() {
  if (!contentLayerView) return;
  if (tableView_) tableView_->removeFromSuperview();
  // The rows are read before the new table exists, so its data source has correct counts from the
  // first question on.
  analysisTaskList();
  const double height = contentLayerView->frame().height;
  tableView_ = TableView::create({0, 0, 320, height - kBarHeight}, TableView::Style::kPlain);
  tableView_->setSeparatorStyle(TableView::SeparatorStyle::kNone);
  tableView_->setBackgroundColor(Color::rgb255(243, 247, 250));
  tableView_->setAutoresizingMask(kFlexibleHeight);
  // Heights by the table, not asked per row: a reload costs what is on screen.
  tableView_->setRowHeight(TransferInteractionCell::kHeight);
  tableView_->setSectionHeaderHeight(kHeaderHeight);
  tableView_->setDataSource(weakAs<TableViewDataSource>(this));
  tableView_->setDelegate(weakAs<TableViewDelegate>(this));
  // A rebuild by refreshCells() finds the other views already in place. Appending the table then
  // would put it over an open send panel, so it is inserted low in the order instead.
  if (bottomBar) {
    contentLayerView->insertSubview(tableView_, 1);
  } else {
    contentLayerView->addSubview(tableView_);
  }
}

void TransferDevInteractionViewController::viewDidLoad() {
  TwoLayerViewController::viewDidLoad();
  // An application in the background can be ended without running destructors, so the task is
  // saved on the way there too.
  background_ = rt::NotificationCenter::defaultCenter().addObserver(
      Application::kDidEnterBackgroundNotification,
      [this](const rt::Notification&) { saveTaskToDatabase(); });
  startRefresh();
}

void TransferDevInteractionViewController::viewDidUnload() {
  // Drops the views, the observer and the timer but keeps mTaskInfo and the row lists, so the
  // screen can be loaded again; viewDidLoad() adds the observer and the timer anew.
  background_.reset();
  stopRefresh();
  tableView_.reset();
  bottomBar.reset();
  sendBtn.reset();
  editBtn.reset();
  editSelectAllBtn.reset();
  editSendBtn.reset();
  editDelBtn.reset();
  sendView_.reset();
  bigButton.reset();
  cellArray.clear();
  TwoLayerViewController::viewDidUnload();
}

// ----- the rows

namespace {

// A failed send that timed out waiting for its answer may still be accepted by a late one.
bool mayMove(const TpFile& file) {
  const uint32_t status = file.mStatus();
  return isUnfinishedStatus(status) ||
         (status == TpFileStatusFailed && file.mTaskType() == TpTaskTypeSend &&
          file.mErrorCode() == TpFileErrorTimeout);
}

}  // namespace

// Rebuilds both row lists with nothing selected. Everything that is not a receive goes to the sent
// section, shares and downloads included. Without a task the lists are empty and no version is
// remembered.
void TransferDevInteractionViewController::analysisTaskList() {
  recevieList.clear();
  sendList.clear();
  mayMove_.clear();
  analysedVersion_.reset();
  if (!mTaskInfo) {
    rowNum = 0;
    return;
  }
  // Read before the list: a change made while it is copied shows at the next refresh.
  analysedVersion_ = mTaskInfo->listVersion();
  const auto files = mTaskInfo->mFileList();
  for (const auto& file : files) {
    if (file->mTaskType() == TpTaskTypeReceive) {
      recevieList.push_back({file, false});
    } else {
      sendList.push_back({file, false});
    }
    // Only files whose state can still change are watched, so the check at each tick does not walk
    // a long history of finished ones.
    if (mayMove(*file)) mayMove_.push_back(file);
  }
  rowNum = files.size();
}

// The pointer leads into a vector and is good only until the next analysisTaskList(). A row index
// outside the list gives nullptr.
TranserFile* TransferDevInteractionViewController::rowAt(IndexPath indexPath) {
  auto& list = indexPath.section == 0 ? recevieList : sendList;
  if (indexPath.row < 0 || size_t(indexPath.row) >= list.size()) return nullptr;
  return &list[size_t(indexPath.row)];
}

int TransferDevInteractionViewController::numberOfRows(TableView&, int section) {
  return static_cast<int>(section == 0 ? recevieList.size() : sendList.size());
}

std::shared_ptr<TableViewCell> TransferDevInteractionViewController::cellForRow(
    TableView& table, IndexPath indexPath) {
  auto cell = std::dynamic_pointer_cast<TransferInteractionCell>(
      table.dequeueReusableCell(kCellIdentifier));
  if (!cell) {
    cell = TransferInteractionCell::create(kCellIdentifier);
    cell->setInteractionView(
        std::static_pointer_cast<TransferDevInteractionViewController>(shared_from_this()));
    cell->setDelegate(weakAs<TransferInteractionCellDelegate>(this));
    // cellArray holds weak references for changing live cells directly; the table owns the cells.
    // Dead entries are cleared whenever a new cell is made, which keeps the list from growing.
    std::erase_if(cellArray, [](const auto& weak) { return weak.expired(); });
    cellArray.push_back(cell);
  }
  // The mode is set at every use, not only at creation: a reused cell may last have been shown
  // before edit mode was switched. It happens without animation, as the cell is only just
  // appearing.
  if (isEditing_) {
    cell->enterEditingWithAnimation(false);
  } else {
    cell->exitEditingWithAnimation(false);
  }
  cell->setSelectionStyle(isEditing_ ? TableViewCell::SelectionStyle::kNone
                                     : TableViewCell::SelectionStyle::kBlue);
  TranserFile* row = rowAt(indexPath);
  cell->setMFile(row ? std::optional<TranserFile>(*row) : std::nullopt);
  cell->refresh();
  cell->setIsSelected(row && row->isSelected);
  return cell;
}

std::shared_ptr<View> TransferDevInteractionViewController::viewForHeader(TableView&, int section) {
  auto header = std::make_shared<View>(Rect{0, 0, 320, kHeaderHeight});
  header->setBackgroundColor(Color::clear());
  auto picture = ImageView::create({20, 0, 300, 31.5}, Image::named("transfer_table_head.png"));
  auto label = Label::create({0, 0, 300, 31.5});
  label->setBackgroundColor(Color::clear());
  label->setTextColor(Color::rgb255(57, 79, 121));
  label->setFont(Font::system(16));
  if (section == 0) {
    const std::string name = mTargetDevice ? mTargetDevice->getDeviceName().value_or("") : "";
    label->setText("来自" + rt::shownName(name) + formatCount("的%d个文件", recevieList.size()));
  } else {
    label->setText(formatCount("我发送的%d个文件", sendList.size()));
  }
  picture->addSubview(label);
  header->addSubview(picture);
  return header;
}

void TransferDevInteractionViewController::didSelectRow(TableView& table, IndexPath indexPath) {
  table.deselectRow(indexPath, true);
  // In edit mode a tap on a row opens nothing; selection is reported by the cell through
  // transferInteractionCellWillChangeSelectionStatus().
  if (isEditing_) return;
  TranserFile* row = rowAt(indexPath);
  if (!row || !row->file) return;
  const TpFile& file = *row->file;
  const std::string path = file.mFullLocalPath();
  // A sent file is the user's own and can be opened in any state. Any other file must be done,
  // since before that its content may be incomplete. Either way the file must still exist on disk.
  const bool openable = file.mStatus() == TpFileStatusDone || file.mTaskType() == TpTaskTypeSend;
  if (!openable || !TpFileManager::isFileExist(path)) return;
  selectedFilePath_ = path;
  // Made at the first open and kept, so later taps share one opener and its options.
  if (!opener_) {
    FileOpener::Options options;
    options.questionGroup = kOpenerGroup;
    options.viewerHandOffDelaySeconds = FileOpener::kOpenInDelaySeconds;
    opener_ = FileOpener::create(options, engines_.opener);
  }
  opener_->open(path);
}

// ----- refresh

void TransferDevInteractionViewController::refreshCells() {
  // The peer's task in the manager: the one shown, or a new one made since the shown one left
  // the manager (its history deleted, the cache cleared); new files only reach that one.
  auto current = engines_.tasks->getTaskInfoWithDevice(mTargetDevice);
  if (!mTaskInfo && !current) return;
  // Another task object means that all rows belong to the old one, so the table is rebuilt. When
  // the manager has no task any more, the one shown stays and goes on being refreshed below.
  if (current && current != mTaskInfo) {
    mTaskInfo = current;
    setTalbelView();
  } else {
    // The lists are read again only for a new version, but the table reloads at every tick, as
    // progress and status change inside files that are already listed.
    if (analysedVersion_ != mTaskInfo->listVersion()) analysisTaskList();
    if (tableView_) tableView_->reloadData();
  }
  updateIdleTimer();
}

// Awake exactly while a file of the task is transferring.
void TransferDevInteractionViewController::updateIdleTimer() {
  // Settled files leave the watch list here; the next analysisTaskList() fills it afresh.
  std::erase_if(mayMove_, [](const std::shared_ptr<TpFile>& file) { return !mayMove(*file); });
  const bool moving = std::any_of(mayMove_.begin(), mayMove_.end(), [](const auto& file) {
    return file->mStatus() == TpFileStatusTransferring;
  });
  Application::shared().setIdleTimerDisabled(moving);
}

void TransferDevInteractionViewController::startRefresh() {
  // viewDidLoad() and the end of edit mode both come here. A second timer would replace the handle
  // of the first, which could then no longer be cancelled from here.
  if (timer) return;
  timer = every(kRefreshSeconds, [this] { refreshCells(); });
}

void TransferDevInteractionViewController::stopRefresh() {
  if (timer) timer->cancel();
  // The handle must be cleared as well, or startRefresh() would take the cancelled timer for a
  // running one and do nothing.
  timer.reset();
}

void TransferDevInteractionViewController::saveTaskToDatabase() {
  if (!mTaskInfo) return;
  engines_.tasks->saveTaskToDatabase(mTaskInfo, engines_.saveThread());
}

// ----- the send panel

void TransferDevInteractionViewController::sendFileAction() {
  // sendView_ doubles as the open state of the panel: set while it is shown, null otherwise.
  if (sendView_) {
    removeFileSendView();
  } else {
    addFileSendView();
  }
}

void TransferDevInteractionViewController::addFileSendView() {
  if (!contentLayerView) return;
  // For a content layer 416 points high the panel runs from 279.5 to 368, which leaves 48 points
  // below it.
  sendView_ =
      TransferSendActionView::create({0, contentLayerView->frame().height - 136.5, 320, 88.5});
  sendView_->setInteractionView(
      std::static_pointer_cast<TransferDevInteractionViewController>(shared_from_this()));
  contentLayerView->addSubview(sendView_);
  if (bigButton) bigButton->setHidden(false);
}

void TransferDevInteractionViewController::removeFileSendView() {
  if (sendView_) {
    sendView_->removeFromSuperview();
    sendView_.reset();
  }
  if (bigButton) bigButton->setHidden(true);
}

// ----- edit mode

void TransferDevInteractionViewController::editAction() {
  if (!contentLayerView) return;
  const double height = contentLayerView->frame().height;
  if (!isEditing_) {
    isEditing_ = true;
    stopRefresh();
    removeFileSendView();
    // Live cells are switched one by one, so that the change is animated without a reload. Cells
    // that appear later get the mode in cellForRow().
    for (const auto& weak : cellArray) {
      if (auto cell = weak.lock()) {
        cell->enterEditingWithAnimation(true);
        cell->setSelectionStyle(TableViewCell::SelectionStyle::kNone);
      }
    }
    editBtn->setTitle("完成", kStateNormal);
    editBtn->setTitleColor(Color::white(), kStateNormal);
    sendBtn->setHidden(true);
    // The three buttons are 93 wide at x 10, 113 and 216, which leaves 10 points between them and
    // 11 at the right edge of a 320-point screen.
    auto make = [&](double x, const char* picture, const char* hover, const char* disabled,
                    const char* title, std::function<void()> action) {
      auto button = Button::create({x, height - 44.5, 93, 39});
      button->setBackgroundImage(Image::named(picture), kStateNormal);
      button->setBackgroundImage(Image::named(hover), kStateHighlighted);
      button->setBackgroundImage(Image::named(disabled), kStateDisabled);
      button->setTitle(title, kStateNormal);
      button->setTitleColor(Color::white(), kStateNormal);
      button->setAutoresizingMask(kFlexibleTopMargin);
      button->addAction(ControlEvent::kTouchUpInside, std::move(action));
      contentLayerView->addSubview(button);
      return button;
    };
    const bool hasFiles = !recevieList.empty() || !sendList.empty();
    editSelectAllBtn =
        make(10, "select_all_btn.png", "select_all_btn_hover.png", "select_all_btn_disable.png",
             hasFiles ? "全选" : "取消全选", [this] { selectAllAct(); });
    // Select-all works only when there are rows. Delete and send start disabled and are enabled by
    // refreshEditButtons() once something is selected.
    editSelectAllBtn->setEnabled(hasFiles);
    isSelectedAll = false;
    editDelBtn = make(113, "del_btn.png", "del_btn_hover.png", "del_btn_disable.png", "删除",
                      [this] { editDelete(); });
    editDelBtn->setEnabled(false);
    editSendBtn = make(216, "send_btn.png", "send_btn_hover.png", "send_btn_disable.png", "发送",
                       [this] { editSend(); });
    editSendBtn->setEnabled(false);
  } else {
    isEditing_ = false;
    editSelectList.clear();
    // The marks go with the selection; the next reading makes fresh rows anyway.
    for (auto* list : {&recevieList, &sendList}) {
      for (auto& row : *list) row.isSelected = false;
    }
    for (const auto& weak : cellArray) {
      if (auto cell = weak.lock()) {
        cell->exitEditingWithAnimation(true);
        cell->setSelectionStyle(TableViewCell::SelectionStyle::kBlue);
      }
    }
    editBtn->setTitle("编辑", kStateNormal);
    // The pointers are cleared too: null buttons are how refreshEditButtons() and
    // refreshSelectAllBtn() know that there is nothing to update.
    for (auto* button : {&editSelectAllBtn, &editDelBtn, &editSendBtn}) {
      if (*button) (*button)->removeFromSuperview();
      button->reset();
    }
    sendBtn->setHidden(false);
    startRefresh();
  }
}

bool TransferDevInteractionViewController::transferInteractionCellWillChangeSelectionStatus(
    TransferInteractionCell& cell, bool selected) {
  const auto& row = cell.mFile();
  if (!row || !row->file) return true;
  // Removing before adding keeps each file in the list once, even if the same state is reported
  // twice, so the counts on the buttons stay right. The list holds the files themselves, not rows,
  // because rows are replaced at each reading.
  std::erase(editSelectList, row->file);
  if (selected) editSelectList.push_back(row->file);
  // The screen's own row model keeps the mark too, so a reload shows it.
  for (auto* list : {&recevieList, &sendList}) {
    for (auto& r : *list) {
      if (r.file == row->file) r.isSelected = selected;
    }
  }
  refreshEditButtons();
  return true;
}

void TransferDevInteractionViewController::refreshEditButtons() {
  if (!editSendBtn || !editDelBtn) return;
  // With three files selected the buttons read "发送(3)" and "删除(3)"; with none they lose the number
  // and are disabled.
  const size_t n = editSelectList.size();
  if (n > 0) {
    editSendBtn->setTitle(formatCount("发送(%d)", n), kStateNormal);
    editDelBtn->setTitle(formatCount("删除(%d)", n), kStateNormal);
  } else {
    editSendBtn->setTitle("发送", kStateNormal);
    editDelBtn->setTitle("删除", kStateNormal);
  }
  editSendBtn->setEnabled(n > 0);
  editDelBtn->setEnabled(n > 0);
  refreshSelectAllBtn();
}

void TransferDevInteractionViewController::refreshSelectAllBtn() {
  if (!editSelectAllBtn) return;
  const size_t rows = recevieList.size() + sendList.size();
  // Of five rows with four selected the button still offers "全选"; with the fifth it turns to
  // "取消全选". With no rows 0 < 0 is false, so it shows "取消全选" but is disabled below.
  if (editSelectList.size() < rows) {
    editSelectAllBtn->setTitle("全选", kStateNormal);
    isSelectedAll = false;
  } else {
    editSelectAllBtn->setTitle("取消全选", kStateNormal);
    isSelectedAll = true;
  }
  editSelectAllBtn->setEnabled(rows > 0);
}

void TransferDevInteractionViewController::selectAllAct() {
  editSelectList.clear();
  // The direction is fixed before refreshEditButtons() runs, since that call sets isSelectedAll
  // anew from the counts.
  const bool select = !isSelectedAll;
  for (auto* list : {&recevieList, &sendList}) {
    for (auto& row : *list) {
      row.isSelected = select;
      if (select && row.file) editSelectList.push_back(row.file);
    }
  }
  refreshEditButtons();
  // The timer is stopped in edit mode, so the new marks reach the cells only through this reload.
  if (tableView_) tableView_->reloadData();
}

void TransferDevInteractionViewController::editSend() {
  std::vector<std::string> paths;
  for (const auto& file : editSelectList) {
    // Shares and downloads are left out, and received files go only when done; files the user sent
    // go in any state. From a finished receive, a half-finished one and a share, one path is
    // forwarded. If nothing remains, nothing happens.
    const uint32_t type = file->mTaskType();
    if (type == TpTaskTypeShare || type == TpTaskTypeDownload) continue;
    if (type == TpTaskTypeReceive && file->mStatus() != TpFileStatusDone) continue;
    paths.push_back(file->mFullLocalPath());
  }
  if (paths.empty()) return;
  engines_.forwardFiles(paths, *this);
}

// Only asks the question; the deletion follows in clickedButtonAtIndex(), which works on the
// selection as it stands when the answer comes.
void TransferDevInteractionViewController::editDelete() {
  if (editSelectList.empty()) return;
  auto alert =
      AlertView::create("删除文件", formatCount("是否删除这%d个文件？", editSelectList.size()),
                        weakAs<AlertViewDelegate>(this), "取消", {"删除"});
  alert->setTag(kDeleteAlertTag);
  alert->show();
}

void TransferDevInteractionViewController::clickedButtonAtIndex(AlertView& alert, int index) {
  if (index != 1 || alert.tag() != kDeleteAlertTag) return;
  doDelete();
  // doDelete() refreshes the buttons while the old rows are still listed, so select-all is worked
  // out again here. After deleting all of three rows the first pass sees 0 of 3 and leaves it
  // enabled; this one sees no rows and disables it.
  refreshSelectAllBtn();
  // Saved at once, so that the stored task matches the shortened list.
  saveTaskToDatabase();
}

void TransferDevInteractionViewController::doDelete() {
  for (const auto& weak : cellArray) {
    if (auto cell = weak.lock()) cell->setIsSelected(false);
  }
  if (mTaskInfo) {
    for (const auto& file : editSelectList) {
      // A file with a download URL is cancelled at the downloader, any other is stopped by its
      // task.
      if (auto url = file->mDownloadURL()) {
        engines_.cancelDownload(*url, file);
      } else {
        mTaskInfo->stopFileTask(file);
      }
    }
    // A second pass, so that every selected file has been told to stop before the first one leaves
    // the list.
    for (const auto& file : editSelectList) mTaskInfo->removeFile(file);
  }
  editSelectList.clear();
  // Starts the task again only after the removals, so the deleted files are no longer in its list.
  if (mTaskInfo) mTaskInfo->startTask();
  refreshEditButtons();
  // Read explicitly, because no timer tick does it during edit mode; without it the deleted files
  // would stay on screen.
  analysisTaskList();
  if (tableView_) tableView_->reloadData();
}

void TransferDevInteractionViewController::backbtnPress() {
  // Stopped before the pop, so that no refresh runs while the screen is animated away.
  stopRefresh();
  if (auto* nav = WTUIManager::mainNavigationController()) nav->popViewController(true);
}

}  // namespace tw
