#include "rt/NotificationCenter.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace tw::rt {

namespace {

struct Entry {
  uint64_t id;
  std::string name;
  // Held while the observer runs, so that ending a subscription waits for a call under way on
  // another thread. Recursive, so that an observer may end its own subscription or post again.
  std::recursive_mutex callMutex;
  std::shared_ptr<std::function<void(const Notification&)>> fn;  // null once ended
};

}  // namespace

struct NotificationCenter::State {
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<Entry>> entries;  // in the order they were added
  uint64_t nextId = 1;

  void remove(uint64_t id) {
    std::shared_ptr<Entry> entry;
    {
      std::lock_guard lock(mutex);
      auto it =
          std::find_if(entries.begin(), entries.end(), [id](const auto& e) { return e->id == id; });
      if (it == entries.end()) return;
      entry = std::move(*it);
      entries.erase(it);
    }
    std::shared_ptr<std::function<void(const Notification&)>> fn;
    {
      std::lock_guard call(entry->callMutex);
      fn = std::move(entry->fn);
    }
    // fn goes here, outside every lock; a call of it still under way keeps its own reference.
  }

  bool contains(uint64_t id) const {
    std::lock_guard lock(mutex);
    return std::any_of(entries.begin(), entries.end(), [id](const auto& e) { return e->id == id; });
  }
};

NotificationCenter& NotificationCenter::defaultCenter() {
  // Never destroyed, so that subscriptions held by other statics can end safely at exit.
  static NotificationCenter* center = new NotificationCenter();
  return *center;
}

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter::Subscription::Subscription(Subscription&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
  other.id_ = 0;
}

NotificationCenter::Subscription& NotificationCenter::Subscription::operator=(
    Subscription&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void NotificationCenter::Subscription::reset() {
  uint64_t id = id_;
  id_ = 0;
  auto state = state_.lock();
  state_.reset();
  if (state && id != 0) state->remove(id);
}

bool NotificationCenter::Subscription::active() const {
  auto state = state_.lock();
  return state && id_ != 0 && state->contains(id_);
}

NotificationCenter::Subscription NotificationCenter::addObserver(
    std::string name, std::function<void(const Notification&)> fn) {
  if (!fn) return Subscription();
  auto entry = std::make_shared<Entry>();
  entry->name = std::move(name);
  entry->fn = std::make_shared<std::function<void(const Notification&)>>(std::move(fn));
  std::lock_guard lock(state_->mutex);
  entry->id = state_->nextId++;
  state_->entries.push_back(entry);
  return Subscription(state_, entry->id);
}

void NotificationCenter::post(const std::string& name, std::any object,
                              std::map<std::string, std::any> userInfo) {
  post(Notification{name, std::move(object), std::move(userInfo)});
}

void NotificationCenter::post(const Notification& notification) {
  std::vector<std::shared_ptr<Entry>> targets;
  {
    std::lock_guard lock(state_->mutex);
    for (const auto& entry : state_->entries) {
      if (entry->name == notification.name) targets.push_back(entry);
    }
  }
  for (const auto& entry : targets) {
    std::lock_guard call(entry->callMutex);
    // Ended by an earlier observer of this same post, or on another thread meanwhile.
    auto fn = entry->fn;
    if (fn) (*fn)(notification);
  }
}

size_t NotificationCenter::observerCount(const std::string& name) const {
  std::lock_guard lock(state_->mutex);
  return std::count_if(state_->entries.begin(), state_->entries.end(),
                       [&](const auto& e) { return e->name == name; });
}

}  // namespace tw::rt
