/*
 * Shows the drive one folder at a time, loads it page by page, and lets items be selected for
 * deleting or sending. mCurFilePath holds the folders opened and mAllFileSet the lists loaded for
 * them, with the root's list first, so the second is one longer than the first and going back
 * needs no request. Lists and deletes share one request slot, mRequestId with pending_ for its
 * kind, and an answer that matches neither is dropped. Each load starts an indicator before
 * getFileList(), and stopAllActivity() ends whichever one runs. Reaching the load-more row loads
 * the next page, unless moreHeld_ holds it back after a failure.
 */
#include "app/drive/NetBoxShowListViewController.h"

#include <algorithm>

#include "app/drive/MoreInfoCell.h"
#include "app/drive/NetBoxFileListTableViewFileCell.h"
#include "app/drive/NetBoxFileListTableViewFolderCell.h"
#include "app/drive/NetBoxHomePageViewController.h"
#include "app/drive/WeakRelay.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/BPSystem.h"
#include "app/shell/CountedTitle.h"
#include "app/shell/TitleLayerButton.h"
#include "app/shell/WTUIManager.h"
#include "cloud/box/BpFeedBox.h"
#include "cloud/storage/BpStorageLayout.h"
#include "cloud/thumb/BpThumbManager.h"
#include "common/tw_common.h"
#include "rt/Utf8.h"
#include "ui/Application.h"
#include "ui/Image.h"
#include "ui/Label.h"

namespace tw {

using namespace ui;

namespace {

constexpr const char* kNoNetworkMessage = "网络错误,请检查网络";
constexpr const char* kListFailedMessage = "获取数据失败";
constexpr const char* kEmptyFolderMessage = "文件列表为空";

// Passes the answers on without the user data; the controller tells its requests apart by task id.
class ListListener : public FileListener, WeakRelay<NetBoxShowListViewController> {
 public:
  using WeakRelay::WeakRelay;
  void getUserFileListRet(std::shared_ptr<BpFileList> list, int32_t retCode, const std::any&,
                          uint32_t taskId) override {
    relay(&NetBoxShowListViewController::getUserFileListRet, std::move(list), retCode, taskId);
  }
  void deleteFilesWithPathsRet(std::optional<std::string>, int32_t retCode, int32_t successCount,
                               int32_t failedCount, const std::any&, uint32_t taskId) override {
    relay(&NetBoxShowListViewController::deleteFilesWithPathsRet, retCode, successCount,
          failedCount, taskId);
  }
};

void showMessage(const std::string& message) { AlertView::create("", message, {}, "确定")->show(); }

// Compares pointers, not paths: the same drive item loaded a second time is another record and
// does not count as held.
bool holds(const std::vector<std::shared_ptr<BpFile>>& list, const std::shared_ptr<BpFile>& f) {
  return std::find(list.begin(), list.end(), f) != list.end();
}

// Keeps the order of the rest, and does nothing for a record that is not in the list.
void drop(std::vector<std::shared_ptr<BpFile>>& list, const std::shared_ptr<BpFile>& f) {
  list.erase(std::remove(list.begin(), list.end(), f), list.end());
}

}  // namespace

NetBoxShowListViewController::Engines NetBoxShowListViewController::processEngines() {
  Engines e;
  e.listPage = [](const std::string& userId, const std::string& path, int32_t pageNo,
                  std::shared_ptr<FileListener> listener) {
    return BpFeedBox::instance().getUserFileListWithPageNo(userId, path, pageNo, std::any(),
                                                           std::move(listener));
  };
  e.deleteFiles = [](const std::vector<std::string>& paths, const std::vector<int32_t>& types,
                     const std::string& userId, std::shared_ptr<FileListener> listener) {
    return BpFeedBox::instance().deleteFilesWithPaths(paths, types, userId, std::any(),
                                                      std::move(listener));
  };
  e.cancel = [](uint32_t taskId) { BpFeedBox::instance().cancel(taskId); };
  e.netStatus = [] {
    auto* app = AppDelegate::shared();
    return app ? app->getCurNetStatus() : 0;
  };
  // No value means no file is stored for that address and type; the row then turns to loadIcon.
  e.cachedThumb = [](const std::string& url, int32_t type) -> std::optional<std::string> {
    const BpStorageLayout layout = BpStorageLayout::manager();
    if (!layout.isThumbFileExist(url, type)) return std::nullopt;
    return layout.getThumbFilePath(url, type);
  };
  e.loadIcon = [](const std::string& url, int32_t type, std::any userData,
                  std::shared_ptr<IBpIconListenner> listener) {
    return BpThumbManager::defaultManager()->loadIcon(url, type, std::move(userData),
                                                      std::move(listener));
  };
  e.cancelLoadIcon = [](const std::shared_ptr<BpToken>& token) {
    BpThumbManager::defaultManager()->cancelLoadIcon(token);
  };
  return e;
}

NetBoxShowListViewController::NetBoxShowListViewController()
    : NetBoxShowListViewController(processEngines()) {}

NetBoxShowListViewController::NetBoxShowListViewController(Engines engines)
    : engines_(std::move(engines)) {
  setContentLayerViewSize({320, 368});
  setTitleLayerTitleText(kTitle);
  setTitle(kTitle);
}

NetBoxShowListViewController::~NetBoxShowListViewController() {
  if (mRequestId != 0 && engines_.cancel) engines_.cancel(mRequestId);
}

// Made on first use, since shared_from_this() does not work in the constructor. Lists and deletes
// share this listener.
std::shared_ptr<FileListener> NetBoxShowListViewController::listener() {
  if (!listener_) {
    listener_ = std::make_shared<ListListener>(
        std::static_pointer_cast<NetBoxShowListViewController>(shared_from_this()));
  }
  return listener_;
}

// Title layer 44 plus content 368 makes 412. Edit mode enlarges both by 48, and hideEdittingView
// sets these same numbers again.
void NetBoxShowListViewController::loadView() {
  TwoLayerViewController::loadView();
  view().setFrame({0, 0, 320, 412});
  contentLayerView->setFrame({0, 44, 320, 368});
  contentLayerViewBkg->removeFromSuperview();
}

void NetBoxShowListViewController::viewDidLoad() {
  TwoLayerViewController::viewDidLoad();

  const double buttonY = titleLayerButtonY(*this);
  addTitleLayerBackButton(*this, buttonY, [this] { backBtnTap(); });
  mEditWorkBtn =
      addTitleLayerRightButton(*this, buttonY, "操作", [this] { changeTableViewState(); });
  mEditWorkBtn->setTitle("取消", kStateSelected);
  mEditWorkBtn->setTitle("取消", kStateSelected | kStateHighlighted);

  mTableView = TableView::create({0, 0, 320, 368}, TableView::Style::kPlain);
  mTableView->setSeparatorStyle(TableView::SeparatorStyle::kNone);
  // Every row is as high as an item row (the load-more row draws in its top 50 points): with
  // one height the table lays out a reload without asking for each of the rows loaded so far,
  // so the thousandth page costs what the first did.
  mTableView->setRowHeight(kItemRowHeight);
  mTableView->setBackgroundColor(Color::clear());
  mTableView->showsVerticalScrollIndicator = true;
  mTableView->alwaysBounceVertical = true;
  mTableView->setDataSource(weakAs<TableViewDataSource>(this));
  mTableView->setDelegate(weakAs<TableViewDelegate>(this));
  contentLayerView->addSubview(mTableView);

  // The refresh view sees no drags by itself: willBeginDragging, didScroll and didEndDragging
  // below pass them on.
  mRefreshView = std::make_shared<RefreshView>();
  mRefreshView->setupWithOwner(mTableView.get(), weakAs<RefreshViewDelegate>(this));

  auto& center = rt::NotificationCenter::defaultCenter();
  resignActive_ =
      center.addObserver(Application::kWillResignActiveNotification,
                         [this](const rt::Notification&) { onApplicationWillResignActive(); });
  becomeActive_ = center.addObserver(Application::kDidBecomeActiveNotification,
                                     [this](const rt::Notification&) { afterBecomingActive(); });
  mCurFilePath.clear();
  mAllFileSet.clear();
  // Needs the table and the refresh view, so it comes after both.
  updateFileList();
}

// ----- loading

bool NetBoxShowListViewController::isBusy() const {
  // Covers the activity indicator and the pull-down refresh. The load-more row waits separately,
  // so callers ask isMoreWaiting() as well.
  return getIsLoading() || (mRefreshView && mRefreshView->loading());
}

bool NetBoxShowListViewController::isMoreWaiting() const {
  return mMoreInfoCell && mMoreInfoCell->isWaiting();
}

// Starts over at the root: the path is emptied and one new list becomes the only level, whatever
// folder was open.
void NetBoxShowListViewController::updateFileList() {
  if (isBusy() || isMoreWaiting()) return;
  mCurFilePath.clear();
  mAllFileSet.clear();
  mCurFileList = std::make_shared<FileListItem>();
  mAllFileSet.push_back(mCurFileList);
  moreHeld_ = false;
  clearSelection();
  mTableView->reloadData();
  showActivity();
  getFileList();
}

// Reloads the open folder from its first page and leaves the levels above it as they are. With the
// page number at 0, getFileList() asks for page 1.
void NetBoxShowListViewController::refreshCurList() {
  if (isBusy() || isMoreWaiting() || !mCurFileList) return;
  mCurFileList->mFileList.clear();
  mCurFileList->mCurPageNumber = 0;
  mCurFileList->isRemain = true;
  moreHeld_ = false;
  // The reloaded items are new records: a selection of the old ones would count items that
  // no row shows as selected.
  clearSelection();
  mTableView->reloadData();
  // Only after the isBusy() test above, which would be true from here on.
  mRefreshView->startLoading();
  getFileList();
}

// The caller has already put the folder on mCurFilePath, from which getFileList() takes the path.
// It must also have made the checks of the next line itself, or a return there would leave the
// path one level ahead of the lists.
void NetBoxShowListViewController::gotoSubFolder() {
  if (isBusy() || isMoreWaiting()) return;
  mCurFileList = std::make_shared<FileListItem>();
  mAllFileSet.push_back(mCurFileList);
  moreHeld_ = false;
  mTableView->reloadData();
  showActivity();
  getFileList();
}

// cellForRow calls this whenever it builds the load-more row, so repeated calls are normal; the
// checks let only one of them start a request.
void NetBoxShowListViewController::getMoreFile() {
  if (isBusy() || isMoreWaiting() || !mCurFileList || !mCurFileList->isRemain) return;
  if (mRequestId != 0) return;
  // Before getFileList(), which without a network ends the wait again through stopAllActivity().
  if (mMoreInfoCell) mMoreInfoCell->beginWait();
  getFileList();
}

// Asks for the page after the last one counted. Without a network it leaves before the page number
// changes, so the next try asks for the same page.
void NetBoxShowListViewController::getFileList() {
  if (!engines_.netStatus || engines_.netStatus() == 0) {
    auto alert = AlertView::create("", kNoNetworkMessage, {}, "确定");
    alert->setTag(kAlertNoNetwork);
    alert->show();
    stopAllActivity();
    return;
  }
  hideErrMessage();
  const std::string path = getFilePath();
  // Counted before the answer: 0 becomes 1 for a first page. A failed answer and the cancel in
  // onApplicationWillResignActive take the step back.
  mCurFileList->mCurPageNumber += 1;
  pending_ = Pending::kList;
  mRequestId = engines_.listPage(BPSystem::getUserId().value_or(""), path,
                                 mCurFileList->mCurPageNumber, listener());
}

// The last folder is enough, because its record carries the path of its parent.
std::string NetBoxShowListViewController::getFilePath() const {
  if (mCurFilePath.empty()) return "/";
  const BpFile& last = *mCurFilePath.back();
  return drivePath(last);
}

// Adds the slash only where it is missing: "/a" and "b" give "/a/b", "/" and "b" give "/b", and an
// empty path and "b" give "/b" too.
std::string NetBoxShowListViewController::drivePath(const BpFile& file) {
  std::string path = file.mPath;
  if (path.empty() || path.back() != '/') path += '/';
  return path + file.mFileName;
}

// Each indicator is tested on its own, so callers need not know how the load was started.
void NetBoxShowListViewController::stopAllActivity() {
  if (getIsLoading()) hideActivity();
  if (mRefreshView && mRefreshView->loading()) mRefreshView->stopLoading();
  if (isMoreWaiting()) mMoreInfoCell->endWait();
}

void NetBoxShowListViewController::getUserFileListRet(std::shared_ptr<BpFileList> list,
                                                      int32_t retCode, uint32_t taskId) {
  // Only the pending request's answer counts; a cancelled one never comes.
  if (taskId != mRequestId || pending_ != Pending::kList) return;
  mRequestId = 0;
  pending_ = Pending::kNone;
  FileListItem& folder = *mCurFileList;
  folder.isRemain = true;
  // 404 is handled as an answer, not a failure: without a list the folder counts as fully loaded.
  // With other codes the page number goes back, from 3 to 2 for a failed third page, and moreHeld_
  // keeps the reload below from asking again at once.
  if (retCode != 0 && retCode != 404) {
    showErrMessage(kListFailedMessage);
    folder.mCurPageNumber -= 1;
    moreHeld_ = true;
  } else {
    // With mPageNum at 3, page 2 leaves more to load (2 < 3) and page 3 does not. A page that
    // brought nothing ends the folder at any number.
    if (list) {
      folder.mFileList.insert(folder.mFileList.end(), list->mFileList.begin(),
                              list->mFileList.end());
      // More pages only while the page count lies ahead and this page brought something: a
      // folder that shrank meanwhile would otherwise be asked for ever higher pages. What came
      // is counted, not taken from the answer's own count of it.
      folder.isRemain = folder.mCurPageNumber < list->mPageNum && list->mReceivedNum > 0;
    } else {
      folder.isRemain = false;
    }
    // Nothing came for the whole folder: with isRemain off as well, the load-more row goes and
    // only the message is left.
    if (folder.mFileList.empty()) {
      showErrMessage(kEmptyFolderMessage);
      folder.isRemain = false;
    }
  }
  mTableView->reloadData();
  stopAllActivity();
}

// ----- navigation

void NetBoxShowListViewController::cancelPending() {
  // Setting the id to 0 makes a late answer fail its check. The page number is not taken back
  // here: going back drops that level anyway, and onApplicationWillResignActive does it itself.
  if (mRequestId != 0 && engines_.cancel) engines_.cancel(mRequestId);
  mRequestId = 0;
  pending_ = Pending::kNone;
}

void NetBoxShowListViewController::backBtnTap() {
  if (!mCurFilePath.empty()) {
    gotoPrevView();
  } else {
    gotoHomeView();
  }
}

// With folders A and B open, the path goes from A, B to A and the lists from root, A, B to root,
// A; the list of A is shown again as it was loaded. The root's list is never removed, so back()
// always has an element.
void NetBoxShowListViewController::gotoPrevView() {
  cancelPending();
  stopAllActivity();
  hideErrMessage();
  if (!mCurFilePath.empty()) mCurFilePath.pop_back();
  if (mAllFileSet.size() > 1) mAllFileSet.pop_back();
  mCurFileList = mAllFileSet.back();
  moreHeld_ = false;
  // The selected records belong to the folder just left, and the buttons would go on counting
  // them.
  if (isEditting) {
    clearSelection();
    updateEdittingView();
  }
  // The level shows from its top, not at the offset the deeper folder was scrolled to.
  mTableView->setContentOffset(mTableView->minimumContentOffset());
  mTableView->reloadData();
}

// The request and the indicators are ended before the navigation controller is looked up, so that
// happens even when there is none.
void NetBoxShowListViewController::gotoHomeView() {
  cancelPending();
  stopAllActivity();
  auto* nav = WTUIManager::mainNavigationController();
  if (!nav) return;
  // Holds this screen while the stack lets go of it.
  auto self = shared_from_this();
  nav->popToRootViewController(false);
  nav->pushViewController(std::make_shared<NetBoxHomePageViewController>(), true);
}

void NetBoxShowListViewController::onApplicationWillResignActive() {
  if (mRequestId == 0) return;
  // Kept because cancelPending() resets pending_.
  const Pending was = pending_;
  cancelPending();
  stopAllActivity();
  if (was == Pending::kList) {
    // A cancelled first page returns to 0, by which afterBecomingActive() knows that the folder
    // was never loaded. A cancelled third page returns to 2, and the items loaded so far stay.
    mCurFileList->mCurPageNumber -= 1;
  } else if (was == Pending::kDelete) {
    // The service may have deleted some of the items already.
    reloadWhenActive_ = true;
  }
}

// Also reloads a folder whose first page failed with an error, since that too leaves the page
// number at 0.
void NetBoxShowListViewController::afterBecomingActive() {
  if (mRequestId != 0 || isBusy() || !mCurFileList) return;
  // A cancelled delete, or a first page that never came: the folder on screen is not what
  // the drive holds.
  if (reloadWhenActive_ || mCurFileList->mCurPageNumber == 0) {
    reloadWhenActive_ = false;
    refreshCurList();
  }
}

// ----- the message over the table

void NetBoxShowListViewController::showErrMessage(const std::string& text) {
  // Made on first use and then reused. Its centre is taken from the table, which lies in the same
  // parent view.
  if (!mErrMessageLabel) {
    mErrMessageLabel = Label::create({0, 0, 320, 25});
    mErrMessageLabel->setTextAlignment(TextAlignment::kCenter);
    mErrMessageLabel->setFont(Font::system(13));
    mErrMessageLabel->setAlpha(0.5);
    mErrMessageLabel->setBackgroundColor(Color::clear());
    mErrMessageLabel->setCenter(mTableView->center());
    contentLayerView->addSubview(mErrMessageLabel);
  }
  contentLayerView->bringSubviewToFront(*mErrMessageLabel);
  mErrMessageLabel->setText(text);
  mErrMessageLabel->setHidden(false);
}

void NetBoxShowListViewController::hideErrMessage() {
  if (!mErrMessageLabel) return;
  mErrMessageLabel->setHidden(true);
  mErrMessageLabel->setText("");
}

std::string NetBoxShowListViewController::errMessage() const {
  return mErrMessageLabel && !mErrMessageLabel->isHidden() ? mErrMessageLabel->text() : "";
}

// ----- table

bool NetBoxShowListViewController::isMoreCellNeedShow() const {
  // Items alone are enough, because the row then says that there are no more. Only a folder that
  // is empty and fully loaded goes without it.
  return mCurFileList && (mCurFileList->isRemain || !mCurFileList->mFileList.empty());
}

// 40 items give 41 rows, the last of them, row 40, being the load-more row.
int NetBoxShowListViewController::numberOfRows(TableView&, int) {
  if (!mCurFileList) return 0;
  return static_cast<int>(mCurFileList->mFileList.size()) + (isMoreCellNeedShow() ? 1 : 0);
}

std::shared_ptr<TableViewCell> NetBoxShowListViewController::cellForRow(TableView& table,
                                                                        IndexPath indexPath) {
  const auto& items = mCurFileList->mFileList;
  const auto row = static_cast<size_t>(indexPath.row);
  if (row >= items.size()) {
    auto cell = std::dynamic_pointer_cast<MoreInfoCell>(
        table.dequeueReusableCell(MoreInfoCell::kIdentifier));
    if (!cell) {
      // The kept cell is used again only while it lies in no view, as a view cannot be in two
      // places at once.
      cell = mMoreInfoCell && !mMoreInfoCell->superview() ? mMoreInfoCell
                                                          : std::make_shared<MoreInfoCell>();
    }
    // isMoreWaiting() and stopAllActivity() work on this member, so it has to be the cell last
    // handed to the table.
    mMoreInfoCell = cell;
    if (mCurFileList->isRemain && moreHeld_) {
      // The page failed: nothing loads until the row is tapped or comes into view again.
      cell->makeFailedUI(kListFailedMessage);
    } else if (mCurFileList->isRemain) {
      cell->makeNormalUI();
      // Showing the row loads the next page (never as row 0: the first page is on its way).
      if (row != 0) getMoreFile();
    } else if (!items.empty()) {
      cell->makeNomoreUI();
    }
    return cell;
  }

  const std::shared_ptr<BpFile>& file = items[row];
  std::shared_ptr<NetBoxFileListTableViewCell> cell;
  const bool folder = file->mType == 2;
  const char* identifier = folder ? NetBoxFileListTableViewFolderCell::kIdentifier
                                  : NetBoxFileListTableViewFileCell::kIdentifier;
  cell =
      std::dynamic_pointer_cast<NetBoxFileListTableViewCell>(table.dequeueReusableCell(identifier));
  if (!cell) {
    if (folder) {
      cell = std::make_shared<NetBoxFileListTableViewFolderCell>();
    } else {
      cell = std::make_shared<NetBoxFileListTableViewFileCell>(engines_);
    }
    // Done once for each new cell. makeUI() has to come before the labels are used below, since it
    // creates them.
    cell->setSelectionDelegate(weakAs<TableViewCellSelectedStateChangeDelegate>(this));
    cell->makeUI();
  }
  // A reused cell still carries the state of its former row, so edit mode and selection are set
  // each time.
  cell->setState(isEditting, holds(mEdittingAllSelectedList, file));
  cell->setFile(file);
  if (auto* f = dynamic_cast<NetBoxFileListTableViewFolderCell*>(cell.get())) {
    f->nameLabel()->setText(rt::shownName(file->mFileName));
  } else if (auto* c = dynamic_cast<NetBoxFileListTableViewFileCell*>(cell.get())) {
    c->nameLabel()->setText(rt::shownName(file->mFileName));
    c->sizeLabel()->setText(tw_common::formatFileSizeToString(file->mFileSize).value_or(""));
    // After setFile(), which decides whether a running thumbnail request still belongs to this
    // row.
    c->downloadThumbImage();
  }
  return cell;
}

// In edit mode a tap on the row does nothing here; the selection changes through
// TableViewCellChangeSelectState.
void NetBoxShowListViewController::didSelectRow(TableView& table, IndexPath indexPath) {
  table.deselectRow(indexPath, false);
  if (isEditting || isBusy() || isMoreWaiting() || !mCurFileList) return;
  hideErrMessage();
  const auto& items = mCurFileList->mFileList;
  const auto row = static_cast<size_t>(indexPath.row);
  if (row >= items.size()) {
    // After a failed page the row waits for the user: a tap asks again, also for a first page.
    if (moreHeld_ && mCurFileList->isRemain) {
      // Released first, so that a row built again meanwhile shows its normal state. The failed
      // page was uncounted, so getMoreFile() asks for that same page.
      moreHeld_ = false;
      if (mMoreInfoCell) mMoreInfoCell->makeNormalUI();
      getMoreFile();
    }
    return;
  }
  const std::shared_ptr<BpFile> file = items[row];
  if (file->mType == 2) {
    // Before gotoSubFolder(), which loads whatever folder is last in the path.
    mCurFilePath.push_back(file);
    gotoSubFolder();
  } else {
    downloadFile(file);
  }
}

void NetBoxShowListViewController::downloadFile(const std::shared_ptr<BpFile>& file) {
  if (auto d = mNetBoxShowListViewDelegate.lock()) d->downloadFile(file);
}

void NetBoxShowListViewController::willBeginDragging(ScrollView& view) {
  mRefreshView->scrollViewWillBeginDragging(view);
}

void NetBoxShowListViewController::didScroll(ScrollView& view) {
  // The table has its delegate before viewDidLoad makes the refresh view, so a scroll in between
  // would find none.
  if (mRefreshView) mRefreshView->scrollViewDidScroll(view);
  // A row held after a failed page asks again when it next comes into view; it has to leave
  // the view first, so that the table laid out again under it never asks by itself.
  if (moreHeld_ && !isMoreRowInView()) moreHeld_ = false;
}

// The load-more row's index is the number of items. It counts as in view when it overlaps the
// visible part: with 368 to 736 shown, a row from 700 to 760 is in view, while one starting at 736
// is not.
bool NetBoxShowListViewController::isMoreRowInView() {
  if (!mCurFileList || !mTableView || !isMoreCellNeedShow()) return false;
  const Rect row = mTableView->rectForRow({0, static_cast<int>(mCurFileList->mFileList.size())});
  const Rect shown = mTableView->bounds();
  return row.height > 0 && row.y < shown.maxY() && row.maxY() > shown.y;
}

void NetBoxShowListViewController::didEndDragging(ScrollView& view, bool) {
  mRefreshView->scrollViewDidEndDragging(view);
}

void NetBoxShowListViewController::refreshViewDidCallBack() { refreshCurList(); }

// ----- edit mode

void NetBoxShowListViewController::changeTableViewState() {
  // Switched first, because the reload at the end and clearSelection() in both branches read the
  // new value.
  isEditting = !isEditting;
  mEditWorkBtn->setSelected(isEditting);
  if (auto d = mNetBoxShowListViewDelegate.lock()) d->HiddenTabbarView(isEditting);
  if (isEditting) {
    showEdittingView();
  } else {
    hideEdittingView();
  }
  mTableView->reloadData();
}

// The view grows from 412 to 460 and the content from 368 to 416. The 48 points gained at the
// bottom, from 412 on, hold the bar with the edit buttons.
void NetBoxShowListViewController::showEdittingView() {
  view().setFrame({0, 0, 320, 460});
  contentLayerView->setFrame({0, 44, 320, 416});
  // The bar is built the first time only and is hidden, not destroyed, when edit mode ends. Until
  // then mEditDeleteBtn is null, which other methods test for.
  if (!mEditBtnView) {
    mEditBtnView = std::make_shared<View>(Rect{0, 412, 320, 48});
    mEditBtnView->setBackgroundColor(Color::black());
    auto make = [&](Point origin, const char* normal, const char* hover, const char* disabled) {
      auto b = Button::create({origin.x, origin.y, 93.5, 39});
      b->setBackgroundColor(Color::clear());
      b->setTitleFont(Font::system(14));
      b->setBackgroundImage(Image::named(normal), kStateNormal);
      b->setBackgroundImage(Image::named(hover), kStateHighlighted);
      if (disabled) b->setBackgroundImage(Image::named(disabled), kStateDisabled);
      mEditBtnView->addSubview(b);
      return b;
    };
    mEditSelectBtn = make({10, 4.5}, "select_all_btn.png", "select_all_btn_hover.png", nullptr);
    mEditSelectBtn->setTitle("全选", kStateNormal);
    mEditSelectBtn->setTitle("取消全选", kStateSelected);
    mEditSelectBtn->setTitle("取消全选", kStateSelected | kStateHighlighted);
    mEditSelectBtn->addAction(ControlEvent::kTouchUpInside, [this] { selectBtnTap(); });
    mEditDeleteBtn = make({114, 4}, "del_btn.png.png", "del_btn_hover.png", "del_btn_disable.png");
    mEditDeleteBtn->addAction(ControlEvent::kTouchUpInside, [this] { editDelete(); });
    mEditSendBtn = make({216.5, 4}, "send_btn.png", "send_btn_hover.png", "send_btn_disable.png");
    mEditSendBtn->addAction(ControlEvent::kTouchUpInside, [this] { editSend(); });
  }
  view().addSubview(mEditBtnView);
  mEditBtnView->setHidden(false);
  clearSelection();
  mEditSelectBtn->setSelected(false);
  // With no items there is nothing to select, so the button stays disabled in an empty folder.
  mEditSelectBtn->setEnabled(mCurFileList && !mCurFileList->mFileList.empty());
  mEditDeleteBtn->setTitle("删除", kStateNormal);
  mEditDeleteBtn->setEnabled(false);
  mEditSendBtn->setTitle("发送", kStateNormal);
  mEditSendBtn->setEnabled(false);
}

void NetBoxShowListViewController::hideEdittingView() {
  view().setFrame({0, 0, 320, 412});
  contentLayerView->setFrame({0, 44, 320, 368});
  if (mEditBtnView) mEditBtnView->setHidden(true);
  // isEditting is already false here, so this empties the lists without touching the buttons.
  clearSelection();
}

void NetBoxShowListViewController::clearSelection() {
  mEdittingAllSelectedList.clear();
  mEdittingFileSelectedList.clear();
  // Before the first edit mode there are no buttons to update, yet updateFileList() and
  // refreshCurList() call this too.
  if (isEditting && mEditDeleteBtn) updateEdittingView();
}

// Keeps two lists: every selected item for deleting, and those of type 1 among them for sending.
// An item is never entered twice, since the list sizes are the counts on the buttons.
void NetBoxShowListViewController::TableViewCellChangeSelectState(
    bool selected, const std::shared_ptr<BpFile>& file) {
  if (!isEditting || !file) return;
  if (selected) {
    if (!holds(mEdittingAllSelectedList, file)) mEdittingAllSelectedList.push_back(file);
    if (file->mType == 1 && !holds(mEdittingFileSelectedList, file)) {
      mEdittingFileSelectedList.push_back(file);
    }
  } else {
    drop(mEdittingAllSelectedList, file);
    drop(mEdittingFileSelectedList, file);
  }
  updateEdittingView();
}

// With 3 of 10 items selected a tap selects all 10, and the next tap clears them. With no items
// neither branch applies.
void NetBoxShowListViewController::selectBtnTap() {
  const auto& items = mCurFileList->mFileList;
  if (mEdittingAllSelectedList.size() < items.size()) {
    mEdittingAllSelectedList = items;
    mEdittingFileSelectedList.clear();
    for (const auto& f : items) {
      if (f->mType == 1) mEdittingFileSelectedList.push_back(f);
    }
  } else if (!items.empty()) {
    mEdittingAllSelectedList.clear();
    mEdittingFileSelectedList.clear();
  }
  updateEdittingView();
  // The cells get their selection state only in cellForRow, so the rows on screen have to be built
  // again.
  mTableView->reloadData();
}

// Two files and one folder selected put 3 on the delete button and 2 on the send button; the
// folder alone leaves the send button disabled.
void NetBoxShowListViewController::updateEdittingView() {
  if (!mEditDeleteBtn) return;
  const int all = static_cast<int>(mEdittingAllSelectedList.size());
  const int files = static_cast<int>(mEdittingFileSelectedList.size());
  mEditDeleteBtn->setTitle(all == 0 ? std::string("删除") : countedTitle("删除", all),
                           kStateNormal);
  mEditDeleteBtn->setEnabled(all != 0);
  mEditSendBtn->setTitle(files == 0 ? std::string("发送") : countedTitle("发送", files),
                         kStateNormal);
  mEditSendBtn->setEnabled(files != 0);
  const size_t count = mCurFileList ? mCurFileList->mFileList.size() : 0;
  // An empty folder has 0 of 0 selected, which the first test keeps from counting as everything.
  mEditSelectBtn->setSelected(count > 0 && static_cast<size_t>(all) >= count);
}

// ----- delete

void NetBoxShowListViewController::editDelete() {
  auto alert = AlertView::create("", "确定删除", weakAs<AlertViewDelegate>(this), "取消", {"确定"});
  // The tag is how clickedButtonAtIndex tells this question from the one about folders.
  alert->setTag(kAlertDelete);
  alert->show();
}

void NetBoxShowListViewController::clickedButtonAtIndex(AlertView& alert, int index) {
  // 1 is the confirming button; any other index leaves the selection as it is.
  if (index != 1) return;
  if (alert.tag() == kAlertDelete) {
    deleteFile();
  } else {
    gotoSendView();
  }
}

void NetBoxShowListViewController::deleteFile() {
  // One request at a time: a delete started while a page loads would lose that page's answer.
  if (isBusy() || isMoreWaiting() || mRequestId != 0) return;
  std::vector<std::string> paths;
  std::vector<int32_t> types;
  // Both lists are filled in the same order, so that the type at an index belongs to the path
  // there.
  for (const auto& f : mEdittingAllSelectedList) {
    paths.push_back(drivePath(*f));
    types.push_back(f->mType);
  }
  // The selection may have been emptied while the question was on screen.
  if (paths.empty()) return;
  pending_ = Pending::kDelete;
  mRequestId = engines_.deleteFiles(paths, types, BPSystem::getUserId().value_or(""), listener());
  showActivity();
}

void NetBoxShowListViewController::deleteFilesWithPathsRet(int32_t retCode, int32_t successCount,
                                                           int32_t failedCount, uint32_t taskId) {
  if (taskId != mRequestId || pending_ != Pending::kDelete) return;
  mRequestId = 0;
  pending_ = Pending::kNone;
  // Before deleteDirSucceed(), whose refreshCurList() returns at once while the activity indicator
  // runs.
  hideActivity();
  if (retCode == 0) {
    deleteDirSucceed();
    showMessage("删除成功");
  } else if (retCode == 1) {
    deleteDirSucceed();
    std::string text = "成功删除%i个文件,%i个文件删除失败";
    // The first replacement uses up the first "%i", so the same search then finds the second: 3
    // and 1 give "成功删除3个文件,1个文件删除失败".
    text.replace(text.find("%i"), 2, std::to_string(successCount));
    text.replace(text.find("%i"), 2, std::to_string(failedCount));
    showMessage(text);
  } else {
    showMessage("删除失败");
  }
}

void NetBoxShowListViewController::deleteDirSucceed() {
  refreshCurList();
  // changeTableViewState() is a toggle, so without the test it would switch edit mode on if it had
  // been left meanwhile.
  if (isEditting) changeTableViewState();
  if (mEditSendBtn) mEditSendBtn->setTitle("发送", kStateNormal);
  if (mEditDeleteBtn) mEditDeleteBtn->setTitle("删除", kStateNormal);
  if (mEditSelectBtn) mEditSelectBtn->setSelected(false);
}

// ----- send

void NetBoxShowListViewController::editSend() {
  if (mEdittingFileSelectedList.empty()) return;
  // The files are a part of all selected items, so equal sizes mean that no folder is among them.
  // Two files and a folder make 2 against 3, and the user is asked first.
  if (mEdittingFileSelectedList.size() == mEdittingAllSelectedList.size()) {
    gotoSendView();
    return;
  }
  auto alert = AlertView::create("", "文件夹将不计入发送目录内", weakAs<AlertViewDelegate>(this),
                                 "取消", {"确定"});
  alert->setTag(kAlertSendFolders);
  alert->show();
}

void NetBoxShowListViewController::gotoSendView() {
  // Tested again, because the confirmation comes later and the selection may have been cleared by
  // then.
  if (mEdittingFileSelectedList.empty()) return;
  if (engines_.sendFiles) engines_.sendFiles(mEdittingFileSelectedList);
}

}  // namespace tw
