// The keys and shortcuts the screens answer, as the desktop window reads them from the keyboard
// (the harness presses them directly).
#pragma once

namespace tw::ui {

enum class Key {
  kReturn,
  kBackspace,
  kDelete,
  kLeft,
  kRight,
  kUp,
  kDown,
  kHome,
  kEnd,
  kTab,
  kSelectAll,  // Ctrl+A
  kCopy,       // Ctrl+C
  kCut,        // Ctrl+X
  kPaste,      // Ctrl+V
};

}  // namespace tw::ui
