// The on-screen keyboard. A phone covers the lower part of its screen with one while a field
// edits, and screens move their content up by its height to keep the field in view. A desktop
// types on its own keyboard and covers nothing: there the height is 0 and nothing moves.
#pragma once

namespace tw::plat {

// Points at the bottom of the screen the keyboard covers while a field edits; main thread.
double keyboardHeight();
// For a platform with an on-screen keyboard (and the screens' tests of one).
void setKeyboardHeight(double points);

}  // namespace tw::plat
