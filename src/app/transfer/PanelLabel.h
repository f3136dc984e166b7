// The labels the transfer screens lay on their panels, cards and rows: a text in one colour and
// font over whatever is behind it.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "ui/Color.h"
#include "ui/Font.h"
#include "ui/Label.h"

namespace tw {

inline std::shared_ptr<ui::Label> panelLabel(
    ui::Rect frame, std::string text, ui::Color color, ui::Font font,
    ui::TextAlignment alignment = ui::TextAlignment::kLeft) {
  auto label = ui::Label::create(frame, std::move(text));
  label->setTextColor(color);
  label->setFont(std::move(font));
  label->setTextAlignment(alignment);
  label->setBackgroundColor(ui::Color::clear());
  return label;
}

}  // namespace tw
