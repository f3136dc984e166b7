/*
 * Shows the alert marked with a tag and recognises it later by that tag alone, so a delegate's
 * other alerts need different tags.
 */
#include "app/transfer/BlueToothQuestion.h"

namespace tw::BlueToothQuestion {

namespace {
constexpr int kTag = 1;
}  // namespace

void ask(std::weak_ptr<ui::AlertViewDelegate> delegate) {
  auto alert = ui::AlertView::create("提示", "请当前用户确认在系统设置已经打开蓝牙设备",
                                     std::move(delegate), "取消", {"确定"});
  alert->setTag(kTag);
  alert->show();
}

bool is(const ui::AlertView& alert) { return alert.tag() == kTag; }

}  // namespace tw::BlueToothQuestion
