// A font as the screens name it (a point size, regular or bold, in the one interface family) and
// the measuring of text in it, which unlike the rest of ui may also run on a worker. Texts are
// UTF-8; invalid sequences are measured and drawn as U+FFFD.
#pragma once

#include <string>
#include <string_view>

#include "ui/Geometry.h"

namespace tw::ui {

enum class TextAlignment { kLeft, kCenter, kRight };

// How text that does not fit its rectangle is cut. The wrapping modes break into lines; the
// truncating modes put an ellipsis at the head, tail or middle of the last line that fits.
enum class LineBreakMode {
  kWordWrap,
  kCharacterWrap,
  kClip,
  kTruncateHead,
  kTruncateTail,
  kTruncateMiddle,
};

struct Font {
  double size = 17;  // points
  bool bold = false;

  static Font system(double size) { return Font{size, false}; }
  static Font boldSystem(double size) { return Font{size, true}; }

  // The family every font uses: the setting ui.font, else the installed CJK face.
  static std::string family();

  // The height of one line in points.
  double lineHeight() const;
  // The size text takes on one line, unwrapped.
  Size measure(std::string_view text) const;
  // The size text takes within maxWidth, broken as lineBreak says, at most `lines` lines
  // (0: as many as it needs). The width never exceeds maxWidth.
  Size measure(std::string_view text, double maxWidth, int lines,
               LineBreakMode lineBreak = LineBreakMode::kWordWrap) const;

  bool operator==(const Font&) const = default;
};

}  // namespace tw::ui
