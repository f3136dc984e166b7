#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cloud/cache/IBpCacheManager.h"
#include "cloud/loader/BpDataLoaderResult.h"
#include "cloud/loader/BpUrlLoader.h"
#include "cloud/loader/IBpUrlLoaderListenner.h"
#include "cloud/runner/BpFuture.h"

namespace tw {

namespace rt {
class Timer;
}

// A protocol request as a future: one URL loader, the body collected and parsed, a 16-second
// watchdog, the response cache, and one BpDataLoaderResult handed to the target's action on
// the thread that ran it. At most one delivery per run: completion, a 304 or the watchdog,
// whichever comes first; a cancel before any of them prevents it.
class BpDataLoader : public BpFuture,
                     public IBpUrlLoaderListenner,
                     public std::enable_shared_from_this<BpDataLoader> {
 public:
  using Action = std::function<void(const BpDataLoaderResult&)>;

  static constexpr double kTimeOut = 16.0;
  // Largest answer body taken by a plain loader (the login forms' short text answers); a larger
  // one fails with BpErrAnswerTooLarge. The JSON and XML loaders have limits of their own.
  static constexpr size_t kMaxAnswerSize = size_t{1} << 20;

  BpDataLoader();
  ~BpDataLoader() override;

  void setUrl(std::string url);
  const std::string& getUrl() const { return mUrl; }
  void setUserData(std::any userData) { mUserData = std::move(userData); }
  const std::any& getUserData() const { return mUserData; }
  void setLogin(bool isLogin) { mIsLogin = isLogin; }
  void addArgWithKey(std::string_view key, const std::optional<std::string>& value);
  void addCookieWithKey(std::string_view key, const std::optional<std::string>& value);
  void setHttpMethodPostWithData(std::vector<uint8_t> data);
  void setHeaderFieldWithKey(std::string_view key, const std::optional<std::string>& value);
  // The loader holds the target until it delivers, is cancelled or times out.
  void setTarget(std::shared_ptr<void> object, Action action);
  void setMaxAnswerSize(size_t bytes) { mMaxAnswerSize = bytes; }
  size_t maxAnswerSize() const { return mMaxAnswerSize; }

  // Replaces the shared cache (tests) or the URL loader (tests that stand in for the network).
  void setCacheManager(std::shared_ptr<IBpCacheManager> cache) { mCacheManager = std::move(cache); }
  void setUrlLoader(std::shared_ptr<BpUrlLoader> loader);
  const std::shared_ptr<BpUrlLoader>& urlLoader() const { return mUrlLoader; }

  void run() override;
  void cancel() override;
  bool isCancelled() const override;

  // The base parses nothing; JSON and XML loaders read their bodies.
  virtual BpParseResult parse(std::span<const uint8_t> data, std::string* error);

  void driveTimeOut();
  void cancelTimeOut();
  void onTimeOut();

  void onResponse(int32_t status, const BpHttpHeaders& headers, BpUrlLoader& loader) override;
  void onReceive(std::span<const uint8_t> data, BpUrlLoader& loader) override;
  void onComplete(int32_t errCode, BpUrlLoader& loader) override;

 protected:
  // Called by run after the listener is set and before the watchdog and the start. A code
  // other than 0 fails the request where it stands: nothing is sent, and the result with that
  // code is delivered from the run loop, after run has returned.
  virtual int32_t willStart() { return 0; }

  std::shared_ptr<BpUrlLoader> mUrlLoader;

 private:
  void deliver();
  void failLocally(int32_t code);
  void failTooLarge();

  std::shared_ptr<void> mObject;
  Action mSelector;
  std::shared_ptr<IBpCacheManager> mCacheManager;
  BpDataLoaderResult mDataLoaderResult;
  std::optional<std::string> mLastModifiedTime;
  bool mIsLogin = false;
  std::string mUrl;
  std::string mJoinedUrl;  // the cache key's address, taken at run
  std::vector<uint8_t> mReceivedData;
  std::any mUserData;
  std::shared_ptr<rt::Timer> mTimer;
  int32_t mHttpStatus = 0;
  size_t mMaxAnswerSize = kMaxAnswerSize;
  // Only GET answers are kept and asked for again with "If-Modified-Since": every command is a
  // POST to one address, so a kept POST answer would come back as another command's.
  bool mUsesCache = false;
  bool mDelivered = false;
};

}  // namespace tw
