/*
 * Picks the pixels per point from an override held in this process or, without one, from a setting
 * read afresh on each call.
 */
#include "ui/render/DisplayScale.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "rt/Settings.h"

namespace tw::ui {
namespace {

double overrideScale = 0;

}  // namespace

double displayScale() {
  if (overrideScale > 0) return overrideScale;
  std::string text = rt::Settings::instance().string("ui.scale", "2");
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  // Text without a leading number, zero, a negative value and NaN all give 2.
  if (end == text.c_str() || !(value > 0)) value = 2;
  return std::clamp(value, 1.0, 4.0);
}

void setDisplayScale(double scale) { overrideScale = scale > 0 ? std::clamp(scale, 1.0, 4.0) : 0; }

}  // namespace tw::ui
