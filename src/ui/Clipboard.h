// The system clipboard that text fields copy to and paste from. The desktop window installs the
// desktop's own; until then (and under the headless harness) a clipboard of this process stands
// in, so copy and paste work between the fields of one program.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tw::ui {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // UTF-8; empty when the clipboard holds no text.
  virtual std::string text() const = 0;
  virtual void setText(std::string_view utf8) = 0;

  // The one text fields use; main thread.
  static Clipboard& general();
  // Null puts back this process's own.
  static void setGeneral(std::shared_ptr<Clipboard> clipboard);
};

// Holds the text in memory.
class MemoryClipboard : public Clipboard {
 public:
  std::string text() const override { return text_; }
  void setText(std::string_view utf8) override { text_ = utf8; }

 private:
  std::string text_;
};

}  // namespace tw::ui
