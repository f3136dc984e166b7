/*
 * Chooses the interface font family and measures text by building a TextLayout and reading its
 * size. The ui.font setting is asked for on every call of family(), while the search of the
 * installed faces runs once and its result is kept.
 */
#include "ui/Font.h"

#include <pango/pangocairo.h>

#include <cmath>

#include "rt/Settings.h"
#include "ui/render/TextLayout.h"

namespace tw::ui {
namespace {

// The faces tried, in order, when the setting names none: the one scripts/setup installs first.
constexpr const char* kCjkFamilies[] = {"WenQuanYi Micro Hei", "Noto Sans CJK SC",
                                        "Source Han Sans SC", "Droid Sans Fallback"};

std::string installedCjkFamily() {
  PangoFontFamily** families = nullptr;
  int count = 0;
  pango_font_map_list_families(pango_cairo_font_map_get_default(), &families, &count);
  std::string found;
  // The wanted names form the outer loop, so their order decides, not the order in which Pango
  // lists the families.
  for (const char* wanted : kCjkFamilies) {
    for (int i = 0; i < count && found.empty(); ++i) {
      if (g_ascii_strcasecmp(pango_font_family_get_name(families[i]), wanted) == 0) {
        found = wanted;
      }
    }
    if (!found.empty()) break;
  }
  // Only the array belongs to the caller; the families in it stay with the font map.
  g_free(families);
  return found.empty() ? "Sans" : found;
}

}  // namespace

std::string Font::family() {
  std::string chosen = rt::Settings::instance().string("ui.font");
  if (!chosen.empty()) return chosen;
  static const std::string installed = installedCjkFamily();
  return installed;
}

double Font::lineHeight() const {
  TextLayout layout("", *this, 0, 0, 1, LineBreakMode::kClip, TextAlignment::kLeft);
  return layout.size().height;
}

Size Font::measure(std::string_view text) const {
  TextLayout layout(text, *this, 0, 0, 0, LineBreakMode::kClip, TextAlignment::kLeft);
  return layout.size();
}

Size Font::measure(std::string_view text, double maxWidth, int lines,
                   LineBreakMode lineBreak) const {
  TextLayout layout(text, *this, maxWidth, 0, lines, lineBreak, TextAlignment::kLeft);
  return layout.size();
}

}  // namespace tw::ui
