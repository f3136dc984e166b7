#include "media/JpegDecoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media/AreaScaler.h"
#include "media/JpegJob.h"

// One of libjpeg's virtual block arrays (the coefficients of one component) as the store
// below keeps it. The library only ever holds pointers to it.
struct jvirt_barray_control {
  JDIMENSION rows = 0;
  JDIMENSION blocksPerRow = 0;
  JDIMENSION maxAccess = 0;
  uint64_t offset = 0;  // of its first row in the file
  // The rows first .. first + count - 1, or all of them while there is no file.
  std::unique_ptr<JBLOCK[]> window;
  std::unique_ptr<JBLOCKROW[]> rowPointers;
  JDIMENSION windowRows = 0;
  JDIMENSION first = 0;
  JDIMENSION count = 0;
  bool dirty = false;
};

namespace tw::media {
namespace {

// A file whose coefficients do not fit the working memory keeps them in a temporary file of
// at most this many bytes for each byte of the file (a real photo needs about 20 to 50, a
// flat picture far more), and at least kStoreFloor: enough for any photo a phone takes,
// while a few hundred bytes claiming a huge frame cannot fill a disk.
constexpr uint64_t kStoreBytesPerInputByte = 256;
constexpr uint64_t kStoreFloor = uint64_t{256} << 20;
// Working memory beyond the output: coefficient buffers of progressive files are about
// 2 bytes per sample, so allow a few times the pixel budget plus fixed tables.
constexpr uint64_t kMemoryPerPixel = 8;
constexpr uint64_t kMemorySlack = 16u << 20;
constexpr uint64_t kMaxMemory = static_cast<uint64_t>(std::numeric_limits<long>::max());

// libjpeg has no backing store of its own: the coefficients of a progressive or multi-scan
// file are held whole. This takes over its virtual block arrays when they do not fit the
// working memory: they live in an unnamed temporary file, and of each only a window of rows
// is held. The decoder walks them row after row once for each scan, so a window moves
// forward by itself.
struct CoefficientStore {
  uint64_t memoryLimit = 0;
  uint64_t fileLimit = 0;
  std::vector<std::unique_ptr<jvirt_barray_control>> arrays;
  int fd = -1;
  void (*realizeOthers)(j_common_ptr) = nullptr;

  CoefficientStore() = default;
  CoefficientStore(const CoefficientStore&) = delete;
  CoefficientStore& operator=(const CoefficientStore&) = delete;
  ~CoefficientStore() {
    if (fd >= 0) ::close(fd);
  }
};

struct Context : jpeg::Job {
  jpeg_progress_mgr progress{};
  std::optional<AreaScaler> scaler;
  std::unique_ptr<CoefficientStore> store;
};

Context* contextOf(j_common_ptr cinfo) { return static_cast<Context*>(jpeg::jobOf(cinfo)); }

using jpeg::fail;

uint64_t rowBytes(const jvirt_barray_control* array) {
  return uint64_t{array->blocksPerRow} * sizeof(JBLOCK);
}

jvirt_barray_ptr requestArray(j_common_ptr cinfo, int, boolean, JDIMENSION blocksPerRow,
                              JDIMENSION rows, JDIMENSION maxAccess) {
  CoefficientStore* store = contextOf(cinfo)->store.get();
  jvirt_barray_control* array = nullptr;
  try {
    store->arrays.push_back(std::make_unique<jvirt_barray_control>());
    array = store->arrays.back().get();
  } catch (const std::bad_alloc&) {
  }
  if (!array) fail(cinfo, ImageError::kOutOfMemory);
  array->rows = rows;
  array->blocksPerRow = blocksPerRow;
  array->maxAccess = std::max<JDIMENSION>(maxAccess, 1);
  return array;
}

// An unnamed file of `size` zero bytes in the temporary folder, or -1.
int openStoreFile(uint64_t size) {
  std::error_code ec;
  std::string folder = std::filesystem::temp_directory_path(ec).string();
  if (ec || folder.empty()) folder = "/tmp";
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A file system without unnamed files: a named one, gone at once.
    std::string name = folder + "/tw-coefficients-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

// Gives every array its window (zeroed, as the decoder expects of a new array), all of it
// while everything fits the working memory, else its share of it over a file of all rows.
void realizeArrays(j_common_ptr cinfo) {
  CoefficientStore* store = contextOf(cinfo)->store.get();
  if (store->realizeOthers) store->realizeOthers(cinfo);
  uint64_t total = 0;
  for (const auto& array : store->arrays) total += rowBytes(array.get()) * array->rows;
  const bool inMemory = total <= store->memoryLimit;
  if (!inMemory) {
    if (total > store->fileLimit) fail(cinfo, ImageError::kTooLarge);
    store->fd = openStoreFile(total);
    if (store->fd < 0) fail(cinfo, ImageError::kIo);
  }
  uint64_t offset = 0;
  for (const auto& owned : store->arrays) {
    jvirt_barray_control* array = owned.get();
    const uint64_t bytes = rowBytes(array);
    array->offset = offset;
    offset += bytes * array->rows;
    // Each array's share of the working memory follows its size, so that all windows hold
    // about the same part of the picture.
    const uint64_t share =
        total == 0
            ? 0
            : uint64_t(double(store->memoryLimit) * double(bytes * array->rows) / double(total));
    array->windowRows = inMemory
                            ? array->rows
                            : JDIMENSION(std::clamp<uint64_t>(share / std::max<uint64_t>(bytes, 1),
                                                              array->maxAccess, array->rows));
    if (!inMemory && uint64_t{array->windowRows} * bytes > share)
      fail(cinfo, ImageError::kTooLarge);
    bool made = false;
    try {
      const size_t blocks = size_t{array->windowRows} * array->blocksPerRow;
      array->window.reset(new JBLOCK[std::max<size_t>(blocks, 1)]());
      array->rowPointers.reset(new JBLOCKROW[std::max<JDIMENSION>(array->windowRows, 1)]);
      made = true;
    } catch (const std::bad_alloc&) {
    }
    if (!made) fail(cinfo, ImageError::kOutOfMemory);
    for (JDIMENSION r = 0; r < array->windowRows; ++r)
      array->rowPointers[r] = array->window.get() + size_t{r} * array->blocksPerRow;
    array->first = 0;
    array->count = array->windowRows;
  }
}

bool moveWindow(CoefficientStore* store, jvirt_barray_control* array, JDIMENSION start) {
  const uint64_t bytes = rowBytes(array);
  auto io = [&](bool write) {
    uint8_t* data = reinterpret_cast<uint8_t*>(array->window.get());
    uint64_t done = 0;
    const uint64_t size = uint64_t{array->count} * bytes;
    const uint64_t at = array->offset + uint64_t{array->first} * bytes;
    while (done < size) {
      const ssize_t n = write ? ::pwrite(store->fd, data + done, size - done, off_t(at + done))
                              : ::pread(store->fd, data + done, size - done, off_t(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += uint64_t(n);
    }
    return true;
  };
  if (array->dirty && !io(true)) return false;
  array->dirty = false;
  array->first = std::min(start, array->rows - array->windowRows);
  array->count = array->windowRows;
  return io(false);
}

JBLOCKARRAY accessArray(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION start,
                        JDIMENSION rows, boolean writable) {
  CoefficientStore* store = contextOf(cinfo)->store.get();
  if (uint64_t{start} + rows > array->rows || rows > array->windowRows)
    fail(cinfo, ImageError::kCorrupt);
  if (start < array->first || start + rows > array->first + array->count) {
    if (!moveWindow(store, array, start)) fail(cinfo, ImageError::kIo);
  }
  if (writable) array->dirty = true;
  return array->rowPointers.get() + (start - array->first);
}

// The library calls this during its passes, also while it absorbs the scans of a progressive file,
// so the scan limit takes effect before such a file yields a row.
void onProgress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > JpegDecoder::kMaxScans) fail(cinfo, ImageError::kCorrupt);
}

// Adobe files store CMYK inverted; others store it straight.
void cmykRowToRgba(const JSAMPLE* cmyk, uint8_t* rgba, uint32_t width, bool inverted) {
  for (uint32_t x = 0; x < width; ++x, cmyk += 4, rgba += 4) {
    // The product needs 255 minus the ink, which is how the inverted form is already stored. With
    // c = 255 and k = 128, red is (255 * 128 + 127) / 255 = 128; the 127 rounds to nearest.
    unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    rgba[0] = static_cast<uint8_t>((c * k + 127) / 255);
    rgba[1] = static_cast<uint8_t>((m * k + 127) / 255);
    rgba[2] = static_cast<uint8_t>((y * k + 127) / 255);
    rgba[3] = 255;
  }
}

// Everything that can longjmp runs here; `ctx` and `out` live in the caller's frame, so no C++
// object with a destructor is skipped by the jump.
ImageError run(Context* ctx, jpeg_decompress_struct* cinfo, const DecodeOptions& options,
               uint32_t outWidth, uint32_t outHeight, Bitmap* out) {
  if (setjmp(ctx->jump)) return ctx->error;

  if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return ImageError::kCorrupt;
  const uint64_t pixels = uint64_t{cinfo->image_width} * cinfo->image_height;
  if (pixels == 0) return ImageError::kCorrupt;
  if (pixels > options.maxPixels) return ImageError::kTooLarge;
  uint64_t limit = options.maxWorkingMemory;
  if (limit == 0) {
    limit = options.maxPixels > (kMaxMemory - kMemorySlack) / kMemoryPerPixel
                ? kMaxMemory
                : options.maxPixels * kMemoryPerPixel + kMemorySlack;
  }
  limit = std::min(limit, kMaxMemory);
  // The library holds every coefficient of a file whose scans each cover the whole picture;
  // what that takes follows from the frame header. Beyond the working memory they go to a
  // file bounded by the input's size, so a few hundred bytes claiming a huge frame are
  // refused here rather than met with gigabytes. The library's own limit stays as a backstop
  // for everything else it allocates.
  const uint64_t coefficients = JpegDecoder::coefficientBytes(cinfo);
  if (coefficients > limit) {
    const uint64_t fileLimit = std::max(ctx->input->size() * kStoreBytesPerInputByte, kStoreFloor);
    if (coefficients > fileLimit) return ImageError::kTooLarge;
    CoefficientStore* store = ctx->store.get();
    // A third for the windows; the library's rows and tables, and the picture's own
    // preparation, take the rest.
    store->memoryLimit = limit / 3;
    store->fileLimit = fileLimit;
    store->realizeOthers = cinfo->mem->realize_virt_arrays;
    cinfo->mem->request_virt_barray = requestArray;
    cinfo->mem->realize_virt_arrays = realizeArrays;
    cinfo->mem->access_virt_barray = accessArray;
  }
  cinfo->mem->max_memory_to_use = static_cast<long>(limit);

  cinfo->scale_num = static_cast<unsigned>(JpegDecoder::scaleNumeratorFor(
      cinfo->image_width, cinfo->image_height, options.targetWidth, options.targetHeight));
  cinfo->scale_denom = 8;
  const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  cinfo->dct_method = JDCT_ISLOW;

  if (!jpeg_start_decompress(cinfo)) return ImageError::kCorrupt;
  const bool scaled = outWidth != 0 && outHeight != 0;
  const uint32_t width = cinfo->output_width;
  if (scaled) {
    ctx->scaler = AreaScaler::create(width, cinfo->output_height, outWidth, outHeight);
    if (!ctx->scaler) return ImageError::kOutOfMemory;
  } else {
    // Scoped so that no object with a destructor is alive when the library can jump.
    auto bitmap = Bitmap::create(width, cinfo->output_height);
    if (!bitmap) return ImageError::kOutOfMemory;
    *out = std::move(*bitmap);
  }

  // Rows go straight into the bitmap unless they need converting or scaling first.
  JSAMPARRAY decoded = nullptr;
  JSAMPARRAY converted = nullptr;
  const auto common = reinterpret_cast<j_common_ptr>(cinfo);
  if (cmyk || scaled) decoded = (*cinfo->mem->alloc_sarray)(common, JPOOL_IMAGE, width * 4, 1);
  if (cmyk && scaled) converted = (*cinfo->mem->alloc_sarray)(common, JPOOL_IMAGE, width * 4, 1);
  while (cinfo->output_scanline < cinfo->output_height) {
    const JDIMENSION y = cinfo->output_scanline;
    JSAMPROW row = decoded ? decoded[0] : out->row(y);
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return ImageError::kCorrupt;
    if (cmyk) {
      uint8_t* rgba = scaled ? converted[0] : out->row(y);
      cmykRowToRgba(decoded[0], rgba, width, cinfo->saw_Adobe_marker);
      row = rgba;
    }
    if (scaled) ctx->scaler->pushRow(row);
    if (scaled && options.onRow &&
        !options.onRow(
            {y + 1, cinfo->output_height, &ctx->scaler->output(), ctx->scaler->finishedRows()})) {
      return ImageError::kCancelled;
    }
  }
  jpeg_finish_decompress(cinfo);
  if (scaled) *out = ctx->scaler->take();
  return ImageError::kNone;
}

}  // namespace

uint64_t JpegDecoder::coefficientBytes(const jpeg_decompress_struct* cinfo) {
  if (!jpeg_has_multiple_scans(const_cast<jpeg_decompress_struct*>(cinfo))) return 0;
  uint64_t bytes = 0;
  for (int ci = 0; ci < cinfo->num_components; ++ci) {
    const jpeg_component_info& c = cinfo->comp_info[ci];
    const uint64_t h = std::max(c.h_samp_factor, 1), v = std::max(c.v_samp_factor, 1);
    const uint64_t across = (uint64_t{c.width_in_blocks} + h - 1) / h * h;
    const uint64_t down = (uint64_t{c.height_in_blocks} + v - 1) / v * v;
    bytes += across * down * sizeof(JBLOCK);
  }
  return bytes;
}

int JpegDecoder::scaleNumeratorFor(uint32_t width, uint32_t height, uint32_t targetWidth,
                                   uint32_t targetHeight) {
  if (targetWidth == 0 && targetHeight == 0) return 8;
  // Tries the scales from the smallest up. For 4000 x 3000 and a target of 1000 x 750, 1 gives 500
  // x 375 and 2 gives 1000 x 750, so 2 is returned. A zero target side passes its comparison at
  // once.
  for (int num = 1; num < 8; ++num) {
    // libjpeg rounds scaled sides up.
    const uint64_t w = (uint64_t{width} * num + 7) / 8;
    const uint64_t h = (uint64_t{height} * num + 7) / 8;
    if (w >= targetWidth && h >= targetHeight) return num;
  }
  return 8;
}

ImageError JpegDecoder::decode(ByteSource& source, const DecodeOptions& options, uint32_t outWidth,
                               uint32_t outHeight, Bitmap* out) {
  auto ctx = std::make_unique<Context>();
  ctx->store = std::make_unique<CoefficientStore>();
  jpeg_decompress_struct cinfo{};
  jpeg::attach(ctx.get(), reinterpret_cast<j_common_ptr>(&cinfo));
  ctx->input = &source;

  // jpeg_create_decompress itself reports failure through error_exit.
  if (setjmp(ctx->jump)) return ctx->error;
  jpeg_create_decompress(&cinfo);

  jpeg::readFromInput(ctx.get(), &cinfo);
  ctx->progress.progress_monitor = onProgress;
  cinfo.progress = &ctx->progress;

  const ImageError error = run(ctx.get(), &cinfo, options, outWidth, outHeight, out);
  jpeg_destroy_decompress(&cinfo);
  return error;
}

}  // namespace tw::media
