// The base of the drive list's item rows: the light background with its two lines, the
// selection button shown in edit mode, and the content view that edit mode shifts right.
#pragma once

#include <memory>

#include "cloud/file/BpFile.h"
#include "ui/Button.h"
#include "ui/TableViewCell.h"

namespace tw {

// Implemented by the list; not owned by the cells.
class TableViewCellSelectedStateChangeDelegate {
 public:
  virtual ~TableViewCellSelectedStateChangeDelegate() = default;
  virtual void TableViewCellChangeSelectState(bool selected,
                                              const std::shared_ptr<BpFile>& file) = 0;
};

class NetBoxFileListTableViewCell : public ui::TableViewCell {
 public:
  static constexpr double kEditShift = 60;

  explicit NetBoxFileListTableViewCell(std::string reuseIdentifier);
  // The look every row of the drive list shares, the load-more row's too: the light
  // background and the two lines along the bottom of a row `height` high.
  static void addRowBackground(ui::View& content, double height);
  const char* className() const override { return "NetBoxFileListTableViewCell"; }

  void setSelectionDelegate(std::weak_ptr<TableViewCellSelectedStateChangeDelegate> delegate) {
    mTableViewCellSelectedStateChangeDelegate = std::move(delegate);
  }
  virtual void makeUI();
  // Edit mode shows the selection button and shifts the content; `select` is its state.
  void setState(bool editing, bool select);
  virtual void setFile(std::shared_ptr<BpFile> file) { mFile = std::move(file); }
  const std::shared_ptr<BpFile>& file() const { return mFile; }
  ui::Button* selectButton() const { return mSelectBtn.get(); }
  ui::View* fileView() const { return mFileView.get(); }

 protected:
  void stateChange();

  std::shared_ptr<ui::Button> mSelectBtn;
  std::shared_ptr<BpFile> mFile;
  std::shared_ptr<ui::View> mFileView;
  std::shared_ptr<ui::View> mSelectView;
  std::weak_ptr<TableViewCellSelectedStateChangeDelegate> mTableViewCellSelectedStateChangeDelegate;
};

}  // namespace tw
