// A phone's on-screen keyboard for as long as the object lives.
#pragma once

#include "platform/Keyboard.h"

namespace tw::plat::testing {

class PhoneKeyboard {
 public:
  // The height that lifts a screen's content layer from y 44 to the y -170 phone screens use.
  static constexpr double kHeight = 214;

  explicit PhoneKeyboard(double height = kHeight) { setKeyboardHeight(height); }
  ~PhoneKeyboard() { setKeyboardHeight(0); }
  PhoneKeyboard(const PhoneKeyboard&) = delete;
  PhoneKeyboard& operator=(const PhoneKeyboard&) = delete;
};

}  // namespace tw::plat::testing
