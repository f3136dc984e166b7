/*
 * Observers register under a name, and post() calls them in turn on the posting thread before it
 * returns. The Subscription handed back owns the registration, so resetting, overwriting or
 * destroying it ends the observation. The tests cover this ownership first, then changes made from
 * inside a callback, and last the races between posting and unsubscribing on different threads.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "rt/NotificationCenter.h"

namespace tw::rt {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class NotificationCenterTest : public ::testing::Test {
 protected:
  NotificationCenter center_;
  std::vector<std::string> seen_;

  // Discarding the result would end the observation at once, so callers must keep it for as long
  // as the tag should be recorded.
  NotificationCenter::Subscription watch(const std::string& name, const std::string& tag) {
    return center_.addObserver(name, [this, tag](const Notification&) { seen_.push_back(tag); });
  }
};

TEST_F(NotificationCenterTest, DeliversSynchronouslyOnThePostingThreadWithObjectAndInfo) {
  std::thread::id where;
  int object = 0;
  std::string info;
  auto sub = center_.addObserver("changed", [&](const Notification& n) {
    where = std::this_thread::get_id();
    // any_cast throws unless the stored type matches exactly. That is why the posts below wrap
    // their text in std::string: a bare literal would be stored as a const char pointer.
    object = std::any_cast<int>(n.object);
    info = std::any_cast<std::string>(n.userInfo.at("why"));
  });
  // The join makes the plain locals readable here without a lock, and it ends the posting thread
  // before the checks.
  std::thread([&] { center_.post("changed", 42, {{"why", std::string("link down")}}); }).join();
  EXPECT_NE(where, std::this_thread::get_id());
  EXPECT_EQ(object, 42);
  EXPECT_EQ(info, "link down");

  center_.post("changed", 7, {{"why", std::string("again")}});
  EXPECT_EQ(where, std::this_thread::get_id()) << "delivered before post() returns, here";
  EXPECT_EQ(object, 7);
}

TEST_F(NotificationCenterTest, OnlyObserversOfTheNameInTheOrderAdded) {
  auto a = watch("x", "a");
  auto other = watch("y", "other");
  auto b = watch("x", "b");
  center_.post("x");
  center_.post("X");  // names are exact
  EXPECT_THAT(seen_, ElementsAre("a", "b"));
  EXPECT_EQ(center_.observerCount("x"), 2u);
}

TEST_F(NotificationCenterTest, SubscriptionEndsWithItsOwner) {
  {
    auto sub = watch("x", "scoped");
    EXPECT_TRUE(sub.active());
    center_.post("x");
  }
  center_.post("x");
  EXPECT_THAT(seen_, ElementsAre("scoped"));
  EXPECT_EQ(center_.observerCount("x"), 0u);
}

TEST_F(NotificationCenterTest, MovedSubscriptionKeepsObservingAndEndsOnce) {
  auto first = watch("x", "moved");
  NotificationCenter::Subscription second = std::move(first);
  EXPECT_FALSE(first.active());
  first.reset();  // the moved-from one must not end the observation
  center_.post("x");
  EXPECT_THAT(seen_, ElementsAre("moved"));

  auto third = watch("x", "replaced");
  // Move assignment has two effects: the target's old registration ends and the source's is taken
  // over. The next post therefore adds one more "moved" and no "replaced".
  third = std::move(second);  // ends "replaced", takes over "moved"
  center_.post("x");
  EXPECT_THAT(seen_, ElementsAre("moved", "moved"));
  third.reset();
  center_.post("x");
  EXPECT_EQ(seen_.size(), 2u);
}

// reset() normally waits for a running call, but here it is made from within that call, so waiting
// would never end. The later observer is already part of this post and must still be skipped.
TEST_F(NotificationCenterTest, ObserverMayEndItsOwnAndLaterSubscriptionsDuringAPost) {
  NotificationCenter::Subscription self, later;
  self = center_.addObserver("x", [&](const Notification&) {
    seen_.push_back("self");
    self.reset();
    later.reset();
  });
  later = watch("x", "later");
  center_.post("x");
  center_.post("x");
  EXPECT_THAT(seen_, ElementsAre("self"));
}

TEST_F(NotificationCenterTest, ObserverMayPostAgain) {
  int depth = 0;
  auto sub = center_.addObserver("x", [&](const Notification&) {
    // Calls one and two post again from inside the callback and the third does not, giving a depth
    // of 3. A lock held while observers run would block the nested post.
    if (++depth < 3) center_.post("x");
  });
  center_.post("x");
  EXPECT_EQ(depth, 3);
}

// The observer is held inside its call by the gate while another thread resets the subscription.
// reset() may return only after the call has ended, so that an owner can then free what the
// callback uses.
TEST_F(NotificationCenterTest, EndingASubscriptionWaitsForItsCallOnAnotherThread) {
  std::promise<void> entered;
  std::promise<void> gate;
  std::shared_future<void> gateOpen = gate.get_future().share();
  std::atomic<bool> callFinished{false};
  auto sub = center_.addObserver("x", [&](const Notification&) {
    entered.set_value();
    gateOpen.wait();
    callFinished = true;
  });
  std::thread poster([&] { center_.post("x"); });
  // Without this wait, reset() could end the subscription before the post reached it, and there
  // would be no running call to wait for.
  entered.get_future().wait();

  std::atomic<bool> finishedWhenResetReturned{false};
  std::thread resetter([&] {
    sub.reset();
    // Sampled right after reset() returns, since by the time of the join the call would have
    // finished anyway.
    finishedWhenResetReturned = callFinished.load();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // let reset() reach its wait
  gate.set_value();
  resetter.join();
  poster.join();
  EXPECT_TRUE(finishedWhenResetReturned) << "reset() returned while the observer still ran";
}

// The subscription must notice that its center is gone, so neither active() nor a late reset()
// touches the destroyed object.
TEST_F(NotificationCenterTest, SubscriptionOutlivingItsCenterIsHarmless) {
  auto center = std::make_unique<NotificationCenter>();
  auto sub = center->addObserver("x", [](const Notification&) {});
  center.reset();
  EXPECT_FALSE(sub.active());
  sub.reset();
}

TEST(DefaultNotificationCenterTest, IsOneCenterForEveryThread) {
  // Declared before the subscription and so destroyed after it, which keeps the captured reference
  // valid for every call.
  std::atomic<int> calls{0};
  auto sub = NotificationCenter::defaultCenter().addObserver("default-center-test",
                                                             [&](const Notification&) { ++calls; });
  std::vector<std::thread> posters;
  for (int i = 0; i < 4; ++i) {
    posters.emplace_back([] {
      for (int j = 0; j < 100; ++j) NotificationCenter::defaultCenter().post("default-center-test");
    });
  }
  for (auto& t : posters) t.join();
  EXPECT_EQ(calls, 400);
}

TEST(DefaultNotificationCenterTest, ObserversAddedAndRemovedWhilePostingFromOtherThreads) {
  NotificationCenter center;
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::thread poster([&] {
    while (!stop) center.post("churn");
  });
  for (int i = 0; i < 500; ++i) {
    // The subscription ends at the close of each pass, while the poster may be in the middle of a
    // post. How many calls get through depends on timing, so only the final observer count is
    // checked.
    auto sub = center.addObserver("churn", [&](const Notification&) { ++calls; });
  }
  stop = true;
  poster.join();
  EXPECT_EQ(center.observerCount("churn"), 0u);
}

}  // namespace
}  // namespace tw::rt
