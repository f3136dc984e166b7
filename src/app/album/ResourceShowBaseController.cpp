#include "app/album/ResourceShowBaseController.h"

#include <set>

#include "app/album/AlbumThumbnailCache.h"
#include "app/album/GridStatusLabel.h"
#include "app/album/LocalAlbumManager.h"
#include "app/shell/CountedTitle.h"
#include "rt/Log.h"
#include "ui/GestureRecognizer.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/NavigationController.h"
#include "ui/ViewController.h"

namespace tw {

using namespace ui;

ResourceShowBaseController::ResourceShowBaseController(AlbumGridMode mode) : mMode(mode) {}

ResourceShowBaseController::~ResourceShowBaseController() {
  // Repeats the work of viewDidUnload harmlessly when that ran first: the table and cover are null
  // by then, and photos linked to another grid's live tile are left alone.
  releaseGrid();
  // existingInstance keeps teardown from creating a manager just to leave it. The raw pointer is
  // needed because a shared_ptr to this object can no longer be obtained in its destructor.
  if (auto manager = LocalAlbumManager::existingInstance())
    manager->removeObserver(static_cast<LocalAlbumDelegate*>(this));
}

void ResourceShowBaseController::viewDidLoad() {
  TwoLayerViewController::viewDidLoad();
  // Runs before the table is made, so an override must not count on mTableView.
  configTitleLayer();
  mTableView = TableView::create(contentLayerView->bounds(), TableView::Style::kPlain);
  mTableView->setSeparatorStyle(TableView::SeparatorStyle::kNone);
  mTableView->setBackgroundColor(Color::clear());
  mTableView->setRowHeight(kRowHeight);
  mTableView->setSectionHeaderHeight(kHeaderHeight);
  // Passed as weak pointers, so the table gets no ownership of the screen that owns it.
  mTableView->setDataSource(weakAs<TableViewDataSource>(this));
  mTableView->setDelegate(weakAs<TableViewDelegate>(this));
  contentLayerView->addSubview(mTableView);
}

void ResourceShowBaseController::viewDidUnload() {
  // mFiltItemList is kept, so entries and selections outlast the view until the next delivery
  // replaces them.
  releaseGrid();
  mHeaderView.reset();
  statusLine_.reset();
  TwoLayerViewController::viewDidUnload();
}

void ResourceShowBaseController::didReceiveMemoryWarning() {
  AlbumThumbnailCache::shared().clear();
  TwoLayerViewController::didReceiveMemoryWarning();
}

void ResourceShowBaseController::releaseGrid() {
  // Addresses used for comparison only, stored as the delegate type so that they match what a
  // photo's `delegate` yields.
  std::set<const UPloadProgressDelegate*> tiles;
  for (const auto& weak : cells_) {
    auto cell = weak.lock();
    if (!cell) continue;
    for (int k = 0; k < LocalBackupCell::kTilesPerRow; ++k)
      if (auto* tile = cell->tile(k)) tiles.insert(tile);
  }
  cells_.clear();
  // A photo keeps living in the album manager and the upload queue; its later reports must
  // not reach a tile of a screen that is gone, even one that something still holds.
  for (const auto& entry : mFiltItemList) {
    if (!entry || !entry->mFileItem) continue;
    auto tile = entry->mFileItem->delegate.lock();
    // Clears expired links and links to this screen's tiles. A photo now reporting to another grid
    // keeps its link, which is why the tiles are gathered first.
    if (!tile || tiles.count(tile.get())) entry->mFileItem->delegate.reset();
  }
  if (mTableView) {
    // Detached before it is dropped, so a table that something else still holds no longer asks
    // this screen for rows.
    mTableView->setDataSource({});
    mTableView->setDelegate({});
    mTableView->removeFromSuperview();
    mTableView.reset();
  }
  if (mAlbumBackupCoverView) hideCoverView();
}

// ----- list

void ResourceShowBaseController::requestPhotos() {
  LocalAlbumManager::instance()->getDataWithObserver(weakAs<LocalAlbumDelegate>(this).lock());
}

void ResourceShowBaseController::addStatusLine(ui::Point center, const std::string& text) {
  // Call it only once contentLayerView exists.
  statusLine_ = GridStatusLabel::addTo(*contentLayerView, center, text);
}

void ResourceShowBaseController::arrayOfAllFile(FileItemList files) {
  if (statusLine_)
    GridStatusLabel::showListed(*statusLine_, !mFiltItemList.empty() || !files.empty());
  mFiltItemList.clear();
  mFiltItemList.reserve(files.size());
  size_t exported = 0;
  for (auto& photo : files) {
    // Must be read before the move below empties `photo`.
    if (photo && !photo->mLocalPath.empty()) ++exported;
    // New entries mean that an earlier selection is lost with each delivery, while upload marks
    // survive because they sit in the shared FileItem. A null photo still gets an entry and so
    // takes up a place in the grid.
    auto entry = std::make_shared<EdeitFileItem>();
    entry->mFileItem = std::move(photo);
    mFiltItemList.push_back(std::move(entry));
  }
  rt::logf("album grid: %zu photos, %zu of them exported", mFiltItemList.size(), exported);
  updateHeaderViewFileCount();
  if (mTableView) mTableView->reloadData();
}

FileItemList ResourceShowBaseController::chosenPhotos() const {
  FileItemList chosen;
  // The result shares the FileItems with the grid, so an export that fills them in place is
  // visible through the entries too.
  for (const auto& entry : mFiltItemList)
    if (entry && entry->mFileStatus == 1 && entry->mFileItem) chosen.push_back(entry->mFileItem);
  return chosen;
}

void ResourceShowBaseController::currentFileIndex(int32_t index, int32_t total) {
  if (!statusLine_ || !contentLayerView) return;
  GridStatusLabel::showExportProgress(statusLine_, *contentLayerView, index, total);
}
void ResourceShowBaseController::currentStateOfLocalAlbumManager(int32_t) {}

// ----- header

View* ResourceShowBaseController::headerView() {
  // Built on first need and kept until the view unloads; updating the count or toggling the grid
  // may be what builds it.
  if (mHeaderView) return mHeaderView.get();
  mHeaderView = std::make_shared<View>(Rect{0, 0, 320, kHeaderHeight});
  mHeaderView->setBackgroundColor(Color::white(1, 0.6));
  auto label = Label::create({25, 20, 200, 30}, kHeaderTitle);
  // Puts the label's left edge at 23 whatever its width: 200 wide gives a centre of 123. At 30
  // high its top is then 5, so the arrow starts at 15.5 and, being 9 high, is centred on 20 as
  // well.
  label->setCenter({label->frame().width / 2 + 23, 20});
  label->setBackgroundColor(Color::clear());
  mHeaderView->addSubview(label);
  auto arrow =
      ImageView::create({12.5, label->frame().y + 10.5, 9, 9}, Image::named(kHeaderArrowImage));
  // The order of the subviews matters: updateHeaderViewFileCount takes the first as the label and
  // toggleCollapse turns the last as the arrow. Add anything new between the two.
  mHeaderView->addSubview(arrow);
  auto tap = std::make_shared<TapGestureRecognizer>([this](GestureRecognizer& recognizer) {
    if (recognizer.state() == GestureRecognizer::State::kEnded) toggleCollapse();
  });
  mHeaderView->addGestureRecognizer(tap);
  // This calls headerView again; the recursion ends there because mHeaderView is already set.
  updateHeaderViewFileCount();
  return mHeaderView.get();
}

void ResourceShowBaseController::updateHeaderViewFileCount() {
  View* header = headerView();
  if (header->subviews().empty()) return;
  if (auto* label = dynamic_cast<Label*>(header->subviews().front().get()))
    label->setText(countedTitle(kHeaderTitle, mFiltItemList.size()));
}

void ResourceShowBaseController::toggleCollapse() {
  isTableViewNeedRetractSection = !isTableViewNeedRetractSection;
  View* header = headerView();
  // Each transform is absolute, so repeated taps don't add up their rotations.
  header->subviews().back()->setTransform(isTableViewNeedRetractSection
                                              ? Transform::rotation(kCollapsedArrowAngle)
                                              : Transform::identity());
  if (mTableView) mTableView->reloadData();
}

std::shared_ptr<View> ResourceShowBaseController::viewForHeader(TableView&, int) {
  headerView();
  updateHeaderViewFileCount();
  return mHeaderView;
}

// ----- rows

int ResourceShowBaseController::numberOfRows(TableView&, int) {
  if (isTableViewNeedRetractSection) return 0;
  const size_t n = mFiltItemList.size();
  // Rounds up so that a partly filled last row counts: 9 photos give (9 + 3) / 4 = 3 rows, 8 give
  // 2 and none gives 0.
  return static_cast<int>((n + LocalBackupCell::kTilesPerRow - 1) / LocalBackupCell::kTilesPerRow);
}

std::shared_ptr<TableViewCell> ResourceShowBaseController::cellForRow(TableView& table,
                                                                      IndexPath indexPath) {
  std::shared_ptr<LocalBackupCell> cell = std::dynamic_pointer_cast<LocalBackupCell>(
      table.dequeueReusableCell(LocalBackupCell::kIdentifier));
  if (cell) {
    // A recycled cell still carries its former row. Without this, photos scrolled away would go on
    // reporting to these tiles, and places past the end of the list would keep old pictures.
    cell->clearEntries();
  } else {
    // The mode is fixed when the cell is made; a later setMode does not reach cells that already
    // exist.
    cell = std::make_shared<LocalBackupCell>(mMode);
    cell->makeUI();
    // Pruned whenever a cell is added, so the list does not pile up references to freed cells.
    std::erase_if(cells_, [](const auto& weak) { return weak.expired(); });
    cells_.push_back(cell);
  }
  for (int k = 0; k < LocalBackupCell::kTilesPerRow; ++k) {
    // Row 2, place 1 is entry 2 * 4 + 1 = 9. With 9 photos only place 0 of that row, entry 8, is
    // filled and the other three stay empty.
    const size_t at =
        static_cast<size_t>(indexPath.row) * LocalBackupCell::kTilesPerRow + static_cast<size_t>(k);
    if (at < mFiltItemList.size()) cell->setEntry(k, mFiltItemList[at]);
  }
  // Comes after all the setEntry calls, because it reads the stored entries to set the marks and
  // to link the photos to the tiles.
  cell->updateCellInfo();
  cell->contentView().setBackgroundColor(Color::clear());
  cell->setBackgroundColor(Color::clear());
  cell->setSelectionStyle(TableViewCell::SelectionStyle::kNone);
  return cell;
}

// ----- cover

void ResourceShowBaseController::showCoverView() {
  // A cover that is already up is reused, so a second call does not stack another one.
  if (!mAlbumBackupCoverView) {
    mAlbumBackupCoverView = AlbumBackupCoverView::create({0, 0, 320, 460});
    mAlbumBackupCoverView->setDelegate(weakAs<AlbumBackupCoverViewDelegate>(this));
  }
  // Over the title bar too: nothing can be touched while the photos are prepared.
  if (auto* nav = navigationController())
    nav->view().addSubview(mAlbumBackupCoverView);
  else
    view().addSubview(mAlbumBackupCoverView);
  // Must happen before the export is asked for: its progress goes only to observers registered at
  // that moment. The manager holds observers weakly, so mAlbumBackupCoverView is what keeps the
  // cover listening.
  LocalAlbumManager::instance()->addObserver(mAlbumBackupCoverView);
  mAlbumBackupCoverView->activityIndicator()->startAnimating();
}

void ResourceShowBaseController::hideCoverView() {
  // Makes repeated calls harmless, as when a finished export has hidden the cover before the
  // screen is released.
  if (!mAlbumBackupCoverView) return;
  if (auto manager = LocalAlbumManager::existingInstance())
    manager->removeObserver(static_cast<LocalAlbumDelegate*>(mAlbumBackupCoverView.get()));
  mAlbumBackupCoverView->setDelegate({});
  mAlbumBackupCoverView->removeFromSuperview();
  // Dropping the cover makes the next showCoverView start with a new one instead of a count
  // already at its end.
  mAlbumBackupCoverView.reset();
}

}  // namespace tw
