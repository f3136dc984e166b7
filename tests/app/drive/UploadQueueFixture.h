// The upload queue over fake cloud tasks on the harness's manual clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/drive/FakeUploadTasks.h"
#include "app/drive/UploadManager.h"
#include "ui/testing/Harness.h"

namespace tw::testing {

class UploadQueueTest : public ::testing::Test {
 protected:
  // The harness comes first because the queue runs on its clock; TearDown lets them go in the
  // opposite order.
  void SetUp() override {
    harness = std::make_unique<ui::testing::Harness>();
    queue = std::make_shared<UploadManager>(fakes.engines());
  }
  void TearDown() override {
    queue.reset();
    harness.reset();
  }

  // Leaves the size at its default, so a size seen later comes from the task or from the written
  // file.
  std::shared_ptr<UploadInfo> item(const std::string& path) {
    auto i = std::make_shared<UploadInfo>();
    i->mLocalPath = path;
    i->mCloudPath = "/手机相册/" + path;
    i->mUserID = "u1";
    return i;
  }
  std::vector<std::shared_ptr<UploadInfo>> queueItems(const std::vector<std::string>& paths) {
    std::vector<std::shared_ptr<UploadInfo>> out;
    for (const auto& p : paths) out.push_back(item(p));
    queue->uploadFileWithInfo(out);
    return out;
  }
  // Follows the order of the queue, and deleted items drop out, so positions shift after a delete.
  std::vector<int32_t> statuses() const {
    std::vector<int32_t> out;
    for (const auto& i : queue->getUPloadList()) out.push_back(i->mUploadStatus);
    return out;
  }
  // Moves the clock by exactly one progress interval, which lets the queue read its tasks and tell
  // the observers.
  void tick() { harness->advance(UploadManager::kTickInterval); }

  FakeUploadTasks fakes;
  std::unique_ptr<ui::testing::Harness> harness;
  std::shared_ptr<UploadManager> queue;
};

}  // namespace tw::testing
