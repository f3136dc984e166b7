// A photo library for screen tests: the groups, assets and failure the test sets, answered on
// the main loop like the real one (never from inside the call).
#pragma once

#include <optional>
#include <vector>

#include "platform/PhotoLibrary.h"

namespace tw::plat::testing {

class FakePhotoAsset : public PhotoAsset {
 public:
  FakePhotoAsset(std::string url, Type type, ui::ImagePtr full = nullptr,
                 ui::ImagePtr thumb = nullptr)
      : url_(std::move(url)), type_(type), full_(std::move(full)), thumb_(std::move(thumb)) {}

  Type type() const override { return type_; }
  const std::string& url() const override { return url_; }
  ui::ImagePtr fullResolutionImage() const override { return full_; }
  ui::ImagePtr thumbnail() const override { return thumb_; }

 private:
  std::string url_;
  Type type_;
  ui::ImagePtr full_;
  ui::ImagePtr thumb_;
};

class FakePhotoLibrary : public PhotoLibrary {
 public:
  bool isAvailable = true;
  std::vector<std::shared_ptr<PhotoGroup>> groups;
  // When set, enumerateGroups() and assetForUrl() fail with it.
  std::optional<PhotoError> failure;
  int enumerations = 0;
  std::vector<std::string> lookups;

  bool available() const override { return isAvailable; }
  void enumerateGroups(GroupFn group, FailureFn failureFn) override;
  // Answers on `answerOn`, else on the main loop (a test has no other thread to answer on).
  void assetForUrl(const std::string& url, AssetFn result, FailureFn failureFn,
                   std::shared_ptr<rt::RunLoop> answerOn = nullptr) override;
};

}  // namespace tw::plat::testing
