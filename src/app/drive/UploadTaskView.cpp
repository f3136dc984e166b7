/*
 * Shows the upload queue as a table and lets the user delete or send chosen items.
 * startPresentation copies the queue's list into taskList_; the rows and the flags in
 * isSelectedInEditMode refer to that copy by position, so the two have to change together and be
 * followed by a reload. Tag 1 on the right-hand button stands for edit mode, tag 1 on the
 * select-all button for everything selected. Taps on a row's box arrive in didSelectCell, which
 * keeps flags, selectedCount_ and button titles in step, and delete and send then read the flags.
 */
#include "app/drive/UploadTaskView.h"

#include "app/drive/UploadManager.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/CountedTitle.h"
#include "app/shell/TitleLayerButton.h"
#include "app/shell/TrsMainPageViewController.h"
#include "app/shell/WTUIManager.h"
#include "app/transfer/SendFileInfo.h"
#include "app/transfer/TransferSendDevListViewController.h"
#include "ui/Image.h"

namespace tw {

using namespace ui;

namespace {

// The button starts disabled: reloadTableView enables select-all once there are rows, and
// setActionTitles enables the other two once something is selected. `disabled` may be null, which
// sets no picture for that state.
std::shared_ptr<Button> barButton(Rect frame, const char* normal, const char* pressed,
                                  const char* disabled, const char* title) {
  auto button = Button::create(frame);
  button->setBackgroundImage(Image::named(normal), kStateNormal);
  button->setBackgroundImage(Image::named(pressed), kStateHighlighted);
  if (disabled) button->setBackgroundImage(Image::named(disabled), kStateDisabled);
  button->setTitle(title, kStateNormal);
  button->setTitleFont(Font::system(14));
  button->setEnabled(false);
  return button;
}

}  // namespace

UploadTaskView::Engines UploadTaskView::processEngines() {
  Engines e;
  if (auto* app = AppDelegate::shared()) e.queue = app->getGlobalUploadManager();
  e.sendLocalFiles = [](std::vector<std::string> paths) {
    TransferSendDevListViewController::pushWithFiles(SendFileInfo::localPaths(std::move(paths)));
  };
  return e;
}

UploadTaskView::UploadTaskView() : UploadTaskView(processEngines()) {}

UploadTaskView::UploadTaskView(Engines engines) : engines_(std::move(engines)) {}

UploadTaskView::~UploadTaskView() {
  // The rows outlive the list in the reuse pool only as long as the table does; they unbind
  // themselves when they go.
  updateObserver_.reset();
}

// engines_.queue must be set before the view loads, as loading already reads the list through
// here.
UploadManager& UploadTaskView::queue() { return *engines_.queue; }

void UploadTaskView::viewDidLoad() {
  TwoLayerViewController::viewDidLoad();
  setTitleLayerTitle(kTitle);
  setTitle(kTitle);

  const double buttonY = titleLayerButtonY(*this);
  addTitleLayerBackButton(*this, buttonY, [this] { btnGotoFirstPage(); });
  mRightUpBtn =
      addTitleLayerRightButton(*this, buttonY, "操作", [this] { onRightUpButtonClick(); });
  mRightUpBtn->setTag(0);

  tableView_ = TableView::create({0, 0, 320, 368});
  tableView_->setBackgroundColor(Color::rgb255(243, 247, 249));
  tableView_->setSeparatorStyle(TableView::SeparatorStyle::kNone);
  tableView_->setRowHeight(UploadListCell::kRowHeight);
  tableView_->allowsSelection = false;
  tableView_->setDataSource(weakAs<TableViewDataSource>(this));
  tableView_->setDelegate(weakAs<TableViewDelegate>(this));
  contentLayerView->addSubview(tableView_);

  // The bar starts at y 368, where the table ends, so showing it covers no row.
  mBottomView = std::make_shared<View>(Rect{0, 368, 320, 48});
  mBottomView->setBackgroundColor(Color::gray());
  mBottomView->setHidden(true);
  mSelectAllBtn = barButton({10, 4.5, 93.5, 39}, "select_all_btn.png", "select_all_btn_hover.png",
                            nullptr, "全选");
  mSelectAllBtn->setTag(0);
  mSelectAllBtn->addAction(ControlEvent::kTouchUpInside, [this] { btnSelectAll(); });
  mBottomView->addSubview(mSelectAllBtn);
  mDelBtn = barButton({114, 4, 93.5, 39}, "del_btn.png.png", "del_btn_hover.png",
                      "del_btn_disable.png", "删除");
  mDelBtn->addAction(ControlEvent::kTouchUpInside, [this] { btnDelete(); });
  mBottomView->addSubview(mDelBtn);
  mSentBtn = barButton({216.5, 4, 93.5, 39}, "send_btn.png", "send_btn_hover.png",
                       "send_btn_disable.png", "发送");
  mSentBtn->setBackgroundColor(Color::clear());
  mSentBtn->addAction(ControlEvent::kTouchUpInside, [this] { btnSent(); });
  mBottomView->addSubview(mSentBtn);
  contentLayerView->addSubview(mBottomView);

  mNoTaskTipLabel = Label::create({0, 0, 150, 30}, kNoTaskText);
  mNoTaskTipLabel->setCenter(tableView_->center());
  mNoTaskTipLabel->setFont(Font::system(12));
  mNoTaskTipLabel->setTextColor(Color::rgb255(111, 143, 202));
  mNoTaskTipLabel->setTextAlignment(TextAlignment::kCenter);
  mNoTaskTipLabel->setBackgroundColor(Color::clear());
  contentLayerView->addSubview(mNoTaskTipLabel);

  // The callback captures a bare `this`, so the destructor drops the observer. Registration and
  // the first presentation come last because startPresentation uses the table, label and buttons
  // made above.
  updateObserver_ = rt::NotificationCenter::defaultCenter().addObserver(
      kUpdateNotification, [this](const rt::Notification&) { startPresentation(); });
  startPresentation();
}

void UploadTaskView::viewWillAppear(bool animated) {
  TwoLayerViewController::viewWillAppear(animated);
  if (isViewLoaded()) startPresentation();
}

// The flags are made anew with the list, because old positions could now point at other items. A
// refresh during edit mode therefore keeps the mode but drops the selection.
void UploadTaskView::startPresentation() {
  if (!isViewLoaded()) return;
  taskList_ = queue().getUPloadList();
  mNoTaskTipLabel->setHidden(true);
  isSelectedInEditMode.assign(taskList_.size(), false);
  reloadTableView();
}

// Leaves the select-all tag and the count at 0 and the flags sized to taskList_, whatever they
// were before.
void UploadTaskView::reloadTableView() {
  mNoTaskTipLabel->setHidden(!taskList_.empty());
  mSelectAllBtn->setEnabled(!taskList_.empty());
  // Runs select-all from its "everything selected" side, which turns every flag off.
  mSelectAllBtn->setTag(1);
  btnSelectAll();
  tableView_->reloadData();
}

void UploadTaskView::btnGotoFirstPage() {
  auto* nav = WTUIManager::mainNavigationController();
  if (!nav) return;
  // Popped without animation, so that just the push is seen moving. The pop may release this
  // screen, so nothing after it touches a member.
  nav->popToRootViewController(false);
  if (const auto& makeHome = TrsMainPageViewController::cloudScreenMaker()) {
    nav->pushViewController(makeHome(), true);
  }
}

// With 0 both buttons are disabled and carry their plain titles; with 3 they are enabled and the
// titles are built with that count.
void UploadTaskView::setActionTitles(int count) {
  bool any = count >= 1;
  mSentBtn->setEnabled(any);
  mDelBtn->setEnabled(any);
  mSentBtn->setTitle(any ? countedTitle("发送", count) : "发送", kStateNormal);
  mDelBtn->setTitle(any ? countedTitle("删除", count) : "删除", kStateNormal);
}

void UploadTaskView::onRightUpButtonClick() {
  if (mRightUpBtn->tag() == 1) {
    mRightUpBtn->setTag(0);
    mRightUpBtn->setTitle("操作", kStateNormal);
    mBottomView->setHidden(true);
    if (setTabBarHidden) setTabBarHidden(false);
    // The mode has to change before the reload, as cellForRow hands isEditMode_ to the rows it
    // builds.
    isEditMode_ = false;
    reloadTableView();
    return;
  }
  isSelectedInEditMode.assign(taskList_.size(), false);
  mRightUpBtn->setTag(1);
  mRightUpBtn->setTitle("取消", kStateNormal);
  mBottomView->setHidden(false);
  if (setTabBarHidden) setTabBarHidden(true);
  isEditMode_ = true;
  reloadTableView();
  selectedCount_ = 0;
  setActionTitles(0);
}

// Toggles on its own tag. With five rows and tag 0 it sets the tag to 1, the count to 5 and all
// five flags; the next tap clears them again.
void UploadTaskView::btnSelectAll() {
  if (mSelectAllBtn->tag() == 1) {
    mSelectAllBtn->setTag(0);
    selectedCount_ = 0;
    mSelectAllBtn->setTitle("全选", kStateNormal);
    setActionTitles(0);
    isSelectedInEditMode.assign(taskList_.size(), false);
  } else {
    mSelectAllBtn->setTag(1);
    selectedCount_ = static_cast<int>(taskList_.size());
    mSelectAllBtn->setTitle("取消全选", kStateNormal);
    setActionTitles(selectedCount_);
    isSelectedInEditMode.assign(taskList_.size(), true);
  }
  // Rows take their box state from the flags when they are built, so the reload is what makes the
  // change visible.
  tableView_->reloadData();
}

// The cell's box already has its new state, which moves the count by one. With three rows and two
// selected, selecting the third gives 3 == 3 and turns the select-all button to its deselect side;
// deselecting one gives 2 and turns it back.
void UploadTaskView::didSelectCell(UploadListCell& cell) {
  if (!isEditMode_) return;
  bool selected = cell.isBoxSelected();
  selectedCount_ += selected ? 1 : -1;
  // indexNum is -1 in a cell not yet bound, so it is checked against both ends before it indexes
  // the flags.
  if (cell.indexNum >= 0 && static_cast<size_t>(cell.indexNum) < isSelectedInEditMode.size()) {
    isSelectedInEditMode[cell.indexNum] = selected;
  }
  if (selectedCount_ < 1) {
    setActionTitles(0);
    if (mSelectAllBtn->tag() == 1) {
      mSelectAllBtn->setTag(0);
      mSelectAllBtn->setTitle("全选", kStateNormal);
    }
    return;
  }
  setActionTitles(selectedCount_);
  if (static_cast<size_t>(selectedCount_) == isSelectedInEditMode.size()) {
    mSelectAllBtn->setTag(1);
    mSelectAllBtn->setTitle("取消全选", kStateNormal);
  } else if (mSelectAllBtn->tag() == 1) {
    mSelectAllBtn->setTag(0);
    mSelectAllBtn->setTitle("全选", kStateNormal);
  }
}

// Just asks; the deletion itself waits for the answer in clickedButtonAtIndex.
void UploadTaskView::btnDelete() {
  auto alert =
      AlertView::create("", kDeleteQuestion, weakAs<AlertViewDelegate>(this), "确定", {"取消"});
  alert->show();
}

// Gives the paths in row order: flags true, false, true yield those of rows 0 and 2. The queue is
// addressed by path and not by position, as its own list may have changed since the copy was
// taken. Queue items sharing a path are thus deleted together, even if one alone was selected.
std::vector<std::string> UploadTaskView::flaggedLocalPaths(bool skipPreparing) const {
  std::vector<std::string> paths;
  for (size_t row = 0; row < isSelectedInEditMode.size() && row < taskList_.size(); ++row) {
    if (!isSelectedInEditMode[row]) continue;
    const auto& info = taskList_[row];
    if (skipPreparing && info->mUploadStatus == UploadStatusPreparing) continue;
    paths.push_back(info->mLocalPath);
  }
  return paths;
}

// Index 0 is taken as the confirmation. The flags are read now and not when the question was
// shown, so if a refresh cleared them in between, nothing is deleted.
void UploadTaskView::clickedButtonAtIndex(AlertView&, int index) {
  if (index != 0) return;
  // Collected first, then cleared: clearing while walking would skip rows.
  auto paths = flaggedLocalPaths(false);
  isSelectedInEditMode.assign(isSelectedInEditMode.size(), false);
  if (paths.empty()) return;
  queue().deleteDownloadWithLocalPath(paths);
  // The queue tells the photos about a deletion but not the rows, so the copy has to be read again
  // here.
  taskList_ = queue().getUPloadList();
  isSelectedInEditMode.assign(taskList_.size(), false);
  reloadTableView();
  selectedCount_ = 0;
  setActionTitles(0);
}

// Hands over paths alone; the queue, the selection and edit mode stay as they are.
void UploadTaskView::btnSent() {
  // A camera shot still being written is only an empty placeholder file: it is not sent.
  auto paths = flaggedLocalPaths(true);
  if (paths.empty()) return;
  if (engines_.sendLocalFiles) engines_.sendLocalFiles(std::move(paths));
}

int UploadTaskView::numberOfRows(TableView&, int) { return static_cast<int>(taskList_.size()); }

std::shared_ptr<TableViewCell> UploadTaskView::cellForRow(TableView& table, IndexPath indexPath) {
  auto reused = std::dynamic_pointer_cast<UploadListCell>(
      table.dequeueReusableCell(UploadListCell::kIdentifier));
  auto cell = reused ? reused
                     : std::make_shared<UploadListCell>(UploadListCell::kIdentifier,
                                                        weakAs<UploadListSelectDelegate>(this));
  int row = indexPath.row;
  // Compared before bind gives the cell its new row. A cell that already showed this row animates,
  // as when edit mode is toggled; one that moves from row 4 to row 7, or is new with -1, takes its
  // layout at once.
  bool sameRow = cell->indexNum == row;
  const auto& info = taskList_[row];
  cell->bind(info, row);
  bool selected =
      static_cast<size_t>(row) < isSelectedInEditMode.size() && isSelectedInEditMode[row];
  cell->makeUIWithUploadInfo(info, isEditMode_, selected, sameRow);
  return cell;
}

}  // namespace tw
