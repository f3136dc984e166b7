#include "platform/Keyboard.h"

namespace tw::plat {
namespace {

double height = 0;  // the desktop's

}  // namespace

double keyboardHeight() { return height; }

void setKeyboardHeight(double points) { height = points; }

}  // namespace tw::plat
