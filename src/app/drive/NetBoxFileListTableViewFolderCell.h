// A folder row of the drive list: the folder icon and the name.
#pragma once

#include <memory>

#include "app/drive/NetBoxFileListTableViewCell.h"
#include "ui/Label.h"

namespace tw {

class NetBoxFileListTableViewFolderCell : public NetBoxFileListTableViewCell {
 public:
  static constexpr const char* kIdentifier = "HobCartFileListFolderCell";

  NetBoxFileListTableViewFolderCell() : NetBoxFileListTableViewCell(kIdentifier) {}
  const char* className() const override { return "NetBoxFileListTableViewFolderCell"; }
  void makeUI() override;
  ui::Label* nameLabel() const { return mNameLabel.get(); }

 private:
  std::shared_ptr<ui::Label> mNameLabel;
};

}  // namespace tw
