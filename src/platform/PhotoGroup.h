// A group (album) of the photo library and the assets in it, listed when the group was.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/PhotoAsset.h"

namespace tw::plat {

class PhotoGroup {
 public:
  PhotoGroup(std::string name, std::vector<std::shared_ptr<PhotoAsset>> assets)
      : name_(std::move(name)), assets_(std::move(assets)) {}

  const std::string& name() const { return name_; }
  size_t numberOfAssets() const { return assets_.size(); }
  const std::vector<std::shared_ptr<PhotoAsset>>& assets() const { return assets_; }

  // Calls `fn` with each asset in order, then once with nullptr, before it returns.
  void enumerateAssets(const std::function<void(const std::shared_ptr<PhotoAsset>&)>& fn) const {
    for (const auto& asset : assets_) fn(asset);
    fn(nullptr);
  }

 private:
  std::string name_;
  std::vector<std::shared_ptr<PhotoAsset>> assets_;
};

}  // namespace tw::plat
