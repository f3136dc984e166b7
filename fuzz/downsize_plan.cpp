// The sizes a downsizing plans for come from a file's header: any width, height and budget
// must give a plan within the budget and strips that cover every source row.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/album/LargeImageDownsizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tw::LargeImageDownsizer;
  if (size < 9) return 0;
  uint32_t width, height;
  std::memcpy(&width, data, 4);
  std::memcpy(&height, data + 4, 4);
  // Mostly the budgets of the model table, sometimes any small one.
  static constexpr int kBudgets[] = {30, 60, 120};
  const int budgetMB = data[8] < 192 ? kBudgets[data[8] % 3] : data[8] - 200;

  auto plan = LargeImageDownsizer::plan(width, height, budgetMB);
  auto strips = LargeImageDownsizer::stripPlan(width, height, budgetMB);
  if (!plan) {
    if (strips) std::abort();
    return 0;
  }
  if (width == 0 || height == 0 || width > LargeImageDownsizer::kMaxSide ||
      height > LargeImageDownsizer::kMaxSide || plan->width == 0 || plan->height == 0) {
    std::abort();
  }
  const uint64_t budget = uint64_t(budgetMB) * LargeImageDownsizer::kPixelsPerMB;
  if (plan->unchanged) {
    if (strips || plan->width != width || plan->height != height) std::abort();
    return 0;
  }
  if (uint64_t{plan->width} * plan->height > budget || plan->width > width ||
      plan->height > height || !strips || strips->rows == 0) {
    std::abort();
  }
  const uint64_t covered = uint64_t{strips->rows} * strips->count;
  if (strips->count == 0 || covered < height || covered - strips->rows >= height) std::abort();
  return 0;
}
