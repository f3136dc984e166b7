/*
 * Fills one row of the photo grid and keeps the links between its tiles and the photos they show.
 * A cell is built once by makeUI, then for each row it serves clearEntries, setEntry and
 * updateCellInfo run in that order. Entries are held weakly, and each photo's `delegate` in turn
 * names the tile that hears its progress, so both directions are undone when the cell changes
 * rows.
 */
#include "app/album/LocalBackupCell.h"

namespace tw {

using namespace ui;

namespace {

// Places are 75 apart, a 70-wide tile and a gap of 5: 12 + 2 * 75 = 162 for the third.
constexpr double kTileX[LocalBackupCell::kTilesPerRow] = {12, 87, 162, 237};

// Drops the photo's link to `tile` (and only to it: another grid may show the photo too).
void unlinkPhoto(const std::shared_ptr<EdeitFileItem>& entry, const UIImageViewAdditions* tile) {
  if (!entry || !entry->mFileItem) return;
  auto current = entry->mFileItem->delegate.lock();
  if (!current || current.get() == static_cast<const UPloadProgressDelegate*>(tile))
    entry->mFileItem->delegate.reset();
}

}  // namespace

LocalBackupCell::LocalBackupCell(int32_t model, std::string identifier)
    : TableViewCell(std::move(identifier)), mViewControlerModel(model) {}

void LocalBackupCell::makeUI() {
  if (tiles_[0]) return;
  for (int k = 0; k < kTilesPerRow; ++k) {
    auto tile = UIImageViewAdditions::create({kTileX[k], 5, 70, 70}, nullptr, mViewControlerModel);
    contentView().addSubview(tile);
    tiles_[static_cast<size_t>(k)] = std::move(tile);
  }
}

void LocalBackupCell::clearEntries() {
  for (int k = 0; k < kTilesPerRow; ++k) {
    auto& tile = tiles_[static_cast<size_t>(k)];
    // The unlink must come before the reset, since the entry is the only way from here to its
    // photo.
    unlinkPhoto(entries_[static_cast<size_t>(k)].lock(), tile.get());
    entries_[static_cast<size_t>(k)].reset();
    if (tile) tile->setFileInfo(nullptr);
  }
}

void LocalBackupCell::setEntry(int k, const std::shared_ptr<EdeitFileItem>& entry) {
  entries_[static_cast<size_t>(k)] = entry;
  auto& tile = tiles_[static_cast<size_t>(k)];
  // Before makeUI the entry is only remembered; nothing is drawn and no thumbnail is asked for.
  if (!tile) return;
  tile->setFileInfo(entry);
  if (entry) tile->getThumail();
}

void LocalBackupCell::updateCellInfo() {
  for (int k = 0; k < kTilesPerRow; ++k) {
    auto& tile = tiles_[static_cast<size_t>(k)];
    if (!tile) continue;
    tile->hideSelectedImage();
    tile->hideProgressView();
    tile->hideNormalView();
  }
  for (int k = 0; k < kTilesPerRow; ++k)
    unlinkPhoto(entries_[static_cast<size_t>(k)].lock(), tiles_[static_cast<size_t>(k)].get());
  for (int k = 0; k < kTilesPerRow; ++k) {
    auto& tile = tiles_[static_cast<size_t>(k)];
    auto entry = entries_[static_cast<size_t>(k)].lock();
    if (!tile || !entry) continue;  // an empty place shows nothing
    // Replaces a link to another grid's tile, so the grid updated last hears the photo.
    if (entry->mFileItem) entry->mFileItem->delegate = tile;
    const int32_t status = entry->mFileItem ? entry->mFileItem->mStatus : PhotoStatusNormal;
    // Uploading, backed up and queued win over the selection, but the selection wins over failed:
    // a failed photo with mFileStatus 1 looks selected, a backed-up one still shows the sync mark.
    if (mViewControlerModel == AlbumGridModeBackup) {
      if (status == PhotoStatusUploading)
        tile->showProgressView();
      else if (status == PhotoStatusBackedUp)
        tile->showSyncImage();
      else if (status == PhotoStatusQueued)
        tile->showSelectedImage();
      else if (entry->mFileStatus == 1)
        tile->showSelectedImage();
      else if (status == PhotoStatusFailed)
        tile->showFailedView();
      else
        tile->showNormalView();
    } else if (entry->mFileStatus == 1) {
      // Other modes mark the selection alone; an unselected tile stays bare from the hiding pass
      // above.
      tile->showSelectedImage();
    }
  }
}

}  // namespace tw
