// What a picture's header says, read without decoding, and the error codes of the image layer.
#pragma once

#include <cstdint>

namespace tw::media {

// Told by the first bytes of the data, never by a file name.
enum class ImageFormat : int { kUnknown = 0, kJpeg = 1, kPng = 2, kGif = 3 };

// Failures of the image layer. kNone is success.
enum class ImageError : int {
  kNone = 0,
  kIo = 1,             // the file cannot be opened, read or written
  kUnknownFormat = 2,  // not JPEG, PNG or GIF
  kTooLarge = 3,       // more pixels than the caller's budget
  kCorrupt = 4,        // truncated or malformed data
  kOutOfMemory = 5,
  kInvalidArgument = 6,
  kCancelled = 7,  // the caller's row observer asked to stop
};

struct ImageInfo {
  ImageFormat format = ImageFormat::kUnknown;
  // As stored in the file, before any orientation is applied.
  uint32_t width = 0;
  uint32_t height = 0;
  // The Exif orientation of a JPEG (1 to 8; 1 shows the pixels as stored, 5 to 8 swap the
  // sides); 1 for other formats and for a missing or unreadable tag.
  uint8_t orientation = 1;

  uint64_t pixels() const { return uint64_t{width} * height; }
};

}  // namespace tw::media
