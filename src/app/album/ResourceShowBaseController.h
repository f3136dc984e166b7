// The base of the three photo-grid screens: the library's photos four to a row under a
// collapsible header "系统相册(n)", with selection by tap, each photo's backup marks, and the
// preparing cover while chosen photos are exported. It is never shown by itself.
//
// How a grid screen is built on it:
//
//   class SelectPhotoToSendController : public ResourceShowBaseController {
//    public:
//     SelectPhotoToSendController() : ResourceShowBaseController(AlbumGridModeSend) {}
//     void viewDidLoad() override {
//       ResourceShowBaseController::viewDidLoad();  // the grid, then configTitleLayer()
//       requestPhotos();                            // arrayOfAllFile() follows
//     }
//     void configTitleLayer() override { setTitleLayerTitle("..."); addBackButton(); }
//     void onWriteFileFinish() override { hideCoverView(); /* send the exported files */ }
//   };
//
// - The mode is given to the constructor (or set with setMode() in viewDidLoad, before the
//   grid is first laid out); it fixes the tiles' marks and tap rules (UIImageViewAdditions).
// - The screen registers with the album manager through requestPhotos() and leaves it when it
//   is freed. Override arrayOfAllFile() to mark photos before they show (call the base, then
//   change the entries' mFileStatus or the photos' mStatus, then reload mTableView).
// - Taps are announced with UIImageViewAdditions::kTapedNotification; the chosen entries are
//   those of mFiltItemList with mFileStatus 1 (chosenPhotos()).
// - To export the chosen photos: showCoverView(), then LocalAlbumManager::instance()->
//   getFileImageWithArray(photos, true) with at least one photo; when the cover has counted
//   to the end it calls onWriteFileFinish(), which calls hideCoverView().
// - When the screen goes, the photos stop reporting to its tiles.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/album/AlbumBackupCoverView.h"
#include "app/album/AlbumBackupCoverViewDelegate.h"
#include "app/album/AlbumGridMode.h"
#include "app/album/EdeitFileItem.h"
#include "app/album/LocalAlbumDelegate.h"
#include "app/album/LocalBackupCell.h"
#include "app/shell/TwoLayerViewController.h"
#include "ui/TableView.h"

namespace tw {

class ResourceShowBaseController : public TwoLayerViewController,
                                   public LocalAlbumDelegate,
                                   public AlbumBackupCoverViewDelegate,
                                   public ui::TableViewDataSource,
                                   public ui::TableViewDelegate {
 public:
  static constexpr const char* kHeaderTitle = "系统相册";
  static constexpr const char* kHeaderArrowImage = "transferPhotosel.png";
  static constexpr double kRowHeight = 75;
  static constexpr double kHeaderHeight = 40;
  static constexpr double kCollapsedArrowAngle = 4.71;

  explicit ResourceShowBaseController(AlbumGridMode mode = AlbumGridModeBackup);
  ~ResourceShowBaseController() override;
  const char* className() const override { return "ResourceShowBaseController"; }

  void viewDidLoad() override;
  void viewDidUnload() override;
  // Also lets the recent thumbnails go: they are read again as rows show.
  void didReceiveMemoryWarning() override;

  // ----- hooks for the grid screens
  // Fills the title bar; called by viewDidLoad after the grid is made. Empty here.
  virtual void configTitleLayer() {}
  // The status line over the grid (GridStatusLabel) of a screen that shows one: it goes once
  // photos are listed, says GridStatusLabel::kNoPhotos when there are none, and counts an
  // export. Made in the screen's loadView, showing `text`; dropped with the view.
  void addStatusLine(ui::Point center, const std::string& text);
  ui::Label* statusLine() const { return statusLine_.get(); }
  // Writes "系统相册(n)" with the number of entries into the header.
  virtual void updateHeaderViewFileCount();
  // Rebuilds mFiltItemList from the delivered photos (none selected) and reloads the grid.
  void arrayOfAllFile(FileItemList files) override;
  void currentFileIndex(int32_t index, int32_t total) override;
  void currentStateOfLocalAlbumManager(int32_t state) override;
  // Empty here; screens that export call hideCoverView() in theirs.
  void onWriteFileFinish() override {}

  // Registers with the album manager and asks for the library's photos.
  void requestPhotos();
  // The cover over the whole navigation stack, counting the export; registered with the
  // album manager until hideCoverView().
  void showCoverView();
  void hideCoverView();

  AlbumGridMode mode() const { return mMode; }
  void setMode(AlbumGridMode mode) { mMode = mode; }
  ui::TableView* tableView() const { return mTableView.get(); }
  std::vector<std::shared_ptr<EdeitFileItem>>& filtItemList() { return mFiltItemList; }
  // The photos of the selected entries (mFileStatus 1), in grid order.
  FileItemList chosenPhotos() const;
  bool isCollapsed() const { return isTableViewNeedRetractSection; }
  // Collapses or opens the grid, as a tap on the header does.
  void toggleCollapse();
  AlbumBackupCoverView* coverView() const { return mAlbumBackupCoverView.get(); }
  ui::View* headerView();

  // ----- the table's data source and delegate
  int numberOfRows(ui::TableView&, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, ui::IndexPath indexPath) override;
  std::optional<double> heightForRow(ui::TableView&, ui::IndexPath) override { return kRowHeight; }
  std::optional<double> heightForHeader(ui::TableView&, int) override { return kHeaderHeight; }
  std::shared_ptr<ui::View> viewForHeader(ui::TableView&, int section) override;

 protected:
  std::shared_ptr<ui::TableView> mTableView;
  std::vector<std::shared_ptr<EdeitFileItem>> mFiltItemList;
  AlbumGridMode mMode;
  bool isTableViewNeedRetractSection = false;
  std::shared_ptr<AlbumBackupCoverView> mAlbumBackupCoverView;

 private:
  // The photos stop reporting to this screen's tiles; the table and the cover go.
  void releaseGrid();

  std::shared_ptr<ui::View> mHeaderView;
  std::shared_ptr<ui::Label> statusLine_;
  // Every row cell this screen made, to find its tiles when it goes.
  std::vector<std::weak_ptr<LocalBackupCell>> cells_;
};

}  // namespace tw
