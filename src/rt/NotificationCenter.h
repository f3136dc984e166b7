#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace tw::rt {

struct Notification {
  std::string name;
  std::any object;
  std::map<std::string, std::any> userInfo;
};

// Observers by name; post() calls them synchronously on the posting thread, in the order they
// were added. Once a Subscription is reset or destroyed its function is never called again,
// and not running on another thread either (it waits for such a call to end), so an observer
// may hold a raw pointer to the object that owns the Subscription.
class NotificationCenter {
  struct State;

 public:
  static NotificationCenter& defaultCenter();  // any thread

  NotificationCenter();
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  class Subscription {
   public:
    Subscription() = default;
    ~Subscription() { reset(); }
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    void reset();  // ends the observation; may be called from inside the observer itself
    bool active() const;

   private:
    friend class NotificationCenter;
    Subscription(std::weak_ptr<State> state, uint64_t id) : state_(std::move(state)), id_(id) {}
    std::weak_ptr<State> state_;
    uint64_t id_ = 0;
  };

  [[nodiscard]] Subscription addObserver(std::string name,
                                         std::function<void(const Notification&)> fn);
  void post(const std::string& name, std::any object = {},
            std::map<std::string, std::any> userInfo = {});
  void post(const Notification& notification);
  size_t observerCount(const std::string& name) const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tw::rt
