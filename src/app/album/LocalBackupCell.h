// A row of the photo grid: four tiles at x 12, 87, 162 and 237, each 70 x 70, showing the
// entries 4r to 4r + 3 of the grid's list (an empty place shows nothing and takes no tap).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "app/album/EdeitFileItem.h"
#include "app/album/UIImageViewAdditions.h"
#include "ui/TableViewCell.h"

namespace tw {

class LocalBackupCell : public ui::TableViewCell {
 public:
  static constexpr const char* kIdentifier = "KimageTableCellIdentifier";
  static constexpr int kTilesPerRow = 4;

  explicit LocalBackupCell(int32_t model, std::string identifier = kIdentifier);
  const char* className() const override { return "LocalBackupCell"; }

  int32_t viewControlerModel() const { return mViewControlerModel; }
  // Builds the four tiles with the cell's mode; once.
  void makeUI();
  // Forgets the four entries: the photos no longer report to these tiles, and the tiles lose
  // their entries and pictures.
  void clearEntries();
  // Shows `entry` (or nothing) in place k and asks for its thumbnail.
  void setEntry(int k, const std::shared_ptr<EdeitFileItem>& entry);
  // Sets the marks of the four tiles from their photos and selections, and makes each tile
  // the one its photo reports to.
  void updateCellInfo();

  UIImageViewAdditions* tile(int k) const { return tiles_[static_cast<size_t>(k)].get(); }
  std::shared_ptr<EdeitFileItem> entry(int k) const {
    return entries_[static_cast<size_t>(k)].lock();
  }

 private:
  int32_t mViewControlerModel;
  // mfirstImagView ... mfouthImagView
  std::array<std::shared_ptr<UIImageViewAdditions>, kTilesPerRow> tiles_;
  // mfirstFileInfo ... mfouthFileInfo; the grid's list owns them
  std::array<std::weak_ptr<EdeitFileItem>, kTilesPerRow> entries_;
};

}  // namespace tw
