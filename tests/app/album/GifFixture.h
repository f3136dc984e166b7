// Small GIF files made with giflib for the tests: a 4 x 4 screen with a four-colour table.
#pragma once

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tw::testing::gif {

// Palette indices used by the fixtures.
constexpr uint8_t kRed = 0, kGreen = 1, kBlue = 2, kWhite = 3;

struct FrameSpec {
  int left, top, width, height;
  uint8_t colour;
  int delay;
  int disposal;
};

inline int appendToVector(GifFileType* gif, const GifByteType* bytes, int count) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), bytes, bytes + count);
  return count;
}

// A 4 x 4 GIF89a with a four-colour global table; without frames' control blocks when
// `withControl` is false.
inline std::vector<uint8_t> encodeGif(const std::vector<FrameSpec>& frames,
                                      bool withControl = true) {
  std::vector<uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, appendToVector, &error);
  EXPECT_NE(gif, nullptr);
  EGifSetGifVersion(gif, true);
  GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EXPECT_EQ(EGifPutScreenDesc(gif, 4, 4, 2, 0, map), GIF_OK);
  for (const FrameSpec& f : frames) {
    if (withControl) {
      GraphicsControlBlock gcb{f.disposal, false, f.delay, NO_TRANSPARENT_COLOR};
      GifByteType ext[4];
      EGifGCBToExtension(&gcb, ext);
      EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext), GIF_OK);
    }
    EXPECT_EQ(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, false, nullptr), GIF_OK);
    std::vector<GifPixelType> line(f.width, f.colour);
    for (int y = 0; y < f.height; ++y) EXPECT_EQ(EGifPutLine(gif, line.data(), f.width), GIF_OK);
  }
  EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
  GifFreeMapObject(map);
  return out;
}

}  // namespace tw::testing::gif
