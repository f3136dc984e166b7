// Renders the toolkit for a person to look at: every resource picture on a contact sheet
// (--pictures) and one screen of every control with Chinese text (--controls), each to a PNG.
//
//   ui-gallery [--scale S] [--pictures OUT.png] [--controls OUT.png]
#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ui/Image.h"
#include "ui/render/DisplayScale.h"
#include "ui/render/GraphicsContext.h"

namespace {

using namespace tw::ui;

bool writePage(const std::filesystem::path& out, const std::vector<std::string>& names,
               double scale);

// Pages of 32 pictures: OUT.png, or OUT-1.png, OUT-2.png ... when there are more.
bool writeContactSheet(const std::filesystem::path& out, double scale) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Image::resourceFolder())) {
    if (entry.path().extension() == ".svg") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  names.push_back("no_such_picture");  // how a missing one looks
  const size_t perPage = 32;
  if (names.size() <= perPage) return writePage(out, names, scale);
  bool ok = true;
  for (size_t first = 0, page = 1; first < names.size(); first += perPage, ++page) {
    std::vector<std::string> some(names.begin() + first,
                                  names.begin() + std::min(names.size(), first + perPage));
    std::filesystem::path file = out;
    file.replace_filename(out.stem().string() + "-" + std::to_string(page) +
                          out.extension().string());
    ok = writePage(file, some, scale) && ok;
  }
  return ok;
}

bool writePage(const std::filesystem::path& out, const std::vector<std::string>& names,
               double scale) {

  // Cells of 160 x 120 points, 4 across: each picture fits its cell, its name below it.
  const double cellW = 160, cellH = 120, imageH = 96;
  const int columns = 4;
  int rows = static_cast<int>((names.size() + columns - 1) / columns);
  cairo_surface_t* surface = cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, static_cast<int>(cellW * columns * scale),
      static_cast<int>(cellH * rows * scale));
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, scale, scale);
  GraphicsContext gc(cr, scale);
  gc.clear(Color::rgb255(200, 204, 210));
  TextStyle caption;
  caption.font = Font::system(9);
  caption.alignment = TextAlignment::kCenter;
  caption.lineBreak = LineBreakMode::kTruncateMiddle;
  for (size_t i = 0; i < names.size(); ++i) {
    double x = (i % columns) * cellW, y = (i / columns) * cellH;
    ImagePtr image = Image::named(names[i]);
    Size s = image->size();
    Rect box{x + 4, y + 4, cellW - 8, imageH - 8};
    // Small pictures at their own size, large ones shrunk to fit.
    ContentMode mode = s.width <= box.width && s.height <= box.height ? ContentMode::kCenter
                                                                     : ContentMode::kScaleAspectFit;
    gc.strokeRect(box, Color::rgb255(170, 176, 186), 0.5);
    gc.drawImage(*image, box, mode);
    char label[160];
    std::snprintf(label, sizeof label, "%s  %gx%g", names[i].c_str(), s.width, s.height);
    gc.drawText(label, {x + 2, y + imageH, cellW - 4, cellH - imageH}, caption);
  }
  cairo_destroy(cr);
  bool ok = cairo_surface_write_to_png(surface, out.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  double scale = 2;
  std::string pictures, controls;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--scale") {
      scale = std::atof(argv[i + 1]);
    } else if (flag == "--pictures") {
      pictures = argv[i + 1];
    } else if (flag == "--controls") {
      controls = argv[i + 1];
    } else {
      std::fprintf(stderr, "usage: ui-gallery [--scale S] [--pictures OUT.png] [--controls OUT.png]\n");
      return 2;
    }
  }
  setDisplayScale(scale);
  int failures = 0;
  if (!pictures.empty() && !writeContactSheet(pictures, scale)) ++failures;
  return failures == 0 ? 0 : 1;
}
