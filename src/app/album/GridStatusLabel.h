// The status line over a photo grid: what the list is doing ("reading", "no photos") and the
// "n/total" of an export, styled one way for every grid screen.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ui/Geometry.h"
#include "ui/Label.h"
#include "ui/View.h"

namespace tw::GridStatusLabel {

inline constexpr const char* kNoPhotos = "您的系统相册中没有照片";

// A 200 x 30 label centred at `center` in `parent`, showing `text`.
std::shared_ptr<ui::Label> addTo(ui::View& parent, ui::Point center, const std::string& text);

// After a listing: the label goes when there are photos, else it says kNoPhotos.
void showListed(ui::Label& label, bool anyPhotos);

// During an export: "index/total" on `parent`, gone at the end (index == total).
void showExportProgress(const std::shared_ptr<ui::Label>& label, ui::View& parent, int32_t index,
                        int32_t total);

}  // namespace tw::GridStatusLabel
