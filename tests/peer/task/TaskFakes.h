// Stand-ins for the transports a task drives, and a fixture that makes tasks on a loop with a
// hand-moved clock and a notification centre of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "peer/model/TpPeer.h"
#include "peer/task/ITpFileSender.h"
#include "peer/task/ITpReceiveCanceller.h"
#include "peer/task/TpFile.h"
#include "peer/task/TpTaskInfo.h"
#include "peer/task/TpTransports.h"
#include "rt/Clock.h"
#include "rt/NotificationCenter.h"
#include "rt/RunLoop.h"

namespace tw::testing_task {

// Only counts the calls and reports nothing to the listener, so a test decides itself when a
// transfer ends.
class FakeTransfer : public ITpFileTransfer {
 public:
  void cancel() override { ++cancels; }
  int cancels = 0;
};

class FakeSender : public ITpFileSender {
 public:
  struct Send {
    std::shared_ptr<TpFile> file;
    // Held weakly, so that the fake does not keep the listener alive and a test can see when the
    // task drops it.
    std::weak_ptr<ITpCommunicationListener> listener;
    std::shared_ptr<FakeTransfer> transfer;
  };

  std::shared_ptr<ITpFileTransfer> sendFile(
      const std::shared_ptr<TpFile>& file, const std::shared_ptr<TpDevice>&,
      const std::weak_ptr<ITpCommunicationListener>& listener) override {
    if (refuse) return nullptr;
    sends.push_back({file, listener, std::make_shared<FakeTransfer>()});
    // Copied before the hook runs: onSend may complete this file, which makes the task call
    // sendFile again from inside. By then sends.back() is the next file's entry, and returning its
    // transfer here would give the task the wrong one to cancel.
    auto transfer = sends.back().transfer;
    if (onSend) onSend(sends.size() - 1);
    return transfer;
  }

  // With `follows`, a file prepared to go after a running one: the test plays the transport's
  // thread by calling `take` once that one is stored.
  struct After {
    std::shared_ptr<ITpFileTransfer> previous;
    std::shared_ptr<TpFile> file;
    std::weak_ptr<ITpCommunicationListener> listener;
    std::shared_ptr<FakeTransfer> transfer;
    std::function<bool()> take;
  };
  std::shared_ptr<ITpFileTransfer> sendFileAfter(
      const std::shared_ptr<ITpFileTransfer>& previous, const std::shared_ptr<TpFile>& file,
      const std::shared_ptr<TpDevice>&, const std::weak_ptr<ITpCommunicationListener>& listener,
      std::function<bool()> take) override {
    // Null tells the task that nothing was prepared, so the next file goes through sendFile once
    // the running one has ended.
    if (!follows) return nullptr;
    afters.push_back({previous, file, listener, std::make_shared<FakeTransfer>(), std::move(take)});
    return afters.back().transfer;
  }

  // The listener of the n-th send, or null once the task has let it go.
  std::shared_ptr<ITpCommunicationListener> listener(size_t n) const {
    return sends.at(n).listener.lock();
  }

  // A deque keeps references to its elements valid while nested sends append more.
  std::deque<Send> sends;
  std::deque<After> afters;
  bool follows = false;
  bool refuse = false;
  std::function<void(size_t)> onSend;  // runs inside sendFile
};

class FakeCanceller : public ITpReceiveCanceller {
 public:
  struct Call {
    std::string path;
    std::optional<std::string> peerId;
    int32_t code;
  };
  void cancelTransder(const std::string& path, const std::shared_ptr<TpDevice>& device,
                      int32_t code) override {
    // The peer id is read at the time of the call; a null device is recorded as no id.
    calls.push_back({path, device ? device->getPeerId() : std::nullopt, code});
  }
  std::vector<Call> calls;
};

class TaskTestBase : public testing::Test {
 protected:
  void SetUp() override {
    // Only Wi-Fi gets a sender, so a task for a Bluetooth peer finds no transport. A derived
    // fixture with its own SetUp has to call this one first.
    transports->setFileSender(TpDevice::TpDeviceTypeWifi, wifi);
    transports->setReceiveCanceller(canceller);
  }

  TpTaskInfo::Context context() { return {transports, &center, loop}; }

  static std::shared_ptr<TpPeer> peer(const std::string& id,
                                      int32_t type = TpDevice::TpDeviceTypeWifi) {
    auto p = TpPeer::init();
    p->mPeerId = id;
    p->mDeviceName = "device " + id;
    p->setDeviceType(type);
    return p;
  }

  static std::shared_ptr<TpFile> file(const std::string& path, uint32_t type, uint32_t status,
                                      uint64_t size = 10) {
    // The name comes back with its leading slash, which substr drops: "/s/a.jpg" gives "/a.jpg",
    // then "a.jpg".
    auto f = TpFile::initWithLocalPath(path, size, TpFile::getNameFromFullPath(path).substr(1));
    f->setMTaskType(type);
    f->setMStatus(status);
    return f;
  }

  std::shared_ptr<TpTaskInfo> makeTask(const std::vector<std::shared_ptr<TpFile>>& files,
                                       std::shared_ptr<TpPeer> device = nullptr) {
    auto task =
        TpTaskInfo::initWithDevice(device ? device : peer("0a0b0c0d0e0f"), files, context());
    // The files exist before their task, so the link back is set here; cancel() on a file reaches
    // the running transfer through it. Files added later with addFiles are not linked.
    for (const auto& f : files) f->setMTask(task);
    return task;
  }

  void tick() {
    // Moves exactly one watchdog period, then runs what has come due. The first tick arms the
    // bomb; a second one without setMTimeBomb(false) in between fails the unfinished incoming
    // files.
    clock->advance(TpTaskInfo::kWatchdogSeconds);
    loop->runPending();
  }

  // Declared before the loop, whose initializer uses it; members are initialized in the order of
  // their declaration.
  std::shared_ptr<rt::ManualClock> clock = std::make_shared<rt::ManualClock>();
  std::shared_ptr<rt::RunLoop> loop = rt::RunLoop::create(clock);
  rt::NotificationCenter center;
  std::shared_ptr<TpTransports> transports = std::make_shared<TpTransports>();
  std::shared_ptr<FakeSender> wifi = std::make_shared<FakeSender>();
  std::shared_ptr<FakeCanceller> canceller = std::make_shared<FakeCanceller>();
};

}  // namespace tw::testing_task
