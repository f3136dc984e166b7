// Downsizing large pictures: the peak resident memory the downsizing adds, against the model's
// budget with one strip beside it (the output, plus the decoder's own working memory), and
// beside a plain full-size decode of the same file in the same run. The pictures are an
// 8000 x 6000 JPEG, baseline and progressive, and an 8000 x 8000 interlaced PNG; then JPEG
// files of a few hundred bytes whose frame header claims a huge picture, which must fail
// within the budget. Each figure is taken in a child process of its own, so the peaks do not
// mix. Last, what a frame showing a budget-sized picture costs in the large-image view, beside
// the same picture drawn straight (as the view drew it before) and a 1000 x 1000 picture.
#include <sys/wait.h>
#include <unistd.h>

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <jpeglib.h>
// clang-format on
#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/album/BoxLargeImageView2.h"
#include "app/album/LargeImageDownsizer.h"
#include "media/ImageDecoder.h"
#include "media/JpegEncoder.h"
#include "media/TestImages.h"
#include "ui/ImageView.h"
#include "ui/render/Renderer.h"

namespace {

using tw::media::test::statusKiB;

struct Figure {
  int64_t addedKiB = -1;  // peak resident size above the size before the work
  double seconds = 0;
  bool ok = false;
};

Figure inChild(const std::function<bool()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const int64_t before = statusKiB("VmRSS");
    auto start = std::chrono::steady_clock::now();
    Figure f;
    f.ok = work();
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.addedKiB = statusKiB("VmHWM") - before;
    (void)!write(fds[1], &f, sizeof f);
    _exit(0);
  }
  close(fds[1]);
  Figure f;
  if (read(fds[0], &f, sizeof f) != sizeof f) f = {};
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return f;
}

// The bench's picture, one row at a time.
void fillRow(uint8_t* rgb, uint32_t y, uint32_t width, uint32_t height, int channels) {
  for (uint32_t x = 0; x < width; ++x, rgb += channels) {
    rgb[0] = uint8_t(x * 255 / width);
    rgb[1] = uint8_t(y * 255 / height);
    rgb[2] = uint8_t((x ^ y) & 0xFF);
    if (channels == 4) rgb[3] = 255;
  }
}

enum class JpegForm { kBaseline, kProgressive, kArithmeticProgressive };

bool writeJpeg(const std::filesystem::path& path, uint32_t width, uint32_t height, JpegForm form) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, out);
  c.image_width = width;
  c.image_height = height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  if (form != JpegForm::kBaseline) jpeg_simple_progression(&c);
  if (form == JpegForm::kArithmeticProgressive) c.arith_code = TRUE;
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(size_t{width} * 3);
  while (c.next_scanline < c.image_height) {
    fillRow(row.data(), c.next_scanline, width, height, 3);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(out) == 0;
}

bool writeInterlacedPng(const std::filesystem::path& path, uint32_t width, uint32_t height) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
    return false;
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const int passes = png_set_interlace_handling(png);
  std::vector<uint8_t> row(size_t{width} * 3);
  for (int pass = 0; pass < passes; ++pass) {
    for (uint32_t y = 0; y < height; ++y) {
      fillRow(row.data(), y, width, height, 3);
      png_write_row(png, row.data());
    }
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(out) == 0;
}

// A small file of that form with its frame header claiming side x side.
std::vector<uint8_t> hostileJpeg(const std::filesystem::path& scratch, JpegForm form,
                                 uint16_t side) {
  if (!writeJpeg(scratch, 16, 16, form)) return {};
  std::ifstream in(scratch, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  for (size_t i = 2; i + 8 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC2 || bytes[i + 1] == 0xCA)) {
      bytes[i + 5] = uint8_t(side >> 8);
      bytes[i + 6] = uint8_t(side);
      bytes[i + 7] = uint8_t(side >> 8);
      bytes[i + 8] = uint8_t(side);
      return bytes;
    }
  }
  return {};
}

// Downsizes as the picture view does: on a worker, with the previews shown on the loop.
Figure downsize(const std::filesystem::path& path, int budgetMB) {
  return inChild([&] {
    auto loop = tw::rt::RunLoop::create();
    bool done = false, ok = false;
    tw::LargeImageDownsizer::Observers observers;
    observers.onProgress = [](tw::media::Bitmap) {};
    auto downsizer = tw::LargeImageDownsizer::start(
        path, budgetMB, loop,
        [&](std::optional<tw::media::Bitmap> picture) {
          done = true;
          ok = picture.has_value();
        },
        observers);
    loop->runUntil([&] { return done; }, 600);
    return ok;
  });
}

}  // namespace

int main() {
  using namespace tw;
  const auto folder =
      std::filesystem::temp_directory_path() / ("tw-bench-large-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  struct Picture {
    const char* name;
    std::filesystem::path path;
    uint32_t width, height;
  };
  const Picture pictures[] = {
      {"a baseline JPEG 8000 x 6000", folder / "baseline.jpg", 8000, 6000},
      {"a progressive JPEG 8000 x 6000", folder / "progressive.jpg", 8000, 6000},
      {"an interlaced PNG 8000 x 8000", folder / "interlaced.png", 8000, 8000},
  };
  // Made in children, so the encoders' buffers are not in the parent's pages.
  const bool made =
      inChild([&] { return writeJpeg(pictures[0].path, 8000, 6000, JpegForm::kBaseline); }).ok &&
      inChild([&] { return writeJpeg(pictures[1].path, 8000, 6000, JpegForm::kProgressive); }).ok &&
      inChild([&] { return writeInterlacedPng(pictures[2].path, 8000, 8000); }).ok;
  if (!made) {
    std::fprintf(stderr, "could not make the test pictures\n");
    return 1;
  }

  for (const Picture& picture : pictures) {
    std::printf("downsizing %s (%.1f MB file)\n", picture.name,
                double(std::filesystem::file_size(picture.path)) / 1e6);
    for (int budgetMB : {30, 60, 120}) {
      const Figure f = downsize(picture.path, budgetMB);
      const auto plan = LargeImageDownsizer::plan(picture.width, picture.height, budgetMB);
      const double peakMB = double(f.addedKiB) / 1024;
      const double limitMB =
          budgetMB + double(LargeImageDownsizer::workingMemoryBytes(budgetMB)) / (1 << 20);
      std::printf(
          "  budget %3d MB: output %ux%u, peak added %6.1f MB beside the budget and a strip of "
          "%5.1f MB: %s, %.2f s%s\n",
          budgetMB, plan ? plan->width : 0, plan ? plan->height : 0, peakMB, limitMB,
          peakMB <= limitMB ? "within" : "ABOVE", f.seconds, f.ok ? "" : " (refused)");
    }
    Figure full = inChild([&] {
      media::DecodeOptions options;
      options.maxPixels = uint64_t{picture.width} * picture.height;
      return media::ImageDecoder::decodeFile(picture.path, options).ok();
    });
    std::printf("  baseline, a full-size decode of the same file: peak added %6.1f MB, %.2f s%s\n",
                double(full.addedKiB) / 1024, full.seconds, full.ok ? "" : " FAILED");
  }

  std::printf("JPEG files claiming a huge frame (they must fail within the budget)\n");
  const struct {
    const char* name;
    JpegForm form;
  } forms[] = {{"progressive", JpegForm::kProgressive},
               {"arithmetic progressive", JpegForm::kArithmeticProgressive}};
  for (const auto& form : forms) {
    for (uint16_t side : {16000, 30000, 65500}) {
      const auto bytes = hostileJpeg(folder / "scratch.jpg", form.form, side);
      const auto path = folder / "hostile.jpg";
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
      for (int budgetMB : {30, 120}) {
        const Figure f = downsize(path, budgetMB);
        const double peakMB = double(f.addedKiB) / 1024;
        const double limitMB =
            budgetMB + double(LargeImageDownsizer::workingMemoryBytes(budgetMB)) / (1 << 20);
        std::printf("  %s %u x %u (%zu bytes), budget %3d MB: %s, peak added %6.1f MB: %s\n",
                    form.name, side, side, bytes.size(), budgetMB, f.ok ? "SHOWN" : "failed",
                    peakMB, !f.ok && peakMB <= limitMB ? "within the budget" : "ABOVE");
      }
    }
  }

  // Frames at the display's 2 pixels a point of a 320 x 460 page.
  auto frameMs = [](ui::View& view, int frames) {
    ui::Renderer renderer({320, 460}, 2);
    renderer.render(view);  // the first frame makes what later frames reuse
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) renderer.render(view);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
               .count() /
           frames;
  };
  auto picture = [](uint32_t side) {
    auto bitmap = media::Bitmap::create(side, side);
    for (uint32_t y = 0; y < side; ++y) {
      uint8_t* row = bitmap->row(y);
      for (uint32_t x = 0; x < side; ++x, row += 4) {
        row[0] = uint8_t(x * 255 / side);
        row[1] = uint8_t(y * 255 / side);
        row[2] = uint8_t((x ^ y) & 0xFF);
        row[3] = 255;
      }
    }
    return bitmap;
  };
  const auto plan = LargeImageDownsizer::plan(60000, 60000, 120);
  auto budgetSized = picture(plan->width);
  const auto convertStart = std::chrono::steady_clock::now();
  ui::ImagePtr large = ui::Image::fromBitmap(std::move(*budgetSized));
  const double convertMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - convertStart)
          .count();
  ui::ImagePtr small = ui::Image::fromBitmap(std::move(*picture(1000)));
  auto view = std::make_shared<BoxLargeImageView2>(ui::Rect{0, 0, 320, 460});
  view->setImage(large);
  auto straight = ui::ImageView::create({0, 0, 320, 460}, large);
  auto baseline = ui::ImageView::create({0, 0, 320, 460}, small);
  const double viewMs = frameMs(*view, 20), straightMs = frameMs(*straight, 5),
               baselineMs = frameMs(*baseline, 20);
  std::printf("a frame showing a %ux%u picture in a 320 x 460 page at 2 pixels a point\n",
              plan->width, plan->height);
  std::printf(
      "  large-image view %.2f ms; the same picture drawn straight, as before, %.1f ms (%.0fx); "
      "a 1000 x 1000 picture drawn straight %.1f ms\n",
      viewMs, straightMs, straightMs / viewMs, baselineMs);
  std::printf("  making it a drawable picture: %.1f ms, on the downsizer's worker\n", convertMs);
  std::filesystem::remove_all(folder);
  return 0;
}
