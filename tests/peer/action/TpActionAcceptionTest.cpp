// The answer to one send request, between the worker that waits on it and the thread that
// gives it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "peer/action/ITpConnection.h"
#include "peer/action/TpActionAcception.h"

namespace tw::test {
namespace {

// A channel whose first answer is stuck until the test lets it go; later answers write nothing.
class StuckConnection : public ITpConnection {
 public:
  bool responseToConntectionWithCode(int32_t code, const std::optional<std::string>&) override {
    std::unique_lock lock(mutex_);
    codes.push_back(code);
    if (codes.size() > 1) return false;
    released_.wait(lock, [this] { return released; });
    return true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      released = true;
    }
    released_.notify_all();
  }
  std::vector<int32_t> answers() {
    std::lock_guard lock(mutex_);
    return codes;
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool released = false;
  std::vector<int32_t> codes;
};

TEST(TpActionAcceptionTest, WorkerLeavesWhenAnAnswerBegunIsNotOutInTime) {
  auto connection = std::make_shared<StuckConnection>();
  auto acception = std::make_shared<TpActionAcception>(connection);
  std::thread answering([&] { acception->responseToConnectionWithChoise(false); });
  // The answer has begun (and is stuck) before the worker looks.
  while (connection->answers().empty()) std::this_thread::yield();

  auto worker = std::async(std::launch::async, [&] { return acception->waitForAnswer(5, 0.2); });
  const bool left = worker.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  connection->release();
  answering.join();
  ASSERT_TRUE(left);
  EXPECT_FALSE(worker.get());
  // The worker's refusal came second, so it wrote nothing over the answer begun.
  EXPECT_EQ(connection->answers(), (std::vector<int32_t>{400, 400}));
  EXPECT_TRUE(acception->isAnswered());
}

TEST(TpActionAcceptionTest, AnswerGivenInTimeReleasesTheWorkerAtOnce) {
  auto connection = std::make_shared<StuckConnection>();
  connection->release();
  auto acception = std::make_shared<TpActionAcception>(connection);
  auto worker = std::async(std::launch::async, [&] { return acception->waitForAnswer(5, 5); });
  acception->responseToConnectionWithChoise(false);
  EXPECT_TRUE(worker.get());
  EXPECT_EQ(connection->answers(), (std::vector<int32_t>{400}));
}

}  // namespace
}  // namespace tw::test
