// The photo grids' recent thumbnails by asset address, so that scrolling back shows them at
// once. Bounded: the least recently shown go first, so memory does not grow with the library.
// Main thread only.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

#include "ui/Image.h"

namespace tw {

class AlbumThumbnailCache {
 public:
  // About 14 MB of 150-pixel thumbnails: several screens of rows either way.
  static constexpr size_t kCapacity = 160;

  static AlbumThumbnailCache& shared();

  explicit AlbumThumbnailCache(size_t capacity = kCapacity) : capacity_(capacity) {}

  // Null when not kept; a hit becomes the most recent.
  ui::ImagePtr find(const std::string& url);
  void insert(const std::string& url, ui::ImagePtr image);
  void clear();
  size_t size() const { return index_.size(); }
  size_t capacity() const { return capacity_; }

 private:
  using Order = std::list<std::pair<std::string, ui::ImagePtr>>;
  size_t capacity_;
  Order order_;  // most recent first
  std::unordered_map<std::string, Order::iterator> index_;
};

}  // namespace tw
