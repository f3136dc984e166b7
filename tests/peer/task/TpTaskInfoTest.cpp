#include <gtest/gtest.h>

#include <thread>

#include "peer/task/TaskFakes.h"
#include "peer/task/TpStopCode.h"
#include "peer/task/TpTaskInfo.h"
#include "rt/HttpConnection.h"
#include "support/LogCapture.h"

namespace tw {
namespace {

using testing_task::TaskTestBase;

constexpr uint32_t kSend = TpTaskTypeSend, kReceive = TpTaskTypeReceive, kShare = TpTaskTypeShare,
                   kDownload = TpTaskTypeDownload;

class TpTaskInfoTest : public TaskTestBase {
 protected:
  int finishedPosts() const { return finished_; }

  void SetUp() override {
    // The base registers the fake transports; without this call even a Wi-Fi task would have no
    // sender.
    TaskTestBase::SetUp();
    // Counts posts from any task on this centre, whichever file or task they concern.
    finishedSub_ = center.addObserver(TpTaskInfo::kTaskDidFinishedNotification,
                                      [this](const rt::Notification&) { ++finished_; });
  }

 private:
  int finished_ = 0;
  // Declared after the counter that its callback writes, and destroyed before the base class's
  // centre.
  rt::NotificationCenter::Subscription finishedSub_;
};

// Three waiting outgoing files go one after another; each end starts the next, and a late
// event of an ended transfer reaches nothing.
TEST_F(TpTaskInfoTest, OutgoingFilesGoOneAtATime) {
  auto a = file("/s/a.jpg", kSend, TpFileStatusWaiting);
  auto b = file("/s/b.jpg", kSend, TpFileStatusWaiting);
  auto c = file("/s/c.jpg", kSend, TpFileStatusWaiting);
  auto incoming = file("/r/x.jpg", kReceive, TpFileStatusWaiting);
  // The incoming file stands first, so a queue that looked at status without direction would pick
  // it.
  auto task = makeTask({incoming, a, b, c});

  task->startTask();
  ASSERT_EQ(wifi->sends.size(), 1u);
  EXPECT_EQ(wifi->sends[0].file, a);
  EXPECT_EQ(a->mStatus(), TpFileStatusTransferring);
  EXPECT_EQ(task->mStatus(), TpFileStatusTransferring);
  EXPECT_EQ(b->mStatus(), TpFileStatusWaiting);
  EXPECT_EQ(incoming->mStatus(), TpFileStatusWaiting);  // incoming files are not started here

  task->startTask();  // one is moving already
  EXPECT_EQ(wifi->sends.size(), 1u);

  // The second and third numbers are bytes sent and total bytes, both too large for 32 bits. The
  // total replaces the size of 10 that the fixture gave the file.
  wifi->listener(0)->onSent(4, 6'000'000'000, 7'000'000'000);
  EXPECT_EQ(a->mProgress(), 6'000'000'000u);
  EXPECT_EQ(a->mSize(), 7'000'000'000u);
  // The answer is merely noted here; the file ends with onComplete, which also starts b without
  // another startTask from the test.
  wifi->listener(0)->onResponse(200, {});
  wifi->listener(0)->onComplete(0);
  EXPECT_EQ(a->mStatus(), TpFileStatusDone);
  ASSERT_EQ(wifi->sends.size(), 2u);
  EXPECT_EQ(wifi->sends[1].file, b);
  EXPECT_EQ(wifi->listener(0), nullptr);  // let go once ended

  // The receiver stops b by its reply body: b fails before its transport ends.
  wifi->listener(1)->onReceive("25610");
  EXPECT_EQ(b->mStatus(), TpFileStatusFailed);
  EXPECT_EQ(b->mErrorCode(), TpFileErrorStopped);
  EXPECT_EQ(b->mProgress(), 0u);
  // The request was still open when the body ended the file, so the task has to cancel it.
  EXPECT_EQ(wifi->sends[1].transfer->cancels, 1);
  EXPECT_EQ(wifi->listener(1), nullptr);
  // c was started from within onReceive, so a stop by the receiver does not stall the queue.
  ASSERT_EQ(wifi->sends.size(), 3u);
  EXPECT_EQ(wifi->sends[2].file, c);

  wifi->listener(2)->onComplete(0);
  EXPECT_EQ(c->mStatus(), TpFileStatusDone);
  EXPECT_EQ(task->mStatus(), TpFileStatusDone);
  EXPECT_EQ(wifi->sends.size(), 3u);
  // Three posts over a run in which three outgoing files ended, two done and one failed.
  EXPECT_EQ(finishedPosts(), 3);
}

// Where the transport can, the next waiting files are set up to go one after another, each the
// moment the one before it is stored; the transport's thread then ends the one and starts the
// other at once, also twice in a row before the task's loop has run, and the rest (the
// notifications, the files after) follows on the loop.
TEST_F(TpTaskInfoTest, ThePreparedFileTakesOverTheMomentTheRunningOneIsStored) {
  wifi->follows = true;
  auto a = file("/s/a.jpg", kSend, TpFileStatusWaiting, 4096);
  auto b = file("/s/b.jpg", kSend, TpFileStatusWaiting, 100);
  auto c = file("/s/c.jpg", kSend, TpFileStatusWaiting);
  auto d = file("/s/d.jpg", kSend, TpFileStatusWaiting);
  auto task = makeTask({a, b, c, d});

  task->startTask();
  ASSERT_EQ(wifi->sends.size(), 1u);
  ASSERT_EQ(wifi->afters.size(), 2u);
  EXPECT_EQ(wifi->afters[0].file, b);
  EXPECT_EQ(wifi->afters[0].previous, wifi->sends[0].transfer);
  EXPECT_EQ(wifi->afters[1].file, c);
  EXPECT_EQ(wifi->afters[1].previous, wifi->afters[0].transfer);
  EXPECT_EQ(b->mStatus(), TpFileStatusWaiting);  // prepared, not started
  EXPECT_EQ(c->mStatus(), TpFileStatusWaiting);

  // c cannot go before b has.
  bool taken = true;
  std::thread([&] { taken = wifi->afters[1].take(); }).join();
  EXPECT_FALSE(taken);
  EXPECT_EQ(c->mStatus(), TpFileStatusWaiting);

  std::thread([&] { taken = wifi->afters[0].take(); }).join();
  EXPECT_TRUE(taken);
  EXPECT_EQ(a->mStatus(), TpFileStatusDone);
  EXPECT_EQ(a->mProgress(), 4096u);  // its last progress report may still be on its way
  EXPECT_EQ(b->mStatus(), TpFileStatusTransferring);
  EXPECT_EQ(finishedPosts(), 0);

  // The ended transfer's own events, queued before the take-over ran on the loop, reach nothing.
  wifi->listener(0)->onSent(0, 10, 4096);
  wifi->listener(0)->onComplete(0);
  EXPECT_EQ(a->mProgress(), 4096u);
  EXPECT_EQ(wifi->sends.size(), 1u);

  // b is stored before the loop has heard of a's end: c follows at once all the same.
  std::thread([&] { taken = wifi->afters[1].take(); }).join();
  EXPECT_TRUE(taken);
  EXPECT_EQ(b->mStatus(), TpFileStatusDone);
  EXPECT_EQ(b->mProgress(), 100u);
  EXPECT_EQ(c->mStatus(), TpFileStatusTransferring);
  EXPECT_EQ(finishedPosts(), 0);

  loop->runPending();
  EXPECT_EQ(finishedPosts(), 2);
  EXPECT_EQ(wifi->sends[0].transfer->cancels, 1);
  EXPECT_EQ(wifi->afters[0].transfer->cancels, 1);
  ASSERT_EQ(wifi->afters.size(), 3u);
  EXPECT_EQ(wifi->afters[2].file, d);
  EXPECT_EQ(wifi->afters[2].previous, wifi->afters[1].transfer);

  // c reports as the running file; its end on the loop lets the prepared d go and starts d.
  auto cEvents = wifi->afters[1].listener.lock();
  ASSERT_NE(cEvents, nullptr);
  cEvents->onSent(10, 10, 10);
  EXPECT_EQ(c->mProgress(), 10u);
  cEvents->onComplete(rt::HttpConnection::kErrorConnectionLost);
  EXPECT_EQ(c->mStatus(), TpFileStatusFailed);
  EXPECT_EQ(wifi->afters[2].transfer->cancels, 1);
  ASSERT_EQ(wifi->sends.size(), 2u);
  EXPECT_EQ(wifi->sends[1].file, d);
  EXPECT_FALSE(wifi->afters[2].take());
  EXPECT_EQ(d->mStatus(), TpFileStatusTransferring);
  EXPECT_EQ(finishedPosts(), 3);
}

// A file prepared behind another prepared one goes only while it is still next in the queue, and
// nothing is prepared past a queue that changed since.
TEST_F(TpTaskInfoTest, TheSecondPreparedFileFollowsOnlyAnUnchangedQueue) {
  for (bool stopSecond : {true, false}) {
    SCOPED_TRACE(stopSecond ? "the second prepared file was stopped"
                            : "an earlier file waits again");
    wifi->sends.clear();
    wifi->afters.clear();
    wifi->follows = true;
    auto earlier = file("/s/e.jpg", kSend, TpFileStatusWaiting);
    earlier->failWithError(TpFileErrorTimeout);
    auto a = file("/s/a.jpg", kSend, TpFileStatusWaiting);
    auto b = file("/s/b.jpg", kSend, TpFileStatusWaiting);
    auto c = file("/s/c.jpg", kSend, TpFileStatusWaiting);
    auto d = file("/s/d.jpg", kSend, TpFileStatusWaiting);
    auto task = makeTask({earlier, a, b, c, d});
    task->startTask();
    ASSERT_EQ(wifi->afters.size(), 2u);
    ASSERT_TRUE(wifi->afters[0].take());
    EXPECT_EQ(b->mStatus(), TpFileStatusTransferring);
    if (stopSecond) {
      task->stopFileTask(c);
    } else {
      earlier->setMStatus(TpFileStatusWaiting);
    }
    loop->runPending();
    EXPECT_EQ(wifi->afters.size(), 2u);  // d is not prepared behind a changed queue
    EXPECT_FALSE(wifi->afters[1].take());
    EXPECT_EQ(b->mStatus(), TpFileStatusTransferring);
    EXPECT_EQ(c->mStatus(), stopSecond ? TpFileStatusFailed : TpFileStatusWaiting);
    EXPECT_EQ(d->mStatus(), TpFileStatusWaiting);
  }
}

// The take-over happens only if nothing changed since the file was prepared; otherwise the
// running file ends on the loop as any other.
TEST_F(TpTaskInfoTest, APreparedFileDoesNotTakeOverWhenTheQueueChanged) {
  struct Case {
    const char* what;
    std::function<void(TpTaskInfo&, const std::shared_ptr<TpFile>& earlier,
                       const std::shared_ptr<TpFile>& running, const std::shared_ptr<TpFile>& next)>
        change;
    bool preparedLetGo;  // at once, by the change
  };
  const Case cases[] = {
      {"the prepared file was stopped",
       [](TpTaskInfo& t, auto&, auto&, auto& next) { t.stopFileTask(next); }, false},
      {"the running file was stopped",
       [](TpTaskInfo& t, auto&, auto& running, auto&) { t.stopFileTask(running); }, true},
      {"an earlier file waits again",
       [](TpTaskInfo&, auto& earlier, auto&, auto&) { earlier->setMStatus(TpFileStatusWaiting); },
       false},
      {"the running file ended on the loop first",
       [this](TpTaskInfo&, auto&, auto&, auto&) { wifi->listener(0)->onComplete(0); }, true},
      {"the prepared file was removed",
       [](TpTaskInfo& t, auto&, auto&, auto& next) { t.removeFile(next); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wifi->sends.clear();
    wifi->afters.clear();
    wifi->follows = true;
    // Failed for want of an answer: a late one may put it back in the queue.
    auto earlier = file("/s/e.jpg", kSend, TpFileStatusWaiting);
    earlier->failWithError(TpFileErrorTimeout);
    auto a = file("/s/a.jpg", kSend, TpFileStatusWaiting);
    auto b = file("/s/b.jpg", kSend, TpFileStatusWaiting);
    auto task = makeTask({earlier, a, b});
    task->startTask();
    ASSERT_EQ(wifi->afters.size(), 1u);
    const uint32_t aBefore = a->mStatus();
    c.change(*task, earlier, a, b);
    const uint32_t aAfterChange = a->mStatus();
    const uint32_t bAfterChange = b->mStatus();
    EXPECT_EQ(wifi->afters[0].transfer->cancels, c.preparedLetGo ? 1 : 0);
    EXPECT_FALSE(wifi->afters[0].take());
    loop->runPending();
    EXPECT_EQ(a->mStatus(), aAfterChange);
    EXPECT_EQ(b->mStatus(), bAfterChange);
    EXPECT_NE(aBefore, TpFileStatusDone);
  }
}

// A running file that fails lets its prepared follower go; a task that goes lets it go too.
TEST_F(TpTaskInfoTest, APreparedFileIsLetGoWithAFailureOrItsTask) {
  wifi->follows = true;
  auto a = file("/s/a.jpg", kSend, TpFileStatusWaiting);
  auto b = file("/s/b.jpg", kSend, TpFileStatusWaiting);
  auto c = file("/s/c.jpg", kSend, TpFileStatusWaiting);
  for (const auto& f : {a, b, c}) f->setMGroupID("batch-1");
  auto task = makeTask({a, b, c});
  task->startTask();
  ASSERT_EQ(wifi->afters.size(), 2u);
  wifi->listener(0)->onComplete(rt::HttpConnection::kErrorCannotConnect);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(wifi->afters[i].transfer->cancels, 1);
    EXPECT_FALSE(wifi->afters[i].take());
  }
  for (const auto& f : {a, b, c}) EXPECT_EQ(f->mStatus(), TpFileStatusFailed) << f->mName();

  auto d = file("/s/d.jpg", kSend, TpFileStatusWaiting);
  auto e = file("/s/e.jpg", kSend, TpFileStatusWaiting);
  auto other = makeTask({d, e});
  other->startTask();
  ASSERT_EQ(wifi->afters.size(), 3u);
  auto take = wifi->afters[2].take;
  other.reset();
  EXPECT_EQ(wifi->afters[2].transfer->cancels, 1);
  EXPECT_FALSE(take());
}

// The task's own status follows its outgoing queue: with nothing waiting to go out it becomes
// done, even while a receive and a download are moving. haveFileInProcessing is the call that
// still sees those two.
TEST_F(TpTaskInfoTest, NothingWaitingMakesTheTaskDoneWhileOtherFilesRun) {
  auto receiving = file("/r/x.jpg", kReceive, TpFileStatusTransferring);
  auto downloading = file("/r/y.jpg", kDownload, TpFileStatusTransferring);
  auto task = makeTask({receiving, downloading});
  // Starting from another status makes it visible that startTask sets the done status.
  task->setMStatus(TpFileStatusWaiting);
  task->startTask();
  EXPECT_EQ(task->mStatus(), TpFileStatusDone);
  EXPECT_TRUE(wifi->sends.empty());
  EXPECT_TRUE(task->haveFileInProcessing());
}

TEST_F(TpTaskInfoTest, ReplyBodyEndsTheFileOnlyWithANonZeroNumber) {
  struct Case {
    const char* body;
    bool ends;
  };
  // What counts is the number at the start of the body. "OK" has none and behaves like 0, and the
  // line break after 25602 does not matter. 400 shows that a non-zero number need not be one of
  // the 256xx codes to end the file.
  for (const Case& c :
       {Case{"", false}, Case{"0", false}, Case{"OK", false}, Case{" 0 trailing", false},
        Case{"25610", true}, Case{"25602\r\n", true}, Case{"400", true}}) {
    auto f = file("/s/a.jpg", kSend, TpFileStatusWaiting);
    auto task = makeTask({f});
    // Cleared so that index 0 is the send of this case.
    wifi->sends.clear();
    task->startTask();
    ASSERT_EQ(wifi->sends.size(), 1u);
    wifi->listener(0)->onReceive(c.body);
    EXPECT_EQ(f->mStatus(), c.ends ? TpFileStatusFailed : TpFileStatusTransferring) << c.body;
    // A body that did not end the file must leave no trace either: the normal end still makes it
    // done.
    if (!c.ends) {
      wifi->listener(0)->onComplete(0);
      EXPECT_EQ(f->mStatus(), TpFileStatusDone) << c.body;
    }
  }
}

// A finished request is a stored file only when the receiver answered 200.
TEST_F(TpTaskInfoTest, TransportEndDecidesWithTheAnswerStatus) {
  struct Case {
    std::optional<int32_t> status;
    int32_t code;
    uint32_t expected;
  };
  // Both parts have to be good: 200 with a transport code of -7 fails, and so does 404 with code
  // 0. With no answer status at all, the transport code decides alone.
  for (const Case& c : {Case{200, 0, TpFileStatusDone}, Case{std::nullopt, 0, TpFileStatusDone},
                        Case{404, 0, TpFileStatusFailed}, Case{500, 0, TpFileStatusFailed},
                        Case{200, -7, TpFileStatusFailed}}) {
    auto f = file("/s/a.jpg", kSend, TpFileStatusWaiting);
    auto task = makeTask({f});
    wifi->sends.clear();
    task->startTask();
    // Kept as a strong pointer because two calls follow, and the task lets the listener go while
    // the second is running.
    auto listener = wifi->listener(0);
    if (c.status) listener->onResponse(*c.status, {});
    listener->onComplete(c.code);
    EXPECT_EQ(f->mStatus(), c.expected) << c.status.value_or(0) << " " << c.code;
    if (c.expected == TpFileStatusFailed) {
      EXPECT_EQ(f->mErrorCode(), TpFileErrorStopped);
    }
  }
}

// A transfer that could not reach the peer at all ends the rest of its batch with it; one cut
// short in the middle leaves the next file to try. Other batches are left to their own tries.
TEST_F(TpTaskInfoTest, AFailureSayingThePeerIsGoneFailsTheRestOfItsBatchAtOnce) {
  struct Case {
    const char* what;
    int32_t code;
    const char* body;  // a stop code in the answer instead of a transport code
    bool restFails;
  };
  for (const Case& c : {
           Case{"refused or unreachable", rt::HttpConnection::kErrorCannotConnect, nullptr, true},
           Case{"no answer to connecting", rt::HttpConnection::kErrorConnectTimedOut, nullptr,
                true},
           Case{"silence after connecting", rt::HttpConnection::kErrorTimedOut, nullptr, false},
           Case{"connection lost", rt::HttpConnection::kErrorConnectionLost, nullptr, false},
           Case{"stopped by the receiver", 0, "25602", false},
       }) {
    SCOPED_TRACE(c.what);
    auto a = file("/s/a.jpg", kSend, TpFileStatusWaiting);
    auto b = file("/s/b.jpg", kSend, TpFileStatusWaiting);
    auto c2 = file("/s/c.jpg", kSend, TpFileStatusWaiting);
    auto other = file("/s/d.jpg", kSend, TpFileStatusWaiting);
    for (const auto& f : {a, b, c2}) f->setMGroupID("batch-1");
    other->setMGroupID("batch-2");
    auto task = makeTask({a, b, c2, other});
    wifi->sends.clear();
    task->startTask();
    ASSERT_EQ(wifi->sends.size(), 1u);
    b->setMProgress(3);  // what a stale row might hold
    if (c.body) {
      wifi->listener(0)->onReceive(c.body);
    } else {
      wifi->listener(0)->onComplete(c.code);
    }
    EXPECT_EQ(a->mStatus(), TpFileStatusFailed);
    ASSERT_EQ(wifi->sends.size(), 2u);
    if (c.restFails) {
      for (const auto& f : {b, c2}) {
        EXPECT_EQ(f->mStatus(), TpFileStatusFailed) << f->mName();
        EXPECT_EQ(f->mErrorCode(), TpFileErrorStopped) << f->mName();
        EXPECT_EQ(f->mProgress(), 0u) << f->mName();
      }
      EXPECT_EQ(wifi->sends[1].file, other) << "the next batch has its own try";
      EXPECT_EQ(other->mStatus(), TpFileStatusTransferring);
    } else {
      EXPECT_EQ(wifi->sends[1].file, b);
      EXPECT_EQ(c2->mStatus(), TpFileStatusWaiting);
      EXPECT_EQ(other->mStatus(), TpFileStatusWaiting);
    }
  }
}

TEST_F(TpTaskInfoTest, APeerThatLeftFailsTheFileInFlightAndTheRestOfItsBatch) {
  auto a = file("/s/a.jpg", kSend, TpFileStatusWaiting);
  auto b = file("/s/b.jpg", kSend, TpFileStatusWaiting);
  auto other = file("/s/d.jpg", kSend, TpFileStatusWaiting);
  auto incoming = file("/r/x.jpg", kReceive, TpFileStatusTransferring);
  a->setMGroupID("batch-1");
  b->setMGroupID("batch-1");
  other->setMGroupID("batch-2");
  auto task = makeTask({incoming, a, b, other});
  task->startTask();
  ASSERT_EQ(wifi->sends.size(), 1u);
  wifi->listener(0)->onSent(4, 4, 10);

  // Discovery tells it on its own thread; the task does the work on its loop.
  std::thread([&] { task->peerGone(); }).join();
  EXPECT_EQ(a->mStatus(), TpFileStatusTransferring);
  loop->runPending();
  EXPECT_EQ(a->mStatus(), TpFileStatusFailed);
  EXPECT_EQ(a->mErrorCode(), TpFileErrorStopped);
  EXPECT_EQ(a->mProgress(), 0u);
  EXPECT_EQ(wifi->sends[0].transfer->cancels, 1);
  EXPECT_EQ(wifi->listener(0), nullptr) << "the ended transfer reaches nothing";
  EXPECT_EQ(b->mStatus(), TpFileStatusFailed);
  EXPECT_EQ(b->mErrorCode(), TpFileErrorStopped);
  EXPECT_EQ(incoming->mStatus(), TpFileStatusTransferring) << "what the peer sends is its own";
  ASSERT_EQ(wifi->sends.size(), 2u);
  EXPECT_EQ(wifi->sends[1].file, other);
  EXPECT_EQ(finishedPosts(), 1);

  // Nothing in flight any more once that ends: a second word changes nothing.
  wifi->listener(1)->onComplete(0);
  task->peerGone();
  loop->runPending();
  EXPECT_EQ(other->mStatus(), TpFileStatusDone);
  EXPECT_EQ(wifi->sends.size(), 2u);
}

TEST_F(TpTaskInfoTest, StopFileByStatusAndType) {
  struct Case {
    uint32_t type;
    uint32_t status;
    uint32_t after;
  };
  for (const Case& c : {Case{kSend, TpFileStatusDone, TpFileStatusDone},
                        Case{kSend, TpFileStatusFailed, TpFileStatusFailed},
                        Case{kSend, TpFileStatusWaiting, TpFileStatusFailed},
                        Case{kSend, TpFileStatusAwaitingReply, TpFileStatusFailed},
                        Case{kReceive, TpFileStatusTransferring, TpFileStatusFailed},
                        Case{kShare, TpFileStatusAwaitingReply, TpFileStatusFailed}}) {
    auto f = file("/s/a.jpg", c.type, c.status);
    // A code that stopping never sets, so an untouched file can be told from one whose code was
    // overwritten.
    f->setMErrorCode(TpFileErrorRejected);
    auto task = makeTask({f});
    // Files that have ended keep both status and code. The others become failed with the stopped
    // code, whatever their type and even if no transfer was ever started for them.
    task->stopFileTask(f);
    EXPECT_EQ(f->mStatus(), c.after) << c.type << "/" << c.status;
    const bool changed = c.status != c.after;
    EXPECT_EQ(f->mErrorCode(), changed ? TpFileErrorStopped : TpFileErrorRejected);
  }
}

TEST_F(TpTaskInfoTest, StoppingTheRunningUploadSilencesIt) {
  auto a = file("/s/a.jpg", kSend, TpFileStatusWaiting);
  auto b = file("/s/b.jpg", kSend, TpFileStatusWaiting);
  auto task = makeTask({a, b});
  task->startTask();
  // The weak pointer is copied on purpose: a strong one would keep the listener alive, and
  // expired() below could not become true.
  auto old = wifi->sends[0].listener;
  task->stopFileTask(a);
  EXPECT_EQ(a->mStatus(), TpFileStatusFailed);
  EXPECT_EQ(a->mErrorCode(), TpFileErrorStopped);
  EXPECT_EQ(wifi->sends[0].transfer->cancels, 1);
  EXPECT_TRUE(old.expired());
  // An explicit stop differs here from an end reported by the transport, which moves the queue on
  // by itself.
  EXPECT_EQ(wifi->sends.size(), 1u);  // the caller starts the next
  task->startTask();
  ASSERT_EQ(wifi->sends.size(), 2u);
  // Events through the task itself go to the current file only.
  task->onSent(1, 5, 9);
  // The task has one current file, now b, so 5 of 9 bytes are booked there and a's progress stays
  // at 0.
  EXPECT_EQ(b->mProgress(), 5u);
  EXPECT_EQ(a->mProgress(), 0u);
}

TEST_F(TpTaskInfoTest, StoppingAReceiveAnswersThePeerOnWifiOnly) {
  auto onWifi = file("/store/image/a.jpg", kReceive, TpFileStatusTransferring);
  auto wifiTask = makeTask({onWifi});
  wifiTask->stopFileTask(onWifi);
  ASSERT_EQ(canceller->calls.size(), 1u);
  // The peer is told the name with its leading slash, not the full local path, which would mean
  // nothing on the other device.
  EXPECT_EQ(canceller->calls[0].path, "/a.jpg");
  EXPECT_EQ(canceller->calls[0].peerId, "0a0b0c0d0e0f");
  EXPECT_EQ(canceller->calls[0].code, TpStopCodeStopped);

  auto onBluetooth = file("/store/image/b.jpg", kReceive, TpFileStatusTransferring);
  auto btTask = makeTask({onBluetooth}, peer("bt", TpDevice::TpDeviceTypeBluetooth));
  btTask->stopFileTask(onBluetooth);
  EXPECT_EQ(onBluetooth->mStatus(), TpFileStatusFailed);
  // Still the one call from the Wi-Fi half: over Bluetooth the file fails locally and the
  // canceller is not used.
  EXPECT_EQ(canceller->calls.size(), 1u);
}

TEST_F(TpTaskInfoTest, CancelOfAFile) {
  auto waiting = file("/s/a.jpg", kSend, TpFileStatusWaiting);
  auto running = file("/s/b.jpg", kSend, TpFileStatusWaiting);
  auto done = file("/s/c.jpg", kSend, TpFileStatusDone);
  // running comes first in the list, so startTask takes it and leaves waiting in the queue.
  auto task = makeTask({running, waiting, done});
  task->startTask();
  ASSERT_EQ(running->mStatus(), TpFileStatusTransferring);
  waiting->cancel();
  EXPECT_EQ(waiting->mStatus(), TpFileStatusFailed);
  // cancel() on a waiting file changes its status alone, whereas stopFileTask would also store the
  // stopped code. A failed file can therefore carry error code 0.
  EXPECT_EQ(waiting->mErrorCode(), 0);  // untouched
  running->cancel();
  EXPECT_EQ(running->mStatus(), TpFileStatusFailed);
  // For the running file, cancel() has to reach the transfer held by the task, or the upload would
  // go on for a file shown as failed.
  EXPECT_EQ(wifi->sends[0].transfer->cancels, 1);
  done->cancel();
  EXPECT_EQ(done->mStatus(), TpFileStatusDone);
}

// Without data of the peer between two ticks, every unfinished incoming file fails, even one
// still waiting for its turn at the sender; other kinds are left alone.
TEST_F(TpTaskInfoTest, WatchdogFailsSilentReceives) {
  auto waiting = file("/r/a.jpg", kReceive, TpFileStatusWaiting);
  auto moving = file("/r/b.jpg", kReceive, TpFileStatusTransferring);
  auto received = file("/r/c.jpg", kReceive, TpFileStatusDone);
  auto sending = file("/s/d.jpg", kSend, TpFileStatusAwaitingReply);
  auto sharing = file("/s/e.jpg", kShare, TpFileStatusAwaitingReply);
  auto fetching = file("/r/f.jpg", kDownload, TpFileStatusTransferring);
  auto task = makeTask({waiting, moving, received, sending, sharing, fetching});

  // The flag alternates between the timer, which sets it, and arriving data, which clears it. A
  // tick that finds it clear just sets it; a tick that finds it still set fails the open receives.
  tick();  // arms the bomb
  EXPECT_TRUE(task->mTimeBomb());
  task->setMTimeBomb(false);  // data came
  // Sets the flag again without failing anything, because data had cleared it. A peer that falls
  // silent right after a tick is therefore failed almost two periods later, and one that falls
  // silent right before a tick after little more than one.
  tick();
  EXPECT_EQ(waiting->mStatus(), TpFileStatusWaiting);
  EXPECT_EQ(moving->mStatus(), TpFileStatusTransferring);
  tick();  // a whole period without data
  EXPECT_EQ(waiting->mStatus(), TpFileStatusFailed);
  EXPECT_EQ(moving->mStatus(), TpFileStatusFailed);
  // The watchdog stores no reason, so code that reads the error of such a file finds 0 and not the
  // timeout code.
  EXPECT_EQ(moving->mErrorCode(), 0);
  EXPECT_EQ(received->mStatus(), TpFileStatusDone);
  EXPECT_EQ(sending->mStatus(), TpFileStatusAwaitingReply);
  EXPECT_EQ(sharing->mStatus(), TpFileStatusAwaitingReply);
  EXPECT_EQ(fetching->mStatus(), TpFileStatusTransferring);
}

TEST_F(TpTaskInfoTest, WatchdogEndsWithItsTask) {
  auto task = makeTask({});
  // The timer exists from the making of the task, and calling startTimer again must not leave a
  // second one, or the flag would be checked twice a period.
  EXPECT_EQ(loop->pendingTimerCount(), 1u);
  task->startTimer();
  EXPECT_EQ(loop->pendingTimerCount(), 1u);
  // This is the last strong pointer to the task. If the timer held another, the task would live on
  // and the count would stay at 1.
  task.reset();
  EXPECT_EQ(loop->pendingTimerCount(), 0u);
}

TEST_F(TpTaskInfoTest, EnteringTheBackgroundStopsEveryFile) {
  auto sending = file("/s/a.jpg", kSend, TpFileStatusWaiting);
  auto receiving = file("/r/b.jpg", kReceive, TpFileStatusTransferring);
  auto done = file("/r/c.jpg", kReceive, TpFileStatusDone);
  auto task = makeTask({sending, receiving, done});
  // Puts the send file in motion first, so the notification has a running transfer to cancel and
  // not just statuses to change.
  task->startTask();
  // The files are stopped before post returns, since the checks follow without running the loop.
  center.post(TpTaskInfo::kDidEnterBackgroundNotification);
  EXPECT_EQ(sending->mStatus(), TpFileStatusFailed);
  EXPECT_EQ(sending->mErrorCode(), TpFileErrorStopped);
  EXPECT_EQ(receiving->mStatus(), TpFileStatusFailed);
  EXPECT_EQ(done->mStatus(), TpFileStatusDone);
  EXPECT_EQ(wifi->sends[0].transfer->cancels, 1);
  EXPECT_EQ(canceller->calls.size(), 2u);  // both receive files, answered or not
}

TEST_F(TpTaskInfoTest, Lookups) {
  // Both files share one path, which shows the lookups that consider direction and those that take
  // the first match in the list.
  auto in = file("/p/a.jpg", kReceive, TpFileStatusAwaitingReply);
  auto out = file("/p/a.jpg", kSend, TpFileStatusAwaitingReply);
  auto task = makeTask({});
  // A task without files counts as complete.
  EXPECT_TRUE(task->isTaskComplete());
  task->addFiles({in, out});
  EXPECT_FALSE(task->isTaskComplete());
  // The argument is a status, in spite of the method's name. in stands earlier in the list and has
  // the same status, but is passed over.
  EXPECT_EQ(task->fileWithType(TpFileStatusAwaitingReply), out);  // outgoing files only
  EXPECT_EQ(task->fileWithPath("/p/a.jpg"), in);
  EXPECT_EQ(task->fileWithPathAndStatus("/p/a.jpg", TpFileStatusAwaitingReply), in);
  EXPECT_EQ(task->fileWithPathAndStatus("/p/a.jpg", TpFileStatusDone), nullptr);
  EXPECT_TRUE(task->isFileExistPath("/p/a.jpg"));
  EXPECT_FALSE(task->isFileExistPath("/p/b.jpg"));
  // Waiting for the peer's reply is not yet processing.
  EXPECT_FALSE(task->haveFileInProcessing());
  auto done = file("/p/c.jpg", kReceive, TpFileStatusDone);
  auto failed = file("/p/d.jpg", kSend, TpFileStatusFailed);
  task->addFiles({done, failed});
  const auto counts = task->statusCounts();
  // The two files awaiting a reply appear in the total alone: 4 files, 1 done, 1 failed.
  EXPECT_EQ(counts.files, 4u);
  EXPECT_EQ(counts.done, 1u);
  EXPECT_EQ(counts.failed, 1u);
  EXPECT_TRUE(task->removeFile(done));
  EXPECT_TRUE(task->removeFile(failed));
  EXPECT_TRUE(task->removeFile(in));
  EXPECT_FALSE(task->removeFile(in));
  // Four files less three removals; the repeated removal of in found nothing and changed nothing.
  EXPECT_EQ(task->fileCount(), 1u);
}

// Incoming files are found by sender and announced name, from the list as given and as added,
// in the order added; ended ones are no longer returned but still counted as having existed.
TEST_F(TpTaskInfoTest, ReceivingFilesByHostAndAnnouncedName) {
  auto incoming = [](const std::string& path, const std::string& from, uint32_t status) {
    auto f = file(path, kReceive, status);
    // The local paths differ, as when a name is already taken, while the announced name stays the
    // same. A search by local path would miss these files.
    f->setMCloudPath("a.jpg");
    f->setMSenderAddress(from);
    return f;
  };
  auto old = incoming("/r/a.jpg", "10.0.0.2", TpFileStatusDone);
  auto first = incoming("/r/a(1).jpg", "10.0.0.2", TpFileStatusWaiting);
  auto other = incoming("/r/a(2).jpg", "10.0.0.3", TpFileStatusWaiting);
  auto outgoing = file("/s/a.jpg", kSend, TpFileStatusWaiting);
  // This file now has the same announced name and address as the arrivals, so its type alone keeps
  // it out of the results.
  outgoing->setMSenderAddress("10.0.0.2");
  auto task = makeTask({old, first, other, outgoing});
  auto second = incoming("/r/a(3).jpg", "10.0.0.2", TpFileStatusWaiting);
  task->addFiles({second});

  auto match = task->receivingFiles("a.jpg", "10.0.0.2");
  // old has ended, so it is missing from open, but it is what sets anyEnded. first was given at
  // creation and second added later, and they come back in that order.
  EXPECT_EQ(match.open, (std::vector<std::shared_ptr<TpFile>>{first, second}));
  EXPECT_TRUE(match.anyEnded);
  EXPECT_EQ(task->receivingFiles("a.jpg", "10.0.0.3").open,
            (std::vector<std::shared_ptr<TpFile>>{other}));
  EXPECT_FALSE(task->receivingFiles("a.jpg", "10.0.0.3").anyEnded);
  EXPECT_TRUE(task->receivingFiles("b.jpg", "10.0.0.2").open.empty());
  EXPECT_TRUE(task->receivingFiles("a.jpg", "10.0.0.9").open.empty());

  first->setMStatus(TpFileStatusTransferring);
  // A receive that has begun is still open; it leaves the list when it ends, not when it starts.
  EXPECT_EQ(task->receivingFiles("a.jpg", "10.0.0.2").open.size(), 2u);
  first->setMStatus(TpFileStatusDone);
  // A removed file must vanish from this lookup as well as from the list. With first done and
  // second gone nothing is open, while the ended files still answer anyEnded.
  EXPECT_TRUE(task->removeFile(second));
  match = task->receivingFiles("a.jpg", "10.0.0.2");
  EXPECT_TRUE(match.open.empty());
  EXPECT_TRUE(match.anyEnded);
  // A failure counts as an end just as done does, here for the other sender.
  other->failWithError(TpFileErrorStopped);
  match = task->receivingFiles("a.jpg", "10.0.0.3");
  EXPECT_TRUE(match.open.empty());
  EXPECT_TRUE(match.anyEnded);
}

// The queue resumes after the files that ended, and a removal does not make it skip one.
TEST_F(TpTaskInfoTest, QueueGoesOnAfterEndedFilesAndRemovals) {
  auto done = file("/s/done.jpg", kSend, TpFileStatusDone);
  auto incoming = file("/r/x.jpg", kReceive, TpFileStatusWaiting);
  auto a = file("/s/a.jpg", kSend, TpFileStatusWaiting);
  auto task = makeTask({done, incoming, a});
  // Passes over a finished file and an incoming one before it reaches a.
  task->startTask();
  ASSERT_EQ(wifi->sends.size(), 1u);
  EXPECT_EQ(wifi->sends[0].file, a);
  wifi->listener(0)->onComplete(0);
  EXPECT_EQ(task->mStatus(), TpFileStatusDone);

  auto b = file("/s/b.jpg", kSend, TpFileStatusWaiting);
  auto c = file("/s/c.jpg", kSend, TpFileStatusWaiting);
  task->addFiles({b, c});
  // Before the removals b stood at position 3 of the list, behind done, incoming and a. Afterwards
  // b is at 1 and c at 2, so a position kept from before would point past them both and neither
  // would be sent.
  EXPECT_TRUE(task->removeFile(done));
  EXPECT_TRUE(task->removeFile(a));
  task->startTask();
  ASSERT_EQ(wifi->sends.size(), 2u);
  EXPECT_EQ(wifi->sends[1].file, b);
  wifi->listener(1)->onComplete(0);
  ASSERT_EQ(wifi->sends.size(), 3u);
  EXPECT_EQ(wifi->sends[2].file, c);
  wifi->listener(2)->onComplete(0);

  // A file that timed out waiting for its answer is accepted by a late one after the queue
  // went past it: it still goes.
  auto late = file("/s/late.jpg", kSend, TpFileStatusAwaitingReply);
  auto after = file("/s/after.jpg", kSend, TpFileStatusWaiting);
  task->addFiles({late, after});
  // late stands before after and has failed by now, so the queue passes it and sends after.
  late->failWithError(TpFileErrorTimeout);
  task->startTask();
  ASSERT_EQ(wifi->sends.size(), 4u);
  EXPECT_EQ(wifi->sends[3].file, after);
  wifi->listener(3)->onComplete(0);
  // The queue must notice a file that becomes waiting again behind the point it has reached. One
  // that just moved forward would find nothing here and leave late unsent.
  late->setMStatus(TpFileStatusWaiting);
  task->startTask();
  ASSERT_EQ(wifi->sends.size(), 5u);
  EXPECT_EQ(wifi->sends[4].file, late);
}

// Sending a batch reads each file's status a fixed number of times, however large the batch:
// going on to the next file must not look over the files still waiting behind it.
TEST_F(TpTaskInfoTest, EachFileOfABatchCostsTheSameHoweverLargeTheBatch) {
  auto readsPerFile = [this](size_t count) {
    std::vector<std::shared_ptr<TpFile>> batch;
    for (size_t i = 0; i < count; ++i) {
      batch.push_back(file("/s/" + std::to_string(count) + "-" + std::to_string(i) + ".jpg", kSend,
                           TpFileStatusWaiting));
    }
    auto task = makeTask(batch);
    const size_t first = wifi->sends.size();
    const uint64_t before = TpFile::statusReadsOnThisThread();
    task->startTask();
    for (size_t i = 0; i < count; ++i) {
      auto listener = wifi->listener(first + i);
      if (!listener) return uint64_t{0};
      listener->onComplete(0);
    }
    EXPECT_EQ(task->mStatus(), TpFileStatusDone);
    EXPECT_EQ(wifi->sends.size(), first + count);
    return (TpFile::statusReadsOnThisThread() - before) / count;
  };
  const uint64_t small = readsPerFile(50);
  const uint64_t large = readsPerFile(2000);
  RecordProperty("statusReadsPerFileOf50", std::to_string(small));
  RecordProperty("statusReadsPerFileOf2000", std::to_string(large));
  ASSERT_GT(small, 0u);
  EXPECT_LE(large, small + 1) << "a batch of 50 read " << small << " statuses a file, of 2000 "
                              << large;
}

TEST_F(TpTaskInfoTest, AFileWhoseTransferCannotStartFailsAndTheNextIsTried) {
  // Has to be in place before the tasks run, as the messages are written while they start.
  support::LogCapture log;
  auto a = file("/s/a.jpg", kSend, TpFileStatusWaiting);
  auto b = file("/s/b.jpg", kSend, TpFileStatusWaiting);
  auto task = makeTask({a, b});
  wifi->refuse = true;
  // One call deals with both files: the refused start fails a, the queue goes on to b, and that is
  // refused too. With nothing left waiting the task is done, although neither file was sent.
  task->startTask();
  EXPECT_EQ(a->mStatus(), TpFileStatusFailed);
  EXPECT_EQ(b->mStatus(), TpFileStatusFailed);
  EXPECT_EQ(b->mErrorCode(), TpFileErrorStopped);
  EXPECT_EQ(task->mStatus(), TpFileStatusDone);

  auto c = file("/s/c.jpg", kSend, TpFileStatusWaiting);
  auto bluetooth = makeTask({c}, peer("bt", TpDevice::TpDeviceTypeBluetooth));
  bluetooth->startTask();  // no Bluetooth transport registered
  // A transport that is not registered ends the file just as a refused send does, so it does not
  // stay in the queue.
  EXPECT_EQ(c->mStatus(), TpFileStatusFailed);
  EXPECT_TRUE(log.contains("no transport for device type 2"));
}

TEST_F(TpTaskInfoTest, UnknownDeviceTypeHoldsTheFile) {
  support::LogCapture log;
  auto a = file("/s/a.jpg", kSend, TpFileStatusWaiting);
  auto task = makeTask({a}, peer("x", 7));
  task->startTask();
  // An unknown type is handled differently from a known type without a transport: the file is not
  // failed but stays marked as transferring, and the log line is the sign of it.
  EXPECT_EQ(a->mStatus(), TpFileStatusTransferring);
  EXPECT_TRUE(log.contains("************************Warning!-unknown device**********"));
  EXPECT_TRUE(wifi->sends.empty());
}

// A transport may end a file before sendFile returns; the queue still moves on correctly.
TEST_F(TpTaskInfoTest, TransferEndingInsideItsStart) {
  auto a = file("/s/a.jpg", kSend, TpFileStatusWaiting);
  auto b = file("/s/b.jpg", kSend, TpFileStatusWaiting);
  auto task = makeTask({a, b});
  wifi->onSend = [this](size_t n) {
    // Runs inside sendFile for a, before the task has been given a's transfer. Ending a here
    // starts b in a nested call, so b's transfer is returned first and a's last. Storing whatever
    // comes back last would replace b's transfer with that of a file already ended.
    if (n == 0) wifi->listener(0)->onComplete(0);
  };
  task->startTask();
  EXPECT_EQ(a->mStatus(), TpFileStatusDone);
  // Both sends happened within the one startTask call above.
  ASSERT_EQ(wifi->sends.size(), 2u);
  EXPECT_EQ(b->mStatus(), TpFileStatusTransferring);
  // The second transfer is the one kept: stopping b cancels it, not a's.
  task->stopFileTask(b);
  EXPECT_EQ(wifi->sends[1].transfer->cancels, 1);
  EXPECT_EQ(wifi->sends[0].transfer->cancels, 1);  // a's end cancelled its own only
}

// Workers add and look up files while the owner walks the list; every file lands exactly once.
TEST_F(TpTaskInfoTest, ListIsSharedSafelyBetweenThreads) {
  auto task = makeTask({});
  constexpr int kThreads = 4, kFiles = 500;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it. The rest is captured by reference, which
    // holds because the threads are joined before those variables go out of scope.
    workers.emplace_back([&, t] {
      for (int i = 0; i < kFiles; ++i) {
        const std::string path = "/r/" + std::to_string(t) + "-" + std::to_string(i);
        task->addFiles({file(path, kReceive, TpFileStatusWaiting)});
        // A file must be visible to lookups as soon as addFiles returns, whatever the other
        // threads are doing to the list.
        EXPECT_NE(task->fileWithPath(path), nullptr);
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    task->isTaskComplete();
    // Called directly instead of through the timer: the first round sets the flag, and the
    // following ones fail the waiting receives found at that moment.
    task->checkBomb();  // fails files as they come: a traversal that changes them
  }
  for (auto& w : workers) w.join();
  // 4 threads with 500 files each make 2000. Failing a file leaves it in the list, so the rounds
  // above do not lower the count; a lost or doubled insertion would change it.
  EXPECT_EQ(task->fileCount(), static_cast<size_t>(kThreads * kFiles));
  EXPECT_TRUE(task->isFileExistPath("/r/3-499"));
}

}  // namespace
}  // namespace tw
