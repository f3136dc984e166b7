// The outgoing side of the executor against a stub peer on 127.0.0.1, on a loop whose clock
// the test moves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "peer/action/ITpResponseActionListener.h"
#include "peer/action/StubPeer.h"
#include "peer/action/TpActionExecutor.h"
#include "peer/action/TpCommandAction.h"
#include "peer/model/HTTPTools.h"
#include "peer/store/TpFileManager.h"
#include "peer/task/TpFile.h"
#include "peer/task/TpTaskInfo.h"
#include "peer/task/TpTaskManager.h"
#include "peer/task/TpTransports.h"
#include "peer/transfer/TwoEngines.h"
#include "peer/xml/TpActionParser.h"
#include "rt/Clock.h"
#include "rt/NotificationCenter.h"
#include "rt/RunLoop.h"

namespace tw::test {
namespace {

// Keeps each report in order of arrival instead of checking it on the spot, so that a test can
// also see that there was exactly one.
class Reports : public ITpResponseActionListener {
 public:
  void onGetDeviceInfoAction(int32_t code, const std::shared_ptr<TpDevice>& device,
                             const std::any&) override {
    cards.emplace_back(code, device);
  }
  std::vector<std::pair<int32_t, std::shared_ptr<TpDevice>>> cards;
};

// Wires a real executor, task manager and file manager to a stub peer. The loop is bound to the
// test's own thread, so its work runs when a test pumps it through waitFor, runFor or advance, and
// timers follow the manual clock.
class TpActionExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep runs side by side apart. Whatever an earlier process with the
    // same id left behind is removed before use.
    dir_ = std::filesystem::temp_directory_path() /
           ("tw-actions-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    clock_ = std::make_shared<rt::ManualClock>();
    loop_ = rt::RunLoop::create(clock_);
    loop_->bindToCurrentThread();
    files_ = std::make_shared<TpFileManager>(dir_ / "Documents");
    transports_ = std::make_shared<TpTransports>();
    TpTaskManager::Config taskConfig;
    taskConfig.files = files_;
    taskConfig.center = &center_;
    // The tasks get the same transports, centre and loop as the executor below. With a second set,
    // the two would not work on the same transfers and notifications.
    taskConfig.taskContext = {transports_, &center_, loop_};
    tasks_ = std::make_shared<TpTaskManager>(taskConfig);
    own_ = TpPeer::init();
    own_->mPeerId = "0f0000000006";
    own_->mIp = "127.0.0.1";
    own_->mPort = "1";
    TpActionExecutor::Config config;
    config.tasks = tasks_;
    config.files = files_;
    // The callback holds a share of the card, so the executor can ask for it however long it
    // lives. Each call returns the same object, not a copy.
    config.myDevice = [own = own_] { return own; };
    config.mainLoop = loop_;
    config.transports = transports_;
    config.center = &center_;
    executor_ = TpActionExecutor::create(config);
    peer_ = std::make_shared<StubPeer>();
    peer_->start(peer_);
    reports_ = std::make_shared<Reports>();
  }
  // The peer goes first, so that it takes no more requests, then the executor. Work still queued
  // on the loop is run while the tasks and the centre exist, and the folder is removed last, since
  // that work may still touch it. The error code keeps a failed removal from throwing.
  void TearDown() override {
    peer_->stop();
    executor_.reset();
    loop_->runPending();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Each file holds "bytes of " and its name, so contents tell the files apart and sizes are
  // known: a.jpg has 9 + 5 = 14 bytes.
  std::vector<std::string> localFiles(std::initializer_list<const char*> names) {
    std::vector<std::string> paths;
    for (const char* name : names) {
      paths.push_back((dir_ / "out" / name).string());
      writeFile(paths.back(), std::string("bytes of ") + name);
    }
    return paths;
  }
  // The files of the task kept for the stub peer, or an empty list while there is no such task.
  // Tests can thus ask for it even when a send was refused.
  std::vector<std::shared_ptr<TpFile>> batch() {
    auto task = tasks_->getTaskInfoWithDevice(peer_->card().get());
    return task ? task->mFileList() : std::vector<std::shared_ptr<TpFile>>{};
  }
  // Moving the clock runs nothing by itself; the loop has to be pumped afterwards for the timers
  // now due to fire.
  void advance(double seconds) {
    clock_->advance(seconds);
    loop_->runPending();
  }

  std::filesystem::path dir_;
  // Held by plain pointer in the tasks and the executor. Members are destroyed in reverse order,
  // so it must stay declared before them to outlive them.
  rt::NotificationCenter center_;
  std::shared_ptr<rt::ManualClock> clock_;
  std::shared_ptr<rt::RunLoop> loop_;
  std::shared_ptr<TpFileManager> files_;
  std::shared_ptr<TpTransports> transports_;
  std::shared_ptr<TpTaskManager> tasks_;
  std::shared_ptr<TpPeer> own_;
  std::shared_ptr<TpActionExecutor> executor_;
  std::shared_ptr<StubPeer> peer_;
  std::shared_ptr<Reports> reports_;
};

TEST_F(TpActionExecutorTest, StartersRefuseMissingOrMismatchedArguments) {
  const auto two = localFiles({"a.jpg", "b.jpg"});
  auto device = peer_->card();
  // Two paths with one name: the lists are matched by position, so their lengths must agree.
  EXPECT_FALSE(executor_->sendFileWithLocalPath(two, {"a.jpg"}, device, {}, {}));
  EXPECT_FALSE(executor_->sendFileWithLocalPath({}, {}, device, {}, {}));
  EXPECT_FALSE(executor_->sendFileWithLocalPath(two, {"a.jpg", "b.jpg"}, nullptr, {}, {}));
  EXPECT_FALSE(executor_->shareFile({}, device, {}, {}));
  EXPECT_FALSE(executor_->shareFile({{"s.txt", "http://127.0.0.1:1/s", 1}}, nullptr, {}, {}));
  EXPECT_FALSE(executor_->getDeviceInfoForDevice(nullptr, {}, {}));
  // A request sent by mistake would arrive a little later, so the loop gets a moment before the
  // count is trusted to be zero.
  loop_->runFor(0.05);
  EXPECT_EQ(peer_->requestCount(), 0u);
  EXPECT_EQ(executor_->actionCount(), 0u);
  EXPECT_TRUE(batch().empty());
  // A token that names nothing running changes nothing.
  executor_->cancelWithToken(TpToken::initWithPeerId("nobody"));
}

TEST_F(TpActionExecutorTest, AnnouncementCarriesTheOwnCardAndEveryNameAndSize) {
  peer_->status = 400;
  ASSERT_TRUE(executor_->sendFileWithLocalPath(localFiles({"a.jpg", "b.txt"}), {"a.jpg", "b.txt"},
                                               peer_->card(), {}, {}));
  // The action count falls to zero once the answer has been dealt with. Before that, the peer's
  // lists and the file states may not be complete.
  ASSERT_TRUE(waitFor(*loop_, [&] { return executor_->actionCount() == 0; }));
  ASSERT_EQ(peer_->paths, std::vector<std::string>{"/qv_server_info?cmd"});
  EXPECT_NE(peer_->bodies[0].find("send_file_req"), std::string::npos);
  EXPECT_NE(peer_->bodies[0].find("a.jpg"), std::string::npos);
  EXPECT_NE(peer_->bodies[0].find("b.txt"), std::string::npos);
  // Refused: every file fails as rejected and nothing is uploaded.
  for (const auto& f : batch()) {
    EXPECT_EQ(f->mStatus(), TpFileStatusFailed);
    EXPECT_EQ(f->mErrorCode(), TpFileErrorRejected);
  }
  // An upload would show as a second request, so it is given time to arrive.
  loop_->runFor(0.05);
  EXPECT_EQ(peer_->requestCount(), 1u);
}

// Only regular files the sender can read are announced: a name the peer is asked about and
// never gets would be waited for in vain. The others are named back to the caller.
TEST_F(TpActionExecutorTest, OnlyRegularReadableFilesAreAnnounced) {
  peer_->status = 400;
  const auto real = localFiles({"a.jpg", "b.txt"});
  const std::string folder = (dir_ / "out" / "folder.jpg").string();
  const std::string pipe = (dir_ / "out" / "pipe.mp3").string();
  const std::string missing = (dir_ / "out" / "gone.jpg").string();
  const std::string dangling = (dir_ / "out" / "dangling.jpg").string();
  const std::string linked = (dir_ / "out" / "linked.txt").string();
  std::filesystem::create_directories(folder);
  // A plain open of a pipe for reading blocks until a writer comes, and none ever does here. The
  // file type has to be known before any such open.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The link itself exists but its target does not, so a check that does not follow links would
  // let it through.
  std::filesystem::create_symlink(missing, dangling);
  std::filesystem::create_symlink(real[1], linked);
  // Sizes apart, so that a size taken for the wrong file shows.
  writeFile(real[1], std::string(1000, 'b'));
  const struct {
    std::string path, name;
    bool sent;
  } cases[] = {{real[0], "a.jpg", true},          {folder, "folder.jpg", false},
               {pipe, "pipe.mp3", false},         {missing, "gone.jpg", false},
               {dangling, "dangling.jpg", false}, {linked, "linked.txt", true},
               {"", "empty.jpg", false}};
  std::vector<std::string> paths, names, wantRefused;
  for (const auto& c : cases) {
    paths.push_back(c.path);
    names.push_back(c.name);
    // Refused files are expected by path, not by name, in the order given. The empty path is among
    // them.
    if (!c.sent) wantRefused.push_back(c.path);
  }
  std::vector<std::string> refused;
  ASSERT_TRUE(executor_->sendFileWithLocalPath(paths, names, peer_->card(), {}, {}, &refused));
  EXPECT_EQ(refused, wantRefused);
  // Two of the seven cases may be sent. The list is read before the loop runs, so the batch has to
  // exist as soon as the call returns.
  ASSERT_EQ(batch().size(), 2u);
  EXPECT_EQ(batch()[0]->mCloudPath(), "a.jpg");
  EXPECT_EQ(batch()[1]->mCloudPath(), "linked.txt");
  // Each sent file with its own size (a link's is its target's), in the task and the request.
  EXPECT_EQ(batch()[0]->mSize(), 14u);
  EXPECT_EQ(batch()[1]->mSize(), 1000u);
  ASSERT_TRUE(waitFor(*loop_, [&] { return executor_->actionCount() == 0; }));
  ASSERT_EQ(peer_->bodies.size(), 1u);
  for (const auto& c : cases) {
    // Checks both directions: the sent names must be in the request, and the refused ones must not
    // appear in it anywhere.
    EXPECT_EQ(peer_->bodies[0].find(c.name) != std::string::npos, c.sent) << c.name;
  }
  // The total covers the announced files alone: 14 + 1000.
  EXPECT_NE(peer_->bodies[0].find("total_size=\"1014\""), std::string::npos);
  EXPECT_NE(peer_->bodies[0].find("name=\"a.jpg\" size=\"14\""), std::string::npos);
  EXPECT_NE(peer_->bodies[0].find("name=\"linked.txt\" size=\"1000\""), std::string::npos);

  // Nothing that can be sent: nothing is announced at all.
  refused.clear();
  EXPECT_FALSE(executor_->sendFileWithLocalPath({missing, folder}, {"gone.jpg", "folder.jpg"},
                                                peer_->card(), {}, {}, &refused));
  EXPECT_EQ(refused, (std::vector<std::string>{missing, folder}));
  loop_->runFor(0.05);
  EXPECT_EQ(peer_->requestCount(), 1u);
  // The failed call leaves the earlier batch as it was, neither adding files nor clearing it.
  EXPECT_EQ(batch().size(), 2u);
}

// A batch large enough to have its files checked on several threads keeps its order: the
// names, the sizes and the refused paths each in the order given.
TEST_F(TpActionExecutorTest, ALargeBatchKeepsItsOrderAndItsRefusedFiles) {
  peer_->status = 400;
  std::vector<std::string> paths, names, wantRefused, wantNames;
  for (int i = 0; i < 600; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    const std::string path = (dir_ / "out" / name).string();
    // Leaves out f3, f13 and so on up to f593: 60 of the 600 files, spread over the whole list so
    // that refusals fall between files that are sent.
    if (i % 10 == 3) {
      wantRefused.push_back(path);  // never made
    } else {
      // File number i has i bytes, so a size handed to the wrong file shows. f0.txt is empty and
      // still has to be sent.
      writeFile(path, std::string(static_cast<size_t>(i), 'x'));
      wantNames.push_back(name);
    }
    paths.push_back(path);
    names.push_back(name);
  }
  std::vector<std::string> refused;
  ASSERT_TRUE(executor_->sendFileWithLocalPath(paths, names, peer_->card(), {}, {}, &refused));
  EXPECT_EQ(refused, wantRefused);
  // Names, sizes and refusals are settled when the call returns, so the peer's answer is not
  // awaited.
  const auto files = batch();
  ASSERT_EQ(files.size(), wantNames.size());
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i]->mCloudPath(), wantNames[i]);
    // Reads the size back from the name: without its first letter, f42.txt becomes 42.txt, and
    // stoul stops at the dot with 42.
    EXPECT_EQ(files[i]->mSize(), std::stoul(wantNames[i].substr(1)));
  }
}

// The HTTP status reaches the listener unchanged as the code, with a null device.
TEST_F(TpActionExecutorTest, RefusedDeviceInformationIsReportedOnceWithoutDevice) {
  peer_->status = 404;
  ASSERT_TRUE(executor_->getDeviceInfoForDevice(peer_->card(), {}, reports_));
  ASSERT_TRUE(waitFor(*loop_, [&] { return executor_->actionCount() == 0; }));
  ASSERT_EQ(reports_->cards.size(), 1u);
  EXPECT_EQ(reports_->cards[0].first, 404);
  EXPECT_EQ(reports_->cards[0].second, nullptr);
  EXPECT_NE(peer_->bodies.at(0).find("server_info_req"), std::string::npos);
}

TEST_F(TpActionExecutorTest, UnansweredDeviceInformationIsReportedAsAFailure) {
  auto nobody = TpPeer::init();
  nobody->mPeerId = "0e0000000009";
  nobody->mIp = "127.0.0.1";
  nobody->mPort = "1";  // nothing listens there
  nobody->setDeviceType(TpDevice::TpDeviceTypeWifi);
  ASSERT_TRUE(executor_->getDeviceInfoForDevice(nobody, std::string("0e0000000009"), reports_));
  ASSERT_TRUE(waitFor(*loop_, [&] { return executor_->actionCount() == 0; }));
  ASSERT_EQ(reports_->cards.size(), 1u);
  // Any code but 0 will do, because 0 is what an answered request reports. The listener must be
  // called even though no HTTP status ever came.
  EXPECT_NE(reports_->cards[0].first, 0);
  EXPECT_EQ(reports_->cards[0].second, nullptr);
}

TEST_F(TpActionExecutorTest, AnswerCardIsReadOnlyUpToTheCommandLimit) {
  const std::string card = TpActionParser::xmlStringFromDevice(*peer_->card(), false);
  // The 9 is the length of the tag, so the blanks go in directly behind it and ahead of what the
  // request element holds.
  const size_t afterRequest = card.find("<Request>") + 9;
  struct Case {
    size_t padding;  // blanks between the tags, which the reader skips
    // Blanks as long as the whole limit push the rest of the card past it: the part that is read
    // ends among the blanks, before any device. The padding follows the constant, so the case
    // holds if the limit changes.
    bool read;
  } cases[] = {{0, true}, {TpCommandAction::kMaxReplyBytes, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.padding);
    std::string reply = card;
    reply.insert(afterRequest, std::string(c.padding, ' '));
    peer_->reply = reply;
    // Both cases share one listener, so the first report must go before the count is checked
    // again.
    reports_->cards.clear();
    ASSERT_TRUE(executor_->getDeviceInfoForDevice(peer_->card(), {}, reports_));
    ASSERT_TRUE(waitFor(*loop_, [&] { return executor_->actionCount() == 0; }));
    ASSERT_EQ(reports_->cards.size(), 1u);
    // The code is 0 in both cases, as the peer did answer. A card that could not be read shows in
    // the null device alone, so a listener has to check both values.
    EXPECT_EQ(reports_->cards[0].first, 0);
    if (c.read) {
      ASSERT_NE(reports_->cards[0].second, nullptr);
      EXPECT_EQ(reports_->cards[0].second->getPeerId(), "0e0000000005");
    } else {
      EXPECT_EQ(reports_->cards[0].second, nullptr);
    }
  }
}

TEST_F(TpActionExecutorTest, CancelledAnnouncementStillTimesOutAfterTwentySeconds) {
  peer_->hold = true;
  auto token = executor_->sendFileWithLocalPath(localFiles({"a.jpg", "b.jpg"}), {"a.jpg", "b.jpg"},
                                                peer_->card(), {}, {});
  ASSERT_TRUE(token);
  // The request must have reached the peer before the cancel, so that an announcement under way is
  // cancelled and not one still waiting to go out.
  ASSERT_TRUE(waitFor(*loop_, [&] { return peer_->requestCount() == 1; }));
  executor_->cancelWithToken(*token);
  // Cancelling drops the action at once but leaves the files awaiting a reply. What fails them
  // later is the timeout, which must not depend on the action still being there.
  EXPECT_EQ(executor_->actionCount(), 0u);
  advance(19.5);
  for (const auto& f : batch()) EXPECT_EQ(f->mStatus(), TpFileStatusAwaitingReply);
  // The steps add up: 19.5 seconds is short of the limit of twenty, and 19.5 + 0.6 = 20.1 is just
  // past it.
  advance(0.6);
  for (const auto& f : batch()) {
    EXPECT_EQ(f->mStatus(), TpFileStatusFailed);
    EXPECT_EQ(f->mErrorCode(), TpFileErrorTimeout);
  }
}

TEST_F(TpActionExecutorTest, TimeoutFailsEveryFileStillWaitingEvenAfterAStoppedOne) {
  peer_->hold = true;
  ASSERT_TRUE(executor_->sendFileWithLocalPath(localFiles({"a.jpg", "b.jpg", "c.jpg"}),
                                               {"a.jpg", "b.jpg", "c.jpg"}, peer_->card(), {}, {}));
  auto files = batch();
  // The first file is stopped on purpose. A timeout that gave up at the first file no longer
  // waiting would miss the two behind it, and one that failed all files alike would overwrite the
  // stopped error.
  tasks_->getTaskInfoWithDevice(peer_->card().get())->stopFileTask(files[0]);
  advance(20.1);
  EXPECT_EQ(files[0]->mErrorCode(), TpFileErrorStopped);
  EXPECT_EQ(files[1]->mErrorCode(), TpFileErrorTimeout);
  EXPECT_EQ(files[2]->mErrorCode(), TpFileErrorTimeout);
}

TEST_F(TpActionExecutorTest, AcceptanceSendsWhatTheUserDidNotStop) {
  // Holding the answer back keeps the question open long enough to stop a file between the
  // announcement and the acceptance.
  peer_->hold = true;
  ASSERT_TRUE(executor_->sendFileWithLocalPath(localFiles({"a.jpg", "b.jpg"}), {"a.jpg", "b.jpg"},
                                               peer_->card(), {}, {}));
  ASSERT_TRUE(waitFor(*loop_, [&] { return peer_->requestCount() == 1; }));
  auto files = batch();
  tasks_->getTaskInfoWithDevice(peer_->card().get())->stopFileTask(files[0]);
  peer_->release();
  // Waits for the file and not for the action count, since the upload starts only after the
  // acceptance and its end is what counts here.
  ASSERT_TRUE(waitFor(*loop_, [&] { return files[1]->mStatus() == TpFileStatusDone; }));
  EXPECT_EQ(files[0]->mStatus(), TpFileStatusFailed);
  EXPECT_EQ(files[0]->mErrorCode(), TpFileErrorStopped);
  // Exactly two requests in this order, the announcement and one upload. The stopped a.jpg was
  // announced but is never sent.
  EXPECT_EQ(peer_->paths, (std::vector<std::string>{"/qv_server_info?cmd", "/b.jpg"}));
  EXPECT_EQ(peer_->bodies[1], "bytes of b.jpg");
}

TEST_F(TpActionExecutorTest, PeerThatCannotBeReachedFailsTheBatchAsStopped) {
  // The card is taken while the stub still runs, so the send has an address to try; nothing
  // answers there once the stub has stopped.
  auto device = peer_->card();
  peer_->stop();
  ASSERT_TRUE(executor_->sendFileWithLocalPath(localFiles({"a.jpg"}), {"a.jpg"}, device, {}, {}));
  ASSERT_TRUE(waitFor(*loop_, [&] { return executor_->actionCount() == 0; }));
  auto files = batch();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]->mStatus(), TpFileStatusFailed);
  // A failed connection gives the same error as a stop by the user, unlike a refusal (rejected) or
  // silence (timeout). Code that reads the error cannot tell the first two apart.
  EXPECT_EQ(files[0]->mErrorCode(), TpFileErrorStopped);
}

TEST_F(TpActionExecutorTest, OwnAvatarIsCachedOnlyWhenItHoldsAPicture) {
  const std::string path = *files_->getAvatarPath(*own_->mPeerId);
  writeFile(path, std::string(64, 'x'));
  // A file of 64 bytes does not count as a picture, and one of 65 does. The empty result is not
  // kept either, or the next call would not find the larger file.
  EXPECT_FALSE(executor_->myIconDataWithBase64());
  writeFile(path, std::string(65, 'y'));
  EXPECT_EQ(executor_->myIconDataWithBase64(),
            HTTPTools::base64StringFromData(std::string_view(std::string(65, 'y'))));
  // The file changes on disk, but the cached 65 bytes are still returned. New contents show only
  // after refreshMyIcon, so code that replaces the avatar has to call it.
  writeFile(path, std::string(70, 'z'));
  EXPECT_EQ(executor_->myIconDataWithBase64(),
            HTTPTools::base64StringFromData(std::string_view(std::string(65, 'y'))));
  executor_->refreshMyIcon();
  EXPECT_EQ(executor_->myIconDataWithBase64(),
            HTTPTools::base64StringFromData(std::string_view(std::string(70, 'z'))));
}

}  // namespace
}  // namespace tw::test
