// A row of dots, one per page, the current one lit. A tap on the left or right half moves one
// page that way and sends kValueChanged.
#pragma once

#include <memory>

#include "ui/Control.h"

namespace tw::ui {

class PageControl : public Control {
 public:
  explicit PageControl(Rect frame = {});
  static std::shared_ptr<PageControl> create(Rect frame = {}) {
    return std::make_shared<PageControl>(frame);
  }
  const char* className() const override { return "PageControl"; }

  int numberOfPages() const { return pages_; }
  void setNumberOfPages(int pages);
  int currentPage() const { return current_; }
  void setCurrentPage(int page);  // kept within the pages; sends nothing
  bool hidesForSinglePage() const { return hidesForSinglePage_; }
  void setHidesForSinglePage(bool hides);
  Color pageIndicatorColor = Color::white(1, 0.35);
  Color currentPageIndicatorColor = Color::white();

  void touchesEnded(const Touch& touch) override;
  void draw(GraphicsContext& context, Rect rect) override;
  std::string describe() const override;

 private:
  void updateHidden();

  int pages_ = 0;
  int current_ = 0;
  bool hidesForSinglePage_ = false;
};

}  // namespace tw::ui
