#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud/loader/BpDataLoaderResult.h"
#include "cloud/task/BpUploader.h"
#include "rt/RunLoop.h"
#include "support/LogCapture.h"

namespace tw {
namespace {

// The body upload's connection events played by hand on the test thread, its outcomes heard
// on the test's run loop.
class AnswerProbe : public BpUploader {
 public:
  AnswerProbe() : BpUploader(std::make_shared<BpTaskInfo>(), "http://127.0.0.1:9/upload/T1", "") {
    mInvokeThread = rt::RunLoop::currentShared();
  }
  void onUploadError(int32_t code) override { outcomes.push_back(code); }
  void onFinishUpload() override { outcomes.push_back(0); }
  std::vector<int32_t> outcomes;
};

TEST(BpUploaderAnswer, AnAnswerWithoutEndFailsTheUploadInsteadOfBeingReadForEver) {
  auto loop = rt::RunLoop::create();
  loop->bindToCurrentThread();
  support::LogCapture log;
  auto upload = std::make_shared<AnswerProbe>();
  BpUrlLoader unused;
  upload->onResponse(200, {}, unused);
  const std::string piece(1024, 'x');
  const auto bytes =
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
  // A service that goes on sending after its status: far more than any answer of it.
  for (int i = 0; i < 1000; ++i) upload->onReceive(bytes, unused);
  upload->onComplete(0, unused);
  loop->runUntil([&] { return !upload->outcomes.empty(); }, 5);
  loop->runUntil([] { return false; }, 0.05);
  EXPECT_EQ(upload->outcomes, std::vector<int32_t>{BpDataLoaderResult::BpErrAnswerTooLarge});
  EXPECT_LE(log.lines().size(), 2u) << "a line per piece would let the service fill the log";

  // A short answer is read to its end.
  auto fine = std::make_shared<AnswerProbe>();
  fine->onResponse(200, {}, unused);
  fine->onReceive(bytes, unused);
  fine->onComplete(0, unused);
  loop->runUntil([&] { return fine->outcomes.size() == 2; }, 0.2);
  EXPECT_EQ(fine->outcomes, std::vector<int32_t>{0});
}

}  // namespace
}  // namespace tw
