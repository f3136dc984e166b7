// The question the transfer screens ask before they turn Bluetooth on: "提示", "请当前用户确认在
// 系统设置已经打开蓝牙设备", "取消" and "确定".
#pragma once

#include <memory>

#include "ui/AlertView.h"

namespace tw::BlueToothQuestion {

// Shows the question; `delegate` hears the answer ("确定" at index 1).
void ask(std::weak_ptr<ui::AlertViewDelegate> delegate);

// Whether `alert` is the question.
bool is(const ui::AlertView& alert);

}  // namespace tw::BlueToothQuestion
