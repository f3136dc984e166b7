/*
 * Makes a small centred text label for a grid and lets that one label leave its parent and come
 * back, so the caller keeps the pointer after it has been removed.
 */
#include "app/album/GridStatusLabel.h"

#include "ui/Color.h"
#include "ui/Font.h"

namespace tw::GridStatusLabel {

std::shared_ptr<ui::Label> addTo(ui::View& parent, ui::Point center, const std::string& text) {
  auto label = ui::Label::create({0, 0, 200, 30}, text);
  label->setCenter(center);
  label->setFont(ui::Font::system(12));
  label->setTextColor(ui::Color::rgb255(87, 88, 88));
  label->setTextAlignment(ui::TextAlignment::kCenter);
  label->setBackgroundColor(ui::Color::clear());
  parent.addSubview(label);
  return label;
}

void showListed(ui::Label& label, bool anyPhotos) {
  if (anyPhotos) {
    label.removeFromSuperview();
  } else {
    label.setText(kNoPhotos);
  }
}

void showExportProgress(const std::shared_ptr<ui::Label>& label, ui::View& parent, int32_t index,
                        int32_t total) {
  if (index == total) {
    label->removeFromSuperview();
    return;
  }
  // Added on each report because showListed() may have taken the label off. The index is shown as
  // given: index 0 of 3 reads "0/3".
  parent.addSubview(label);
  label->setText(std::to_string(index) + "/" + std::to_string(total));
}

}  // namespace tw::GridStatusLabel
