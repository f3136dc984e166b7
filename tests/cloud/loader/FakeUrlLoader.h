/*
 * Stands in for the network and the response cache in loader tests. The fake connection records
 * the built request and passes the test's events to the delivery methods it inherits, so a loader
 * sees them as it would real ones. The cache keeps its records in an open map that tests can fill
 * and read directly.
 */
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cloud/cache/IBpCacheManager.h"
#include "cloud/loader/BpUrlLoader.h"

namespace tw::test {

// A URL loader that never touches the network: run records the request it would send, and
// the test plays the connection's events.
class FakeUrlLoader : public BpUrlLoader {
 public:
  void run() override {
    ++runs;
    // Built at run time, so it includes the fields and body the loader set just before. The base
    // run is not called, which keeps the request off the network.
    sent = buildRequest();
  }
  void cancel() override {
    ++cancels;
    // The base cancel still runs, so its own handling of a cancel stays part of what is tested.
    BpUrlLoader::cancel();
  }
  void respond(int32_t status, BpHttpHeaders headers = {}) { deliverResponse(status, headers); }
  // The bytes are only lent for the duration of the call; the fake keeps no copy.
  void body(std::string_view piece) {
    deliverReceive(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()));
  }
  void complete(int32_t err) { deliverComplete(err); }

  // Matches the name exactly, including case, and returns the first hit. Before run there is
  // nothing to find.
  std::optional<std::string> header(const std::string& name) const {
    for (auto& [k, v] : sent.headers) {
      if (k == name) return v;
    }
    return std::nullopt;
  }

  int runs = 0;
  int cancels = 0;
  Request sent;
};

// A response cache in memory that counts its writes.
class MemoryCache : public IBpCacheManager {
 public:
  struct Record {
    std::optional<std::string> date;
    std::vector<uint8_t> body;
  };
  static std::string key(std::string_view url, bool login) {
    return std::string(url) + (login ? "1" : "0");
  }
  bool isExistCache(std::string_view url, bool login) override {
    return records.count(key(url, login)) > 0;
  }
  std::optional<std::vector<uint8_t>> getCacheByUrl(std::string_view url, bool login) override {
    auto it = records.find(key(url, login));
    if (it == records.end()) return std::nullopt;
    return it->second.body;
  }
  bool writeCacheForUrl(std::string_view url, const std::optional<std::string>& date,
                        std::span<const uint8_t> data, bool login) override {
    ++writes;
    auto [it, fresh] = records.try_emplace(key(url, login));
    // A date is taken only for a new record. Writing D2 over a record dated D1 replaces the body
    // and leaves D1 until saveDateTimeForUrl changes it.
    if (fresh) it->second.date = date;
    it->second.body.assign(data.begin(), data.end());
    return true;
  }
  std::optional<std::string> getDateTimeByUrl(std::string_view url, bool login) override {
    auto it = records.find(key(url, login));
    return it == records.end() ? std::nullopt : it->second.date;
  }
  bool saveDateTimeForUrl(std::string_view url, const std::string& date, bool login) override {
    // Creates a record with an empty body if there is none, and does not count as a write.
    records[key(url, login)].date = date;
    return true;
  }
  // Records placed here by a test leave the write count alone, so writes shows what the loader
  // did.
  std::map<std::string, Record> records;
  int writes = 0;
};

}  // namespace tw::test
