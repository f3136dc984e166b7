// The files read at start, as a damaged disk or another program may leave them: the settings,
// the user defaults, the credential store, a cached answer with its stored date, and the dates
// of the transfer history. The first byte picks the file, the rest is its content.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "ScratchHome.h"
#include "cloud/cache/BpCacheManager.h"
#include "cloud/loader/BpJsonLoader.h"
#include "cloud/loader/BpUrlLoader.h"
#include "cloud/loader/BpXmlLoader.h"
#include "peer/db/DBDateFormat.h"
#include "rt/CredentialStore.h"
#include "rt/Settings.h"
#include "rt/UserDefaults.h"

namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

void settings(std::string_view bytes) {
  const fs::path file = tw::fuzz::scratchHome() / "settings.json";
  writeFile(file, bytes);
  tw::rt::Settings values(file);
  (void)values.string("peer.interface", "eth0");
  (void)values.lookup("cloud.root");
  (void)values.integer("cloud.port", 8701);
}

void userDefaults(std::string_view bytes) {
  const fs::path file = tw::fuzz::scratchHome() / "user-defaults.json";
  writeFile(file, bytes);
  {
    tw::rt::UserDefaults defaults(file);
    for (const char* key : {"name", "count", "flag", ""}) {
      (void)defaults.objectForKey(key);
      (void)defaults.stringForKey(key);
      (void)defaults.integerForKey(key);
      (void)defaults.boolForKey(key);
    }
    // Whatever was there, a value set and written reads back.
    defaults.setObject("written", "value");
    if (!defaults.synchronize()) std::abort();
  }
  tw::rt::UserDefaults again(file);
  if (again.stringForKey("written") != "value") std::abort();
}

void credentials(std::string_view bytes) {
  const fs::path folder = tw::fuzz::scratchHome() / "credentials";
  writeFile(folder / "credentials.json", bytes);
  fs::permissions(folder, fs::perms::owner_all);
  tw::rt::CredentialStore store(folder);
  (void)store.stringForKey("session");
  (void)store.stringForKey("");
  if (!store.setString("written", "value") || store.stringForKey("written") != "value")
    std::abort();
}

// A cached body comes back on a 304 and is parsed as a fresh one; its stored date goes out
// again as If-Modified-Since, where a line end would start a header of its own.
void cachedAnswer(std::string_view bytes) {
  static const std::shared_ptr<tw::BpCacheManager> cache = [] {
    auto made = std::make_shared<tw::BpCacheManager>(tw::fuzz::scratchHome() / "cache");
    if (!made->openDatabase()) std::abort();
    return made;
  }();
  // The first byte is the length of the date.
  if (bytes.empty()) return;
  const size_t cut = std::min<size_t>(static_cast<uint8_t>(bytes[0]), bytes.size() - 1);
  const std::string date(bytes.substr(1, cut));
  const std::string_view body = bytes.substr(1 + cut);
  const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  const std::string url = "http://127.0.0.1:8701/drive";
  if (!cache->writeCacheForUrl(url, date, data, false) ||
      !cache->saveDateTimeForUrl(url, date, false))
    std::abort();
  auto stored = cache->getCacheByUrl(url, false);
  if (!stored || !std::equal(stored->begin(), stored->end(), data.begin(), data.end()))
    std::abort();
  std::string error;
  (void)tw::BpXmlLoader().parse(*stored, &error);
  (void)tw::BpJsonLoader().parse(*stored, &error);

  tw::BpUrlLoader loader;
  loader.setUrl(url);
  loader.setExistTime(cache->getDateTimeByUrl(url, false));
  for (const auto& [name, value] : loader.buildRequest().headers) {
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) std::abort();
  }
}

void storedDate(std::string_view bytes) {
  auto date = tw::DBDateFormat::dateFromString(bytes);
  if (!date) return;
  // What is written for a date reads back as that date.
  const std::string text = tw::DBDateFormat::stringFromDate(*date);
  if (tw::DBDateFormat::dateFromString(text) != date) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      settings(bytes);
      break;
    case 1:
      userDefaults(bytes);
      break;
    case 2:
      credentials(bytes);
      break;
    case 3:
      cachedAnswer(bytes);
      break;
    default:
      storedDate(bytes);
      break;
  }
  return 0;
}
