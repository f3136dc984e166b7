/*
 * Supplies the frame that the item rows build on: makeUI lays down the background, a hidden
 * selection button and mFileView, and setState switches between normal and edit mode. A tap flips
 * the button and reports the row's file to the list. Derived rows put their views in mFileView, so
 * that these shift along.
 */
#include "app/drive/NetBoxFileListTableViewCell.h"

#include "ui/Image.h"

namespace tw {

using namespace ui;

NetBoxFileListTableViewCell::NetBoxFileListTableViewCell(std::string reuseIdentifier)
    : TableViewCell(std::move(reuseIdentifier)) {
  setSelectionStyle(SelectionStyle::kNone);
}

void NetBoxFileListTableViewCell::addRowBackground(View& content, double height) {
  content.setBackgroundColor(Color::rgb255(243, 247, 249));
  // In a row 70 high the dark line lies at y 68 and the light one at 69.
  auto dark = std::make_shared<View>(Rect{0, height - 2, 320, 1});
  dark->setBackgroundColor(Color::rgb255(222, 232, 237));
  content.addSubview(dark);
  auto light = std::make_shared<View>(Rect{0, height - 1, 320, 1});
  light->setBackgroundColor(Color::white());
  content.addSubview(light);
}

void NetBoxFileListTableViewCell::makeUI() {
  View& content = contentView();
  addRowBackground(content, 70);

  mSelectView = std::make_shared<View>(Rect{0, 0, 60, 60});
  mSelectView->setBackgroundColor(Color::clear());
  mSelectView->setHidden(true);
  content.addSubview(mSelectView);
  mSelectBtn = Button::create({17.25, 17.25, 25.5, 25.5});
  mSelectBtn->setBackgroundColor(Color::clear());
  mSelectBtn->setImage(Image::named("edit_select_n.png"), kStateNormal);
  mSelectBtn->setImage(Image::named("edit_select_n.png"), kStateHighlighted);
  mSelectBtn->setImage(Image::named("edit_select.png"), kStateSelected);
  mSelectBtn->setImage(Image::named("edit_select.png"), kStateSelected | kStateHighlighted);
  // The row owns the button and the button its action, so a strong pointer here would be a cycle.
  // The row must already be held by a shared_ptr when makeUI runs.
  std::weak_ptr<View> weak = weak_from_this();
  mSelectBtn->addAction(ControlEvent::kTouchUpInside, [weak, this] {
    if (weak.lock()) stateChange();
  });
  mSelectView->addSubview(mSelectBtn);

  mFileView = std::make_shared<View>(Rect{0, 0, 320, 60});
  mFileView->setBackgroundColor(Color::clear());
  content.addSubview(mFileView);
}

void NetBoxFileListTableViewCell::setState(bool editing, bool select) {
  // Before makeUI there are no views to change.
  if (!mFileView) return;
  mSelectView->setHidden(!editing);
  mSelectBtn->setSelected(select);
  Rect f = mFileView->frame();
  f.x = editing ? kEditShift : 0;
  mFileView->setFrame(f);
}

void NetBoxFileListTableViewCell::stateChange() {
  mSelectBtn->setSelected(!mSelectBtn->isSelected());
  if (auto d = mTableViewCellSelectedStateChangeDelegate.lock(); d && mFile) {
    d->TableViewCellChangeSelectState(mSelectBtn->isSelected(), mFile);
  }
}

}  // namespace tw
