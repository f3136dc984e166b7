// The cloud client holds a request's listener for as long as the request lives. A listener
// built on this reaches what it answers for (a screen, a row, the upload queue) only while that
// still exists, so a pending request keeps nothing alive that went away.
#pragma once

#include <memory>
#include <utility>

namespace tw {

template <class Target>
class WeakRelay {
 public:
  explicit WeakRelay(std::weak_ptr<Target> target) : target_(std::move(target)) {}
  // From a base class's weak_from_this().
  template <class Base>
  explicit WeakRelay(const std::weak_ptr<Base>& target)
      : target_(std::static_pointer_cast<Target>(target.lock())) {}

 protected:
  // Calls the target's `method` with `args` if the target still lives.
  template <class Method, class... Args>
  void relay(Method method, Args&&... args) const {
    if (auto target = target_.lock()) ((*target).*method)(std::forward<Args>(args)...);
  }

 private:
  std::weak_ptr<Target> target_;
};

}  // namespace tw
