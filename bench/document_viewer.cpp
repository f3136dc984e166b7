// How long the main loop is busy while the document viewer shows a text file of 4 MB, the
// reader's bound: ours reads and measures on the viewer's worker, so the loop only places the
// blocks; the baseline is what the loop did when it read the file and measured every block of
// the same text itself.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/album/DocumentWebView.h"
#include "platform/DocumentReader.h"
#include "ui/Font.h"
#include "ui/Window.h"
#include "ui/testing/Harness.h"

namespace {

using namespace tw;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 5;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::filesystem::path makeText() {
  const auto path = std::filesystem::temp_directory_path() / "tw-document-viewer-bench.txt";
  std::ofstream out(path, std::ios::binary);
  size_t written = 0;
  for (int i = 0; written < plat::DocumentReader::kMaxBytes; ++i) {
    const std::string line = "第" + std::to_string(i) + "行 some words that wrap on the line\n";
    out << line;
    written += line.size();
  }
  return path;
}

// Main-loop time from the load's start until its text is laid out.
double ours(ui::testing::Harness& harness, const std::filesystem::path& path) {
  auto view = std::make_shared<DocumentWebView>(ui::Rect{0, 44, 320, 416});
  harness.window().addSubview(view);
  Clock::duration busy{};
  auto start = Clock::now();
  view->loadFile(path);
  harness.settle();
  busy += Clock::now() - start;
  while (view->isLoading()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    start = Clock::now();
    harness.settle();
    busy += Clock::now() - start;
  }
  if (view->text().size() < plat::DocumentReader::kMaxBytes / 2 || view->contentSize().height <= 0)
    std::fprintf(stderr, "the text was not shown\n");
  view->removeFromSuperview();
  return ms(busy);
}

// The same read and the same measuring, all on the main thread.
double baseline(const std::filesystem::path& path) {
  const auto start = Clock::now();
  auto document = plat::DocumentReader::read(path);
  const ui::Font font = ui::Font::system(14);
  double height = 0;
  for (size_t at = 0; at < document.text.size(); at += DocumentWebView::kBlockBytes) {
    height += font.measure(std::string_view(document.text).substr(at, DocumentWebView::kBlockBytes),
                           320 - 2 * DocumentWebView::kMargin, 0, ui::LineBreakMode::kWordWrap)
                  .height;
  }
  if (height <= 0) std::fprintf(stderr, "nothing measured\n");
  return ms(Clock::now() - start);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const auto path = makeText();
  ui::testing::Harness harness;
  std::vector<double> o, b;
  for (int i = 0; i < kRuns; ++i) {
    o.push_back(ours(harness, path));
    b.push_back(baseline(path));
  }
  std::printf("main-loop time showing a 4 MiB text: ours %.1f ms, baseline %.1f ms, ratio %.3f\n",
              median(o), median(b), median(o) / median(b));
  std::filesystem::remove(path);
  return 0;
}
