// The load-more row at the end of the drive list: "正在加载中..." with a spinner while the next
// page loads, "没有更多可加载了", or the failure of the last page asked.
#pragma once

#include <memory>
#include <string>

#include "ui/ActivityIndicatorView.h"
#include "ui/Label.h"
#include "ui/TableViewCell.h"

namespace tw {

class MoreInfoCell : public ui::TableViewCell {
 public:
  static constexpr const char* kIdentifier = "HobCartFileListMoreCell";
  static constexpr const char* kLoadingText = "正在加载中...";
  static constexpr const char* kNoMoreText = "没有更多可加载了";

  MoreInfoCell();
  const char* className() const override { return "MoreInfoCell"; }

  void makeNormalUI();
  void makeNomoreUI();
  // A page that failed: the row says so and nothing spins.
  void makeFailedUI(const std::string& text);
  void beginWait();
  void endWait();
  bool isWaiting() const { return isWaiting_; }
  ui::Label* label() const { return mLabel.get(); }
  ui::ActivityIndicatorView* spinner() const { return mActivityIndicatorView.get(); }

 private:
  std::shared_ptr<ui::ActivityIndicatorView> mActivityIndicatorView;
  std::shared_ptr<ui::Label> mLabel;
  bool isWaiting_ = false;
};

}  // namespace tw
