/*
 * Names a picture's format from its magic bytes, then walks just enough of the header to find the
 * size, so no pixel is decoded. The span and path forms of probe() wrap their input in a
 * ByteSource and share one routine, which reads the first 8 bytes, rewinds and hands the source to
 * the JPEG, PNG or GIF walker. The walkers read strictly forward and give nullopt as soon as a
 * read or skip falls short. The JPEG walker also picks up an orientation, provided its segment
 * comes before the frame header.
 */
#include "media/ImageProbe.h"

#include <cstring>
#include <vector>

namespace tw::media {
namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// PNG keeps sides below 2^31.
constexpr uint32_t kPngMaxSide = 0x7FFFFFFFu;

// The bytes are widened before shifting because a uint8_t promotes to signed int, where 0x80 << 24
// would not fit.
uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t tiff32(const uint8_t* p, bool little) {
  return little ? (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0]
                : be32(p);
}
uint16_t tiff16(const uint8_t* p, bool little) { return little ? le16(p) : be16(p); }

// The orientation tag (0x0112) of IFD0 in an APP1 Exif payload; 1 when absent or malformed.
uint8_t exifOrientation(const uint8_t* payload, size_t size) {
  constexpr uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
  // Six identifier bytes plus the 8-byte TIFF header (byte order, magic, IFD0 offset) must be
  // there before the header is read.
  if (size < 6 + 8 || std::memcmp(payload, kExif, 6) != 0) return 1;
  const uint8_t* tiff = payload + 6;
  const size_t tiffSize = size - 6;
  bool little;
  if (std::memcmp(tiff, "II*\0", 4) == 0)
    little = true;
  else if (std::memcmp(tiff, "MM\0*", 4) == 0)
    little = false;
  else
    return 1;
  // Offsets count from the TIFF header, not from the payload. Held in 64 bits, an offset of
  // 0xFFFFFFFF plus 2 stays large and fails the bounds check instead of wrapping round to 1.
  const uint64_t ifd = tiff32(tiff + 4, little);
  if (ifd + 2 > tiffSize) return 1;
  const uint16_t count = tiff16(tiff + ifd, little);
  for (uint64_t i = 0; i < count; ++i) {
    // A 2-byte count comes before the 12-byte entries: with the IFD at 8, entry 0 starts at 10 and
    // entry 1 at 22. A count larger than the payload can hold ends at the check below.
    const uint64_t entry = ifd + 2 + 12 * i;
    if (entry + 12 > tiffSize) return 1;
    const uint8_t* e = tiff + entry;
    if (tiff16(e, little) != 0x0112) continue;
    // SHORT, one value, kept in the first two bytes of the value field.
    if (tiff16(e + 2, little) != 3 || tiff32(e + 4, little) != 1) return 1;
    const uint16_t value = tiff16(e + 8, little);
    return value >= 1 && value <= 8 ? static_cast<uint8_t>(value) : 1;
  }
  return 1;
}

bool isStartOfFrame(uint8_t marker) {
  // C0-CF are frame headers except DHT (C4), JPG (C8) and DAC (CC).
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

std::optional<ImageInfo> probeJpeg(ByteSource& in) {
  uint8_t b[8];
  uint8_t orientation = 1;
  bool sawExif = false;
  if (!in.readExact(b, 2) || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  for (;;) {
    // Every segment starts with FF; any number of FF fill bytes may precede the code.
    if (!in.readExact(b, 1) || b[0] != 0xFF) return std::nullopt;
    uint8_t marker = 0xFF;
    while (marker == 0xFF) {
      if (!in.readExact(&marker, 1)) return std::nullopt;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length field
    if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA || marker == 0x00)
      return std::nullopt;  // image data or the end before any frame header
    if (!in.readExact(b, 2)) return std::nullopt;
    const uint16_t length = be16(b);
    // The length counts its own two bytes, so a smaller value is malformed and would make length -
    // 2u wrap to a huge number.
    if (length < 2) return std::nullopt;
    if (isStartOfFrame(marker)) {
      // The five bytes are sample precision, height and width; the least length of 8 also covers
      // the component count, which is not read.
      if (length < 8 || !in.readExact(b, 5)) return std::nullopt;
      const uint16_t height = be16(b + 1);
      const uint16_t width = be16(b + 3);
      // A zero height means "defined later by DNL", which the decoder does not take.
      if (width == 0 || height == 0) return std::nullopt;
      return ImageInfo{ImageFormat::kJpeg, width, height, orientation};
    }
    if (marker == 0xE1 && !sawExif) {
      // At most 65,533 bytes, by the 16-bit segment length.
      std::vector<uint8_t> payload(length - 2u);
      if (!in.readExact(payload.data(), payload.size())) return std::nullopt;
      // APP1 carries other data too, such as XMP. A payload of that kind leaves sawExif false, so
      // a later Exif segment is still examined.
      sawExif = payload.size() >= 6 && std::memcmp(payload.data(), "Exif", 4) == 0;
      if (sawExif) orientation = exifOrientation(payload.data(), payload.size());
      continue;
    }
    if (!in.skip(length - 2u)) return std::nullopt;
  }
}

std::optional<ImageInfo> probePng(ByteSource& in) {
  uint8_t b[24];
  // 24 bytes reach to the end of the height: signature 8, chunk length 4, chunk type 4, width 4,
  // height 4.
  if (!in.readExact(b, sizeof b) || std::memcmp(b, kPngSignature, 8) != 0) return std::nullopt;
  if (be32(b + 8) != 13 || std::memcmp(b + 12, "IHDR", 4) != 0) return std::nullopt;
  const uint32_t width = be32(b + 16);
  const uint32_t height = be32(b + 20);
  if (width == 0 || height == 0 || width > kPngMaxSide || height > kPngMaxSide) return std::nullopt;
  return ImageInfo{ImageFormat::kPng, width, height};
}

// Skips GIF data sub-blocks up to and including the zero-length terminator.
bool skipGifSubBlocks(ByteSource& in) {
  for (;;) {
    uint8_t size = 0;
    if (!in.readExact(&size, 1)) return false;
    if (size == 0) return true;
    if (!in.skip(size)) return false;
  }
}

std::optional<ImageInfo> probeGif(ByteSource& in) {
  uint8_t b[13];
  if (!in.readExact(b, sizeof b)) return std::nullopt;
  uint32_t width = le16(b + 6);
  uint32_t height = le16(b + 8);
  if (width != 0 && height != 0) return ImageInfo{ImageFormat::kGif, width, height};
  // A zero logical screen: the first image's extent gives the canvas.
  if ((b[10] & 0x80) && !in.skip(3u * (2u << (b[10] & 7)))) return std::nullopt;
  // A global colour table has been passed by now: size bits of 7 mean 3 * (2 << 7) = 768 bytes.
  // Extensions may follow, up to the first image descriptor.
  for (;;) {
    uint8_t type = 0;
    if (!in.readExact(&type, 1)) return std::nullopt;
    if (type == 0x21) {
      if (!in.skip(1) || !skipGifSubBlocks(in)) return std::nullopt;
    } else if (type == 0x2C) {
      uint8_t d[8];
      if (!in.readExact(d, sizeof d)) return std::nullopt;
      width = uint32_t{le16(d)} + le16(d + 4);
      height = uint32_t{le16(d + 2)} + le16(d + 6);
      // The sums above can be non-zero through the offset alone, so the image's own sides are
      // tested.
      if (le16(d + 4) == 0 || le16(d + 6) == 0) return std::nullopt;
      return ImageInfo{ImageFormat::kGif, width, height};
    } else {
      return std::nullopt;
    }
  }
}

}  // namespace

ImageFormat ImageProbe::formatOf(std::span<const uint8_t> head) {
  if (head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
    return ImageFormat::kJpeg;
  if (head.size() >= 8 && std::memcmp(head.data(), kPngSignature, 8) == 0) return ImageFormat::kPng;
  if (head.size() >= 6 && std::memcmp(head.data(), "GIF8", 4) == 0 &&
      (head[4] == '7' || head[4] == '9') && head[5] == 'a')
    return ImageFormat::kGif;
  return ImageFormat::kUnknown;
}

std::optional<ImageInfo> ImageProbe::probe(ByteSource& source) {
  uint8_t head[kMagicBytes] = {};
  if (!source.rewind()) return std::nullopt;
  // A short source leaves n below 8, and formatOf sees just those n bytes, not the zeros behind
  // them.
  const size_t n = source.read(head, sizeof head);
  const ImageFormat format = formatOf(std::span<const uint8_t>(head, n));
  // The walkers start again from the signature, hence the second rewind.
  if (format == ImageFormat::kUnknown || !source.rewind()) return std::nullopt;
  switch (format) {
    case ImageFormat::kJpeg:
      return probeJpeg(source);
    case ImageFormat::kPng:
      return probePng(source);
    case ImageFormat::kGif:
      return probeGif(source);
    case ImageFormat::kUnknown:
      break;
  }
  return std::nullopt;
}

std::optional<ImageInfo> ImageProbe::probe(std::span<const uint8_t> bytes) {
  ByteSource source = ByteSource::fromMemory(bytes);
  return probe(source);
}

std::optional<ImageInfo> ImageProbe::probeFile(const std::filesystem::path& path) {
  auto source = ByteSource::openFile(path);
  if (!source) return std::nullopt;
  return probe(*source);
}

}  // namespace tw::media
