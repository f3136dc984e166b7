// Picture files for the platform tests, made on the spot.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/Bitmap.h"
#include "media/JpegEncoder.h"

namespace tw::plat::testing {

// A width x height JPEG whose left half is red and right half blue, with an Exif orientation
// tag when `orientation` is not 0.
inline std::vector<uint8_t> jpegBytes(uint32_t width, uint32_t height, uint16_t orientation = 0) {
  auto bitmap = media::Bitmap::create(width, height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      bitmap->setPixel(x, y, x < width / 2 ? 255 : 0, 0, x < width / 2 ? 0 : 255, 255);
  std::vector<uint8_t> jpeg = *media::JpegEncoder::encode(*bitmap);
  if (orientation == 0) return jpeg;
  // APP1: "Exif\0\0", a big-endian TIFF header, IFD0 with the one orientation entry.
  std::vector<uint8_t> app1 = {0xFF,
                               0xE1,
                               0x00,
                               0x00,
                               'E',
                               'x',
                               'i',
                               'f',
                               0,
                               0,
                               'M',
                               'M',
                               0x00,
                               0x2A,
                               0,
                               0,
                               0,
                               8,  // IFD0 at 8
                               0x00,
                               0x01,  // one entry
                               0x01,
                               0x12,
                               0x00,
                               0x03,
                               0,
                               0,
                               0,
                               1,
                               static_cast<uint8_t>(orientation >> 8),
                               static_cast<uint8_t>(orientation),
                               0,
                               0,
                               0,
                               0,
                               0,
                               0};  // no next IFD
  const size_t length = app1.size() - 2;
  app1[2] = static_cast<uint8_t>(length >> 8);
  app1[3] = static_cast<uint8_t>(length);
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  return jpeg;
}

inline void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
  writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace tw::plat::testing
