/*
 * Builds a folder's row on the base layout; the icon and the name label both go into mFileView, so
 * edit mode shifts them together. The label starts without text.
 */
#include "app/drive/NetBoxFileListTableViewFolderCell.h"

#include "ui/Font.h"
#include "ui/Image.h"
#include "ui/ImageView.h"

namespace tw {

using namespace ui;

void NetBoxFileListTableViewFolderCell::makeUI() {
  NetBoxFileListTableViewCell::makeUI();
  mFileView->addSubview(ImageView::create({4, 4, 71, 53}, Image::named("folder_icon.png")));
  mNameLabel = Label::create({80, 5, 240, 50});
  mNameLabel->setFont(Font::system(14));
  mNameLabel->setTextColor(Color::rgb255(57, 79, 120));
  mNameLabel->setBackgroundColor(Color::clear());
  mFileView->addSubview(mNameLabel);
}

}  // namespace tw
