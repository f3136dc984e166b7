/*
 * Walks the records of a GIF up to its first image, remembering the transparent index met on the
 * way, and draws that one frame; later frames are not read. giflib pulls its bytes from the
 * ByteSource through `readInput`, starting wherever the source stands, so the caller must have
 * rewound it. `out` is assigned only after every line has decoded, so a failure leaves it as it
 * was.
 */
#include "media/GifDecoder.h"

#include <gif_lib.h>

#include <memory>
#include <new>
#include <vector>

namespace tw::media {
namespace {

// giflib hands back the pointer given to DGifOpen as UserData. A short count tells it that the
// data ended early.
int readInput(GifFileType* gif, GifByteType* out, int size) {
  if (size <= 0) return 0;
  auto* input = static_cast<ByteSource*>(gif->UserData);
  return static_cast<int>(input->read(out, static_cast<size_t>(size)));
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

// Rows of an interlaced frame arrive in four passes.
std::vector<uint32_t> rowOrder(uint32_t height, bool interlaced) {
  std::vector<uint32_t> order;
  order.reserve(height);
  if (!interlaced) {
    for (uint32_t y = 0; y < height; ++y) order.push_back(y);
    return order;
  }
  // For height 10 the passes give 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9: each row once.
  constexpr uint32_t kStart[4] = {0, 4, 2, 1};
  constexpr uint32_t kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (uint32_t y = kStart[pass]; y < height; y += kStep[pass]) order.push_back(y);
  return order;
}

ImageError decodeFrame(GifFileType* gif, int transparent, const ImageInfo& canvas,
                       const DecodeOptions& options, Bitmap* out) {
  const GifImageDesc& desc = gif->Image;
  if (desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0)
    return ImageError::kCorrupt;
  const auto frameWidth = static_cast<uint32_t>(desc.Width);
  const auto frameHeight = static_cast<uint32_t>(desc.Height);
  // Decoding costs time by the frame's area even where it falls off the canvas.
  if (uint64_t{frameWidth} * frameHeight > options.maxPixels) return ImageError::kTooLarge;
  // A frame's own colour table takes precedence over the one shared by the whole file.
  const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  if (!map || !map->Colors || map->ColorCount <= 0) return ImageError::kCorrupt;

  auto bitmap = Bitmap::create(canvas.width, canvas.height);
  if (!bitmap) return ImageError::kOutOfMemory;
  std::vector<GifPixelType> line;
  std::vector<uint32_t> order;
  try {
    line.resize(frameWidth);
    order = rowOrder(frameHeight, desc.Interlace);
  } catch (const std::bad_alloc&) {
    return ImageError::kOutOfMemory;
  }

  const auto left = static_cast<uint32_t>(desc.Left);
  const auto top = static_cast<uint32_t>(desc.Top);
  // Lines are read in file order and `y` says where each belongs within the frame.
  for (uint32_t y : order) {
    if (DGifGetLine(gif, line.data(), desc.Width) != GIF_OK) return ImageError::kCorrupt;
    const uint64_t cy = uint64_t{top} + y;
    // Checked after the read, because a line off the canvas must still be consumed to reach the
    // next one. In an interlaced frame, later lines may lie higher up, so the loop goes on.
    if (cy >= canvas.height) continue;
    uint8_t* row = bitmap->row(static_cast<uint32_t>(cy));
    for (uint32_t x = 0; x < frameWidth; ++x) {
      const uint64_t cx = uint64_t{left} + x;
      if (cx >= canvas.width) break;
      const int index = line[x];
      // Indexes past the colour table are left transparent, like the transparent index.
      if (index == transparent || index >= map->ColorCount) continue;
      const GifColorType& c = map->Colors[index];
      uint8_t* p = row + cx * Bitmap::kBytesPerPixel;
      // Colours go in unmultiplied because every pixel drawn is opaque; those skipped keep the
      // zeros from `create`.
      p[0] = c.Red;
      p[1] = c.Green;
      p[2] = c.Blue;
      p[3] = 255;
    }
  }
  *out = std::move(*bitmap);
  return ImageError::kNone;
}

}  // namespace

ImageError GifDecoder::decode(ByteSource& source, const ImageInfo& canvas,
                              const DecodeOptions& options, Bitmap* out) {
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, readInput, &error));
  if (!gif)
    return error == D_GIF_ERR_NOT_ENOUGH_MEM ? ImageError::kOutOfMemory : ImageError::kCorrupt;
  // Outlives the loop's turns because the control block comes before the image it applies to. The
  // initial value is -1, which no pixel index equals.
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) != GIF_OK) return ImageError::kCorrupt;
    switch (type) {
      case EXTENSION_RECORD_TYPE: {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK) return ImageError::kCorrupt;
        // The first byte of a block is its length and the payload follows; a control block needs
        // four bytes.
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
          GraphicsControlBlock gcb{};
          if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK)
            transparent = gcb.TransparentColor;
        }
        // An extension is a chain of blocks ended by a null one. It must be drained, or the next
        // record type would be read from the middle of it.
        while (block) {
          if (DGifGetExtensionNext(gif.get(), &block) != GIF_OK) return ImageError::kCorrupt;
        }
        break;
      }
      case IMAGE_DESC_RECORD_TYPE:
        if (DGifGetImageDesc(gif.get()) != GIF_OK) return ImageError::kCorrupt;
        return decodeFrame(gif.get(), transparent, canvas, options, out);
      case TERMINATE_RECORD_TYPE:
      default:
        return ImageError::kCorrupt;  // no image at all
    }
  }
}

}  // namespace tw::media
