// What a frame of the screens costs.
//
// - A full screen of a table of 100 rows against one of 1,000,000 rows, both scrolled to show
//   the same number of rows: the frame must cost what is visible, not what is in the data.
//   Then the resident memory before and after scrolling the large table from top to bottom
//   (cells are reused, so it must not grow with the rows).
// - A full frame at scale 2 against Cairo painting the same number of pixels from a ready
//   surface: the cost of our drawing above a plain copy.
// - The same screen drawn and shown in an SDL window (under X when there is a display, else
//   SDL's offscreen driver), through the plain window surface as the program shows its frames,
//   against through SDL's accelerated framebuffer (a texture of a GL renderer, which on a
//   machine without a GPU is Mesa's llvmpipe).
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "rt/RunLoop.h"
#include "support/RatioBench.h"
#include "ui/Image.h"
#include "ui/ImageView.h"
#include "ui/Label.h"
#include "ui/MainThread.h"
#include "ui/TableView.h"
#include "ui/TableViewCell.h"
#include "ui/Window.h"
#include "ui/render/Renderer.h"
#include "ui/sdl/SdlWindow.h"

namespace {

using namespace tw::ui;

class Rows : public TableViewDataSource {
 public:
  explicit Rows(int count) : count_(count) {}
  int numberOfRows(TableView&, int) override { return count_; }
  std::shared_ptr<TableViewCell> cellForRow(TableView& table, IndexPath path) override {
    auto cell = table.dequeueReusableCell("row");
    if (!cell) {
      cell = TableViewCell::create("row");
      cell->setAccessoryType(TableViewCell::Accessory::kDisclosureIndicator);
    }
    cell->textLabel().setText("文件 " + std::to_string(path.row) + " 的名字很长很长.txt");
    cell->imageView().setImage(Image::named("icon_txt"));
    return cell;
  }

 private:
  int count_;
};

// One screen: a window-sized view holding a table of `rows` rows, scrolled to its middle.
struct Screen {
  explicit Screen(int rows) : source(std::make_shared<Rows>(rows)) {
    root = std::make_shared<View>(Rect{0, 0, 320, 480});
    root->setBackgroundColor(Color::white());
    table = TableView::create({0, 20, 320, 460});
    table->setRowHeight(44);
    table->setDataSource(source);
    root->addSubview(table);
    table->layoutIfNeeded();
    table->setContentOffset({0, 22.0 * rows - 230});
    table->layoutIfNeeded();
  }
  std::shared_ptr<Rows> source;
  std::shared_ptr<View> root;
  std::shared_ptr<TableView> table;
};

void frame(benchmark::State& state, int rows) {
  Screen screen(rows);
  Renderer renderer({320, 480}, 2);
  for (auto _ : state) {
    screen.root->setNeedsDisplay();
    renderer.render(*screen.root);
    benchmark::DoNotOptimize(renderer.pixels());
  }
}

void BM_FrameTable100(benchmark::State& state) { frame(state, 100); }
void BM_FrameTable1M(benchmark::State& state) { frame(state, 1000000); }

void BM_FullFrame(benchmark::State& state) { frame(state, 1000); }

// The same 640 x 960 pixels painted from a surface that is already drawn.
void BM_CairoCopy(benchmark::State& state) {
  cairo_surface_t* ready = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 640, 960);
  cairo_t* prep = cairo_create(ready);
  cairo_set_source_rgb(prep, 0.3, 0.5, 0.7);
  cairo_paint(prep);
  cairo_destroy(prep);
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 640, 960);
  for (auto _ : state) {
    cairo_t* cr = cairo_create(target);
    cairo_set_source_surface(cr, ready, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(target);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(target));
  }
  cairo_surface_destroy(target);
  cairo_surface_destroy(ready);
}

// Frames drawn and presented in a window of the screen; `accelerated` asks SDL for its GL
// framebuffer as the program did before it asked for the plain window surface.
void presented(benchmark::State& state, bool accelerated) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 0);
  }
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, accelerated ? "1" : "0",
                          SDL_HINT_OVERRIDE);
  Screen screen(1000);
  Window window;
  window.addSubview(screen.root);
  std::string why;
  auto sdl = SdlWindow::open(window, 2, &why);
  if (!sdl) {
    state.SkipWithError(why.c_str());
    return;
  }
  sdl->present(true);  // the first frame makes the framebuffer
  for (auto _ : state) sdl->present(true);
  state.counters["frames"] = static_cast<double>(sdl->framesDrawn());
  sdl.reset();
  SDL_ResetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
}

void BM_PresentWindowSurface(benchmark::State& state) { presented(state, false); }
void BM_PresentAccelerated(benchmark::State& state) { presented(state, true); }

BENCHMARK(BM_FrameTable100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameTable1M)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CairoCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresentWindowSurface)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresentAccelerated)->Unit(benchmark::kMicrosecond);

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Scrolls the million-row table from top to bottom in steps of 50 screens, drawing each stop.
void scrollWholeTable() {
  Screen screen(1000000);
  Renderer renderer({320, 480}, 2);
  screen.table->setContentOffset({0, 0});
  screen.table->layoutIfNeeded();
  renderer.render(*screen.root);
  long before = residentKiB();
  double bottom = 44.0 * 1000000 - 460;
  int frames = 0;
  for (double y = 0; y <= bottom; y += 460 * 50) {
    screen.table->setContentOffset({0, y});
    screen.table->layoutIfNeeded();
    renderer.render(*screen.root);
    ++frames;
  }
  screen.table->setContentOffset({0, bottom});
  screen.table->layoutIfNeeded();
  renderer.render(*screen.root);
  long after = residentKiB();
  std::printf("resident memory scrolling 1,000,000 rows top to bottom (%d frames): before %ld KiB, "
              "after %ld KiB, grew %ld KiB; %llu cells asked for, %zu in the reuse pool\n",
              frames + 1, before, after, after - before,
              static_cast<unsigned long long>(screen.table->cellRequests()),
              screen.table->reusePoolSize());
}

}  // namespace

int main(int argc, char** argv) {
  tw::ui::setMainLoop(tw::rt::RunLoop::create());
  // First, while no window has loaded a GL driver into the process.
  scrollWholeTable();
  int rc = tw::bench::runComparisons(
      argc, argv,
      {{"frame of a table scrolled to its middle, 1,000,000 rows against 100", "us",
        "BM_FrameTable1M", "BM_FrameTable100"},
       {"full frame at scale 2 against Cairo painting the same pixels", "us", "BM_FullFrame",
        "BM_CairoCopy"},
       {"frame drawn and shown in a window, window surface against SDL's accelerated framebuffer",
        "us", "BM_PresentWindowSurface", "BM_PresentAccelerated"}});
  return rc;
}
