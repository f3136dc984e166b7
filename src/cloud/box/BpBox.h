#pragma once

#include <any>
#include <cstdint>
#include <memory>

#include "cloud/loader/BpDataLoader.h"
#include "cloud/loader/BpDataLoaderResult.h"
#include "cloud/loader/BpJsonLoader.h"
#include "cloud/loader/BpXmlLoader.h"
#include "cloud/runner/BpRunner.h"

namespace tw {

// One protocol request: a runner in the request manager whose future is the loader of its
// current step. It keeps the caller's user data (and, in subclasses, the listener) until it
// ends or is stopped.
class BpBox : public BpRunner {
 public:
  static constexpr int32_t BpRtnSessionInvalid = 11;

  // Queues the box in the request manager; the task id comes back at once.
  static uint32_t runBox(std::shared_ptr<BpBox> box);
  static void cancelBox(uint32_t taskId);

  static std::shared_ptr<BpDataLoader> createDataLoader();
  static std::shared_ptr<BpJsonLoader> createJsonLoader();
  static std::shared_ptr<BpXmlLoader> createXmlLoader();

  // The status of an XML answer: -1 without "Hobcart" and "Command" in the parse, and also
  // when the Command's status attribute is missing or does not start with a number (an
  // unreadable status is not a success). 403 posts "app_session_expire" first.
  static int32_t getStatusCodeFromParseResult(const BpDataLoaderResult& result);
  // The return code of a JSON answer: the error code when not 0, else "rtn" (-1 when
  // missing). 11 tells the entry object's session listener.
  static int32_t getRtnCodeFromParseResult(const BpDataLoaderResult& result);

  // Drops the user data, then cancels the loader (nothing is delivered) and sets status 1.
  bool stop() override;
  bool pause() override { return false; }
  bool resume() override { return false; }

  const std::any& mUserData() const { return mUserData_; }
  void setMUserData(std::any userData) { mUserData_ = std::move(userData); }

 protected:
  // The loader of the current step becomes the future.
  void setLoader(std::shared_ptr<IBpFuture> loader) { setFuture(std::move(loader)); }

 private:
  std::any mUserData_;
};

}  // namespace tw
