// The drive check's lookups in the album-backup records: 5,000 records (one per exported photo)
// against a drive folder naming 5,000 content ids. Ours: the records' tables as the program
// makes them (indexed by address and content id) and one pass over the records for the whole
// check. Baseline: the same table without its indexes, one lookup per content id, as the check
// did before. A second pair compares one lookup per id with and without the index.
//
//   bench_backup_records [benchmark flags]        (TW_BENCH_RECORDS sets another number)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/db/SqliteDatabase.h"
#include "common/db/SqliteTransaction.h"
#include "peer/db/DBSupport.h"
#include "peer/db/FileTable.h"
#include "support/RatioBench.h"

namespace {

namespace fs = std::filesystem;
using namespace tw;

int gRecords = 5000;
fs::path gDir;
std::vector<std::string> gCids;  // what the drive folder names: half of them recorded

std::string cidOf(int n) {
  char text[41];
  std::snprintf(text, sizeof text, "%040X", n * 7919 + 13);
  return text;
}

// A Spider.db of gRecords records, with the record tables' indexes or without them.
std::string makeDatabase(bool indexed) {
  const fs::path path = gDir / (indexed ? "indexed.db" : "plain.db");
  if (fs::exists(path)) return path.string();
  auto db = SqliteDatabase::open(path.string());
  if (indexed)
    DBSupport::createTables(db.get(), DBTableTypeFile);
  else
    db->execute(FileTable::kCreateSql);
  SqliteTransaction transaction(*db);
  for (int i = 0; i < gRecords; ++i) {
    FileTableItem row;
    row.mUrl = "assets-library://asset/asset.JPG?id=" + std::to_string(i) + "&ext=JPG";
    row.mFileName = "20270104_" + std::to_string(i) + ".jpg";
    row.mCID = cidOf(i);
    row.mFileSize = 100000 + i;
    row.mLocalPath = "/album/" + *row.mFileName;
    FileTable::insertItem(row, db.get());
  }
  transaction.commit();
  return path.string();
}

size_t perIdLookups(const std::string& path) {
  auto db = SqliteDatabase::open(path);
  size_t found = 0;
  for (const auto& cid : gCids) {
    if (auto rows = FileTable::getItemsCid(db.get(), cid)) found += rows->size();
  }
  return found;
}

size_t onePass(const std::string& path) {
  auto db = SqliteDatabase::open(path);
  DBSupport::createTables(db.get(), DBTableTypeFile);
  std::unordered_set<std::string> wanted(gCids.begin(), gCids.end());
  size_t found = 0;
  if (auto rows = FileTable::getItems(db.get())) {
    for (const auto& row : *rows) found += row.mCID && wanted.count(*row.mCID);
  }
  return found;
}

void BM_CheckOurs(benchmark::State& state) {
  const std::string path = makeDatabase(true);
  for (auto _ : state) benchmark::DoNotOptimize(onePass(path));
}

void BM_CheckBaseline(benchmark::State& state) {
  const std::string path = makeDatabase(false);
  for (auto _ : state) benchmark::DoNotOptimize(perIdLookups(path));
}

void BM_PerIdIndexed(benchmark::State& state) {
  const std::string path = makeDatabase(true);
  for (auto _ : state) benchmark::DoNotOptimize(perIdLookups(path));
}

BENCHMARK(BM_CheckOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PerIdIndexed)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (const char* n = std::getenv("TW_BENCH_RECORDS"); n && std::atoi(n) > 0)
    gRecords = std::atoi(n);
  gDir = fs::temp_directory_path() / ("tw-bench-records-" + std::to_string(::getpid()));
  fs::create_directories(gDir);
  for (int i = 0; i < gRecords; ++i) gCids.push_back(cidOf(i % 2 == 0 ? i : gRecords + i));
  const int rc = tw::bench::runComparisons(
      argc, argv,
      {{"drive check of " + std::to_string(gRecords) + " ids in " + std::to_string(gRecords) +
            " records",
        "ms", "BM_CheckOurs", "BM_CheckBaseline"},
       {"one lookup per id, indexed against not", "ms", "BM_PerIdIndexed", "BM_CheckBaseline"}});
  std::error_code ec;
  fs::remove_all(gDir, ec);
  return rc;
}
