/*
 * Keeps the one process-wide clipboard, made on first use and replaceable at run time.
 */
#include "ui/Clipboard.h"

#include "ui/MainThread.h"

namespace tw::ui {
namespace {

std::shared_ptr<Clipboard>& installed() {
  static std::shared_ptr<Clipboard> clipboard;
  return clipboard;
}

}  // namespace

Clipboard& Clipboard::general() {
  TW_UI_ASSERT_MAIN();
  auto& c = installed();
  // Also runs after setGeneral(nullptr), giving a new, empty clipboard.
  if (!c) c = std::make_shared<MemoryClipboard>();
  return *c;
}

void Clipboard::setGeneral(std::shared_ptr<Clipboard> clipboard) {
  TW_UI_ASSERT_MAIN();
  installed() = std::move(clipboard);
}

}  // namespace tw::ui
