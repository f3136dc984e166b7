// The drive's file list browsing a folder of 20,000 items page by page, 16 items a page, as a
// person scrolls the load-more row into view again and again. A page's load (its answer
// appended, the table laid out, the row scrolled to) must cost the same at page 100 as at
// page 1, and memory must grow only by the item records the list keeps, not by rows on
// screen: the baseline is the first pages of the same run.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/drive/NetBoxShowListViewController.h"
#include "cloud/file/BpFileList.h"
#include "support/BenchProcess.h"
#include "ui/TableView.h"
#include "ui/testing/Harness.h"

namespace {

using namespace tw;
using Clock = std::chrono::steady_clock;

constexpr int kItems = 20000;
constexpr int kPages = (kItems + BpFileList::kPageSize - 1) / BpFileList::kPageSize;
constexpr int kRuns = 7;

// A folder of kItems files answering at once, through the list's own listener.
struct Folder {
  std::shared_ptr<FileListener> listener;
  uint32_t task = 0;
  int page = 0;

  NetBoxShowListViewController::Engines engines() {
    NetBoxShowListViewController::Engines e;
    e.listPage = [this](const std::string&, const std::string&, int32_t p,
                        std::shared_ptr<FileListener> l) {
      listener = std::move(l);
      page = p;
      return ++task;
    };
    e.cancel = [](uint32_t) {};
    e.netStatus = [] { return 1; };
    e.cachedThumb = [](const std::string&, int32_t) { return std::optional<std::string>(); };
    return e;
  }

  std::shared_ptr<BpFileList> answer() const {
    auto list = std::make_shared<BpFileList>();
    list->mTotalNum = kItems;
    list->mPageNum = BpFileList::pageCount(kItems);
    for (int i = (page - 1) * 16; i < kItems && i < page * 16; ++i) {
      auto f = std::make_shared<BpFile>();
      f->mPath = "/照片/";
      char name[40];
      std::snprintf(name, sizeof name, "文件%05d.txt", i);
      f->mFileName = name;
      f->mType = 1;
      f->mFileSize = 1000 + i;
      list->mFileList.push_back(std::move(f));
    }
    list->mCurReturnNum = static_cast<int32_t>(list->mFileList.size());
    return list;
  }
};

size_t heapInUse() { return mallinfo2().uordblks; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  ui::testing::Harness harness;
  // Per page, the load time of each run (microseconds).
  std::vector<std::vector<double>> times(kPages + 1);
  size_t heapAtPage1 = 0, heapAtPage100 = 0, heapAtEnd = 0;
  int64_t rssAtPage1 = 0, rssAtPage100 = 0, rssAtEnd = 0;
  uint64_t cellsBuilt = 0;
  size_t rowsAtEnd = 0;

  for (int run = 0; run < kRuns; ++run) {
    Folder folder;
    auto list = std::make_shared<NetBoxShowListViewController>(folder.engines());
    harness.setRoot(list);
    harness.settle();
    ui::TableView& table = *list->tableView();
    for (int p = 1; p <= kPages; ++p) {
      if (folder.page != p) {
        std::fprintf(stderr, "page %d was not asked for (last asked: %d)\n", p, folder.page);
        return 1;
      }
      auto answer = folder.answer();  // the service's part, not timed
      const auto start = Clock::now();
      folder.listener->getUserFileListRet(answer, 0, std::any(), folder.task);
      harness.settle();
      // The person scrolls to the end: the load-more row shows and asks for the next page.
      harness.scroll(table, table.maximumContentOffset());
      const auto end = Clock::now();
      times[p].push_back(std::chrono::duration<double, std::micro>(end - start).count());
      if (run == kRuns - 1) {
        if (p == 1) heapAtPage1 = heapInUse(), rssAtPage1 = bench::residentKiB();
        if (p == 100) heapAtPage100 = heapInUse(), rssAtPage100 = bench::residentKiB();
      }
    }
    if (run == kRuns - 1) {
      heapAtEnd = heapInUse();
      rssAtEnd = bench::residentKiB();
      cellsBuilt = table.cellRequests();
      rowsAtEnd = list->currentFolder()->mFileList.size();
      std::printf("cells on screen %zu, in the reuse pool %zu, asked of the list %llu\n",
                  table.visibleCells().size(), table.reusePoolSize(),
                  static_cast<unsigned long long>(cellsBuilt));
    }
  }

  const double t1 = median(times[1]), t2 = median(times[2]), t100 = median(times[100]),
               t1000 = median(times[1000]), tEnd = median(times[kPages]);
  std::printf("folder of %d items, %d pages, median of %d runs\n", kItems, kPages, kRuns);
  std::printf("page load: page 1 %.1f us (cells first built), page 2 %.1f us, page 100 %.1f us, "
              "page 1000 %.1f us, page %d %.1f us\n",
              t1, t2, t100, t1000, kPages, tEnd);
  std::printf("ratio page 100 / page 1: %.3f; page 100 / page 2: %.3f; page %d / page 2: %.3f\n",
              t100 / t1, t100 / t2, kPages, tEnd / t2);
  const double perItem100 =
      double(heapAtPage100 - heapAtPage1) / (99.0 * BpFileList::kPageSize);
  const double perItemEnd =
      double(heapAtEnd - heapAtPage100) / double(rowsAtEnd - 100 * BpFileList::kPageSize);
  std::printf("heap in use: page 1 %zu KiB, page 100 %zu KiB, page %d %zu KiB (%zu items kept)\n",
              heapAtPage1 / 1024, heapAtPage100 / 1024, kPages, heapAtEnd / 1024, rowsAtEnd);
  std::printf("heap per kept item: pages 1-100 %.0f bytes, pages 100-%d %.0f bytes "
              "(a BpFile record is %zu bytes before its strings)\n",
              perItem100, kPages, perItemEnd, sizeof(BpFile));
  std::printf("resident: page 1 %lld KiB, page 100 %lld KiB, page %d %lld KiB\n",
              static_cast<long long>(rssAtPage1), static_cast<long long>(rssAtPage100), kPages,
              static_cast<long long>(rssAtEnd));
  return 0;
}
