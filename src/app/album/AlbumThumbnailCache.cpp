/*
 * Pairs a list in order of use with a map from address to list node, so lookup, promotion and
 * eviction need no scan.
 */
#include "app/album/AlbumThumbnailCache.h"

#include "ui/MainThread.h"

namespace tw {

AlbumThumbnailCache& AlbumThumbnailCache::shared() {
  static AlbumThumbnailCache cache;
  return cache;
}

ui::ImagePtr AlbumThumbnailCache::find(const std::string& url) {
  TW_UI_ASSERT_MAIN();
  auto it = index_.find(url);
  if (it == index_.end()) return nullptr;
  // Splicing moves the node without invalidating its iterator, so index_ needs no update.
  order_.splice(order_.begin(), order_, it->second);
  return it->second->second;
}

void AlbumThumbnailCache::insert(const std::string& url, ui::ImagePtr image) {
  TW_UI_ASSERT_MAIN();
  if (!image || capacity_ == 0) return;
  if (auto it = index_.find(url); it != index_.end()) {
    it->second->second = std::move(image);
    order_.splice(order_.begin(), order_, it->second);
    return;
  }
  order_.emplace_front(url, std::move(image));
  index_[url] = order_.begin();
  while (index_.size() > capacity_) {
    // The map entry goes first because its key is read from the list node.
    index_.erase(order_.back().first);
    order_.pop_back();
  }
}

void AlbumThumbnailCache::clear() {
  index_.clear();
  order_.clear();
}

}  // namespace tw
