/*
 * Builds one Pango layout in the constructor and answers both measuring and drawing from it, so
 * the two see the same line breaks. Wrapping, ellipsis and alignment are set on the layout itself.
 * The width and the line limit are also kept as members, because modes that do not truncate put no
 * limit on Pango's lines. lineCount() and size() cut their answers to that limit, and draw() clips
 * to what size() reports.
 */
#include "ui/render/TextLayout.h"

#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

namespace tw::ui {
namespace {

// One context per thread for every layout on it, kept at one unit per point. Drawing is the
// main thread's, but a worker may measure text (a long document is laid out off the main
// thread); Pango's default font map is per thread as well, so nothing here needs a lock.
struct ThreadContext {
  PangoContext* context;
  // Runs at thread exit and drops this holder's reference; each layout holds its own on the
  // context.
  ~ThreadContext() { g_object_unref(context); }
};

PangoContext* sharedContext() {
  // The lambda runs once per thread, at its first layout; later calls there return the same
  // context.
  thread_local ThreadContext holder{[] {
    PangoContext* c = pango_font_map_create_context(pango_cairo_font_map_get_default());
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(c, options);
    cairo_font_options_destroy(options);
    pango_cairo_context_set_resolution(c, 72);
    // Rounding would snap glyph positions to whole units, and that error would grow with the
    // drawing scale.
    pango_context_set_round_glyph_positions(c, FALSE);
    return c;
  }()};
  return holder.context;
}

PangoFontDescription* describe(const Font& font) {
  PangoFontDescription* d = pango_font_description_new();
  std::string family = Font::family();
  pango_font_description_set_family(d, family.c_str());
  pango_font_description_set_weight(d, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  double size = std::max(font.size, 1.0);
  // An absolute size bypasses the resolution: size 17 becomes 17 * 1024 = 17408 Pango units. Sizes
  // below 1 have been raised to 1.
  pango_font_description_set_absolute_size(d, size * PANGO_SCALE);
  return d;
}

int toPango(double points) { return static_cast<int>(std::lround(points * PANGO_SCALE)); }

bool truncates(LineBreakMode mode) {
  return mode == LineBreakMode::kTruncateHead || mode == LineBreakMode::kTruncateTail ||
         mode == LineBreakMode::kTruncateMiddle;
}

PangoEllipsizeMode ellipsizeMode(LineBreakMode mode) {
  switch (mode) {
    case LineBreakMode::kTruncateHead:
      return PANGO_ELLIPSIZE_START;
    case LineBreakMode::kTruncateMiddle:
      return PANGO_ELLIPSIZE_MIDDLE;
    case LineBreakMode::kTruncateTail:
      return PANGO_ELLIPSIZE_END;
    default:
      return PANGO_ELLIPSIZE_NONE;
  }
}

}  // namespace

std::string TextLayout::validUtf8(std::string_view text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return std::string(text);
  }
  // GLib returns a new buffer, which is copied into a std::string and freed here.
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

TextLayout::TextLayout(std::string_view text, const Font& font, double width, double height,
                       int lines, LineBreakMode lineBreak, TextAlignment alignment)
    : layout_(pango_layout_new(sharedContext())), width_(width) {
  // A NUL inside the text would end it early for Pango; shown as a replacement mark instead.
  std::string valid = validUtf8(text);
  std::replace(valid.begin(), valid.end(), '\0', '?');
  PangoFontDescription* description = describe(font);
  pango_layout_set_font_description(layout_, description);
  pango_font_description_free(description);

  bool bounded = width > 0;
  bool oneLine = lines == 1;
  if (oneLine) pango_layout_set_single_paragraph_mode(layout_, TRUE);
  // A bounded single line in clip mode gets no Pango width, so it neither wraps nor ellipsizes.
  // Its width then stays at Pango's -1, by which draw() recognises it and does the alignment
  // itself.
  if (bounded && !(oneLine && lineBreak == LineBreakMode::kClip)) {
    pango_layout_set_width(layout_, toPango(width));
    pango_layout_set_wrap(layout_, lineBreak == LineBreakMode::kCharacterWrap
                                       ? PANGO_WRAP_CHAR
                                       : PANGO_WRAP_WORD_CHAR);
    if (truncates(lineBreak)) {
      pango_layout_set_ellipsize(layout_, ellipsizeMode(lineBreak));
      if (lines > 0) {
        // A negative height counts lines per paragraph, a positive one is a total height. With
        // lines = 2, two long paragraphs can still give four lines, so the limit in lines_ is
        // applied again when measuring and drawing.
        pango_layout_set_height(layout_, -lines);
      } else if (height > 0) {
        pango_layout_set_height(layout_, toPango(height));
      } else {
        // With ellipsizing on, Pango's default height would keep each paragraph to one line; a
        // huge height lets the text wrap freely.
        pango_layout_set_height(layout_, G_MAXINT);
      }
    }
    switch (alignment) {
      case TextAlignment::kLeft:
        pango_layout_set_alignment(layout_, PANGO_ALIGN_LEFT);
        break;
      case TextAlignment::kCenter:
        pango_layout_set_alignment(layout_, PANGO_ALIGN_CENTER);
        break;
      case TextAlignment::kRight:
        pango_layout_set_alignment(layout_, PANGO_ALIGN_RIGHT);
        break;
    }
  }
  pango_layout_set_text(layout_, valid.data(), static_cast<int>(valid.size()));
  // Modes that do not truncate still keep to the line limit: the lines after it are not shown.
  lines_ = lines;
  alignment_ = alignment;
}

TextLayout::~TextLayout() { g_object_unref(layout_); }

int TextLayout::lineCount() const {
  int count = pango_layout_get_line_count(layout_);
  return lines_ > 0 ? std::min(count, lines_) : count;
}

Size TextLayout::size() const {
  PangoRectangle logical;
  pango_layout_get_extents(layout_, nullptr, &logical);
  double w = static_cast<double>(logical.width) / PANGO_SCALE;
  double h = static_cast<double>(logical.height) / PANGO_SCALE;
  if (lines_ > 0 && pango_layout_get_line_count(layout_) > lines_) {
    // The bottom of the last line shown.
    PangoLayoutIter* iter = pango_layout_get_iter(layout_);
    // The iterator starts on the first line, so a limit of 3 takes two steps to reach the third.
    for (int i = 1; i < lines_; ++i) pango_layout_iter_next_line(iter);
    int y0 = 0, y1 = 0;
    pango_layout_iter_get_line_yrange(iter, &y0, &y1);
    pango_layout_iter_free(iter);
    h = static_cast<double>(y1) / PANGO_SCALE;
  }
  if (width_ > 0) w = std::min(w, width_);
  // Rounds up to the next half point, so the text is not given less room than it needs: 41.2
  // becomes 41.5.
  return {std::ceil(w * 2) / 2, std::ceil(h * 2) / 2};
}

void TextLayout::draw(cairo_t* cr, Point origin) const {
  cairo_save(cr);
  double x = origin.x;
  if (width_ > 0 && pango_layout_get_width(layout_) < 0) {
    // An unwrapped clipped line places itself by its alignment.
    PangoRectangle logical;
    pango_layout_get_extents(layout_, nullptr, &logical);
    double w = static_cast<double>(logical.width) / PANGO_SCALE;
    // With a width of 100, a line of 60 starts 20 to the right; one of 140 starts 20 to the left
    // and overhangs both sides equally.
    if (alignment_ == TextAlignment::kCenter) x += (width_ - w) / 2;
    if (alignment_ == TextAlignment::kRight) x += width_ - w;
  }
  if (lines_ > 0 && pango_layout_get_line_count(layout_) > lines_) {
    Size shown = size();
    // Hides the lines past the limit, which Pango would otherwise paint too. One extra point on
    // either side leaves room for glyphs that lean out of their box.
    cairo_rectangle(cr, origin.x - 1, origin.y, std::max(width_, shown.width) + 2,
                    shown.height);
    cairo_clip(cr);
  }
  cairo_move_to(cr, x, origin.y);
  pango_cairo_show_layout(cr, layout_);
  // Also drops the clip, so the caller's next drawing is not cut.
  cairo_restore(cr);
}

}  // namespace tw::ui
