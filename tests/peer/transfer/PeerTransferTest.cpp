// Batches between two engines over 127.0.0.1: announced, answered, sent file by file and
// received into the category folders.
#include <gtest/gtest.h>

#include "peer/action/ITpResponseActionListener.h"
#include "peer/action/TpCommandAction.h"
#include "peer/action/TpHTTPExecutor.h"
#include "peer/http/HttpRequest.h"
#include "peer/http/HttpResponse.h"
#include "peer/transfer/TwoEngines.h"

namespace tw::test {
namespace {

// Drives two engines, a_ and b_, on one run loop, with a_ starting each exchange and b_ answering
// it. A test lets A announce a batch; B's policy then accepts it, refuses it or keeps the prompt
// in its open list for the test to answer later. runUntil turns the loop until the files reach the
// wanted state, since the send call returns before B has answered. filesOf gives the files one
// engine holds for the other, so both ends are compared, along with the bytes in B's category
// folders.
class PeerTransferTest : public TwoEngines {
 protected:
  // Sends `good` under each of `names` from A to B: only the one named "good.txt" arrives; the
  // others were not accepted, so their uploads were stopped as unknown.
  void sendAndExpectOnlyGoodTxt(const std::string& good, const std::vector<std::string>& names) {
    // Every name points at the same local file, so the name alone decides what is accepted.
    std::vector<std::string> paths(names.size(), good);
    // An ASSERT here leaves only this helper, not the test. A caller with checks after it has to
    // wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(a_->executor->sendFileWithLocalPath(paths, names, b_->card(), {}, {}));
    // Refused files must end on A too: seven names give seven finished files here, but a single
    // entry on B below.
    ASSERT_TRUE(runUntil([&] { return allFinished(a_->filesOf(*b_), names.size()); }));
    auto received = b_->filesOf(*a_);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0]->mCloudPath(), "good.txt");
    // The wait above watches A's files only, so B's copy needs a wait of its own.
    ASSERT_TRUE(runUntil([&] { return received[0]->mStatus() == TpFileStatusDone; }));
    for (const auto& f : a_->filesOf(*b_)) {
      if (f->mCloudPath() == "good.txt") continue;
      EXPECT_EQ(f->mStatus(), TpFileStatusFailed) << f->mCloudPath();
    }
  }
};

TEST_F(PeerTransferTest, AcceptedBatchArrivesFileByFileInItsCategoryFolders) {
  // The sizes cover a large body, a small one and, with empty.mp3, none at all.
  const std::string photo = pattern(300000, 'p');
  const std::string note = pattern(1000, 'n');
  const std::vector<std::string> paths = {localFile("a.jpg", photo), localFile("b.txt", note),
                                          localFile("empty.mp3", "")};
  // The server's count keeps running, so the test takes it before the send and later compares the
  // difference.
  const uint64_t connectionsBefore = b_->server->acceptAttempts();
  auto token = a_->executor->sendFileWithLocalPath(paths, {"a.jpg", "b.txt", "empty.mp3"},
                                                   b_->card(), {}, {});
  ASSERT_TRUE(token);
  // The batch counts as one action however many files it has, and the count falls back to 0 once
  // the batch is over.
  EXPECT_EQ(a_->executor->actionCount(), 1u);
  // Announced and waiting on the answer.
  auto sent = a_->filesOf(*b_);
  // Stops the test before sent[0] is read from an empty list.
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& f : sent) {
    EXPECT_EQ(f->mStatus(), TpFileStatusAwaitingReply);
    EXPECT_EQ(f->mTaskType(), TpTaskTypeSend);
    EXPECT_EQ(f->mGroupID(), sent[0]->mGroupID());
  }

  size_t mostAtOnce = 0;
  // The condition also takes a sample each time it is evaluated: a comparison adds 0 or 1 to the
  // number of moving files, and the largest sum is kept.
  ASSERT_TRUE(runUntil([&] {
    size_t moving = 0;
    for (const auto& f : a_->filesOf(*b_)) moving += f->mStatus() == TpFileStatusTransferring;
    mostAtOnce = std::max(mostAtOnce, moving);
    return allFinished(a_->filesOf(*b_), 3) && allFinished(b_->filesOf(*a_), 3);
  }));
  // Only an upper bound can be checked, because a file may start and finish between two samples.
  EXPECT_LE(mostAtOnce, 1u);
  EXPECT_TRUE(allIn(a_->filesOf(*b_), TpFileStatusDone, 3));
  // The announcement, then one connection that carries the three files in turn.
  EXPECT_EQ(b_->server->acceptAttempts() - connectionsBefore, 2u);
  EXPECT_EQ(a_->executor->actionCount(), 0u);

  ASSERT_EQ(b_->policy->asked.size(), 1u);
  // There was one prompt for the whole batch, and it lists the names in the order they were
  // announced.
  EXPECT_EQ(b_->policy->asked[0], (std::vector<std::string>{"a.jpg", "b.txt", "empty.mp3"}));
  auto received = b_->filesOf(*a_);
  ASSERT_EQ(received.size(), 3u);
  // A null content pointer stands for the empty file; the loop turns it into an empty string.
  const std::vector<std::pair<std::string, const std::string*>> expected = {
      {b_->folder("image") + "a.jpg", &photo},
      {b_->folder("txt") + "b.txt", &note},
      {b_->folder("music") + "empty.mp3", nullptr}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(received[i]->mStatus(), TpFileStatusDone);
    EXPECT_EQ(received[i]->mTaskType(), TpTaskTypeReceive);
    EXPECT_EQ(received[i]->mFullLocalPath(), expected[i].first);
    const std::string want = expected[i].second ? *expected[i].second : std::string();
    EXPECT_EQ(received[i]->mSize(), want.size());
    // Progress counts bytes, so it ends equal to the size; for empty.mp3 both are 0.
    EXPECT_EQ(received[i]->mProgress(), want.size());
    EXPECT_EQ(readFile(expected[i].first), want);
  }
  // Nothing is left beside them: the temporary names are gone.
  size_t entries = 0;
  // Walks all levels below Home and counts regular files only, so the category folders themselves
  // don't add to the sum.
  for (const auto& e :
       std::filesystem::recursive_directory_iterator(b_->files->spiderPath() + "Home")) {
    entries += e.is_regular_file();
  }
  EXPECT_EQ(entries, 3u);
}

TEST_F(PeerTransferTest, NamesWithBlanksEscapesAndChineseArriveUnderTheirOwnName) {
  // These names hold characters with a meaning of their own in a URL, such as %, #, ?, & and +, so
  // one wrong round of escaping would change or cut them.
  const std::vector<std::string> names = {"a b.jpg",     "50%#1.txt",  "张三.mp3",
                                          "x+y&z=1.jpg", "why?#1.txt", "q?50%.txt"};
  std::vector<std::string> paths;
  // The local files are called n0, n1 and so on, so the name on B can only come from the announced
  // list. Each file contains its own name, which would expose swapped bodies.
  for (size_t i = 0; i < names.size(); ++i)
    paths.push_back(localFile("n" + std::to_string(i), names[i]));
  ASSERT_TRUE(a_->executor->sendFileWithLocalPath(paths, names, b_->card(), {}, {}));
  ASSERT_TRUE(runUntil([&] { return allFinished(b_->filesOf(*a_), names.size()); }));
  auto received = b_->filesOf(*a_);
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(received[i]->mStatus(), TpFileStatusDone);
    // getNameFromFullPath keeps the leading slash, so the expected value is "/a b.jpg" and not "a
    // b.jpg".
    EXPECT_EQ(TpFile::getNameFromFullPath(received[i]->mFullLocalPath()), "/" + names[i]);
    EXPECT_EQ(readFile(received[i]->mFullLocalPath()), names[i]);
  }
}

TEST_F(PeerTransferTest, RefusedBatchFailsAsRejectedAndSendsNothing) {
  b_->policy->policy = PolicyListener::kRefuse;
  ASSERT_TRUE(a_->executor->sendFileWithLocalPath(
      {localFile("a.jpg", "x"), localFile("b.jpg", "y")}, {"a.jpg", "b.jpg"}, b_->card(), {}, {}));
  ASSERT_TRUE(runUntil([&] { return allFinished(a_->filesOf(*b_), 2); }));
  for (const auto& f : a_->filesOf(*b_)) {
    EXPECT_EQ(f->mStatus(), TpFileStatusFailed);
    // The error code tells a refusal apart from an unanswered batch, which ends with
    // TpFileErrorTimeout.
    EXPECT_EQ(f->mErrorCode(), TpFileErrorRejected);
  }
  EXPECT_TRUE(b_->filesOf(*a_).empty());
}

TEST_F(PeerTransferTest, UnansweredBatchTimesOutAndALateAcceptStillSendsIt) {
  b_->policy->policy = PolicyListener::kNever;
  ASSERT_TRUE(a_->executor->sendFileWithLocalPath({localFile("a.jpg", pattern(5000))}, {"a.jpg"},
                                                  b_->card(), {}, {}));
  // The request has to reach B before the clock moves, and open[0] is needed for the late answer.
  ASSERT_TRUE(runUntil([&] { return b_->policy->open.size() == 1; }));
  // The two steps enclose the time limit: at 19.9 seconds the file still waits, at 20.1 it has
  // failed. runPending follows each step so that timers now due get to run.
  clock_->advance(19.9);
  loop_->runPending();
  EXPECT_EQ(a_->filesOf(*b_)[0]->mStatus(), TpFileStatusAwaitingReply);
  clock_->advance(0.2);
  loop_->runPending();
  // The pointer is kept because the same object is watched below as it goes from failed to done; a
  // timeout is not a final state.
  auto file = a_->filesOf(*b_)[0];
  EXPECT_EQ(file->mStatus(), TpFileStatusFailed);
  EXPECT_EQ(file->mErrorCode(), TpFileErrorTimeout);

  // The receiver said yes after all: the batch goes out.
  b_->policy->open[0]->responseToConnectionWithChoise(true);
  ASSERT_TRUE(runUntil([&] { return file->mStatus() == TpFileStatusDone; }));
  ASSERT_TRUE(runUntil([&] { return allIn(b_->filesOf(*a_), TpFileStatusDone, 1); }));
  EXPECT_EQ(readFile(b_->folder("image") + "a.jpg"), pattern(5000));
}

TEST_F(PeerTransferTest, FileThatChangedSizeSinceItsAnnouncementFailsAndNothingCutArrives) {
  struct Case {
    const char* label;
    // Bytes in the file when it is announced, and bytes in it when the batch is accepted.
    size_t announced, sent;
  } cases[] = {
      {"grew", 3000, 3001},
      {"shrank", 3000, 2999},
      {"grew past a large read", 400000, 400001},
      {"grew from nothing", 0, 1},
  };
  // Holding the answer back leaves a gap between announcement and sending in which the file can be
  // rewritten.
  b_->policy->policy = PolicyListener::kNever;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    // Both engines keep the files of earlier cases, so each case needs its own name and the counts
    // grow: with i = 2 there are three prompts and three files, and the current one is at index 2.
    const std::string name = "c" + std::to_string(i) + ".txt";
    const std::string path = localFile(name, pattern(c.announced));
    ASSERT_TRUE(a_->executor->sendFileWithLocalPath({path}, {name}, b_->card(), {}, {}));
    ASSERT_TRUE(runUntil([&] { return b_->policy->open.size() == i + 1; }));
    // The rewrite must come before the accept below, which is what lets the sending begin.
    writeFile(path, pattern(c.sent));
    b_->policy->open[i]->responseToConnectionWithChoise(true);
    ASSERT_TRUE(runUntil([&] { return allFinished(a_->filesOf(*b_), i + 1); }));
    auto sent = a_->filesOf(*b_)[i];
    EXPECT_EQ(sent->mStatus(), TpFileStatusFailed);
    EXPECT_EQ(sent->mErrorCode(), TpFileErrorStopped);
    // Nothing cut arrived: the receiver's file is not done and nothing lies under its name.
    auto received = b_->filesOf(*a_).at(i);
    // Gives B time to handle whatever was sent; otherwise the checks could pass merely because B
    // had not run yet.
    loop_->runFor(0.1);
    EXPECT_NE(received->mStatus(), TpFileStatusDone);
    // Stays 0 even in the 400000 byte case, so no part of a body is counted as received.
    EXPECT_EQ(received->mProgress(), 0u);
    EXPECT_FALSE(std::filesystem::exists(received->mFullLocalPath()));
  }
}

TEST_F(PeerTransferTest, WaitingRequestIsRefusedWhenTheReceiverShutsDown) {
  b_->policy->policy = PolicyListener::kNever;
  ASSERT_TRUE(a_->executor->sendFileWithLocalPath({localFile("a.jpg", "x")}, {"a.jpg"}, b_->card(),
                                                  {}, {}));
  ASSERT_TRUE(runUntil([&] { return b_->executor->waitingRequestCount() == 1; }));
  // Releasing answers the waiting request with a refusal, so A sees a rejection at once and needs
  // no timeout.
  b_->executor->releaseWaitingRequests();
  ASSERT_TRUE(runUntil([&] { return allFinished(a_->filesOf(*b_), 1); }));
  EXPECT_EQ(a_->filesOf(*b_)[0]->mErrorCode(), TpFileErrorRejected);
  // A late answer from the forgotten prompt writes nothing and makes no file.
  b_->policy->open[0]->responseToConnectionWithChoise(true);
  EXPECT_TRUE(b_->filesOf(*a_).empty());
}

TEST_F(PeerTransferTest, HostileNamesAreRefusedAndTheRestOfTheBatchArrives) {
  // Sent by hand, so the names reach the receiver exactly as written.
  const std::string good = localFile("good.txt", "fine");
  // Parent steps, bare dots, an empty name and an empty path part. The plain name comes last,
  // which shows that the refusals before it do not end the batch.
  const std::vector<std::string> names = {"../escape.txt", "a/../../b.jpg", "..", ".", "",
                                          "x//y.jpg",      "good.txt"};
  ASSERT_NO_FATAL_FAILURE(sendAndExpectOnlyGoodTxt(good, names));
  // These are two places above the category folder where a climbing name could have landed.
  EXPECT_FALSE(std::filesystem::exists(b_->files->spiderPath() + "Home/escape.txt"));
  EXPECT_FALSE(std::filesystem::exists(b_->files->spiderPath() + "escape.txt"));
  // The names "." and ".." point at folders, so the category folder must still be there as one.
  EXPECT_TRUE(std::filesystem::is_directory(b_->folder("txt")));
}

TEST_F(PeerTransferTest, NamesTheServerWouldRefuseAreRefusedWithTheBatchAndNothingWaits) {
  const std::string good = localFile("good.txt", "fine");
  // Control characters, a backslash and parts that merely begin with two dots: "..dots.txt" climbs
  // nowhere, yet it is refused as well. The helper's first wait would fail if one of these files
  // were left waiting on A.
  const std::vector<std::string> names = {"line\nbreak.txt", "tab\tbed.txt", "back\\slash.txt",
                                          "..dots.txt",      "sub/..x.txt",  "good.txt"};
  sendAndExpectOnlyGoodTxt(good, names);
}

TEST_F(PeerTransferTest, BatchOfOnlyHostileNamesIsRefused) {
  const std::string file = localFile("x.txt", "x");
  // With no acceptable name left the request is refused as a whole, and A gets the same error as
  // when the user says no.
  ASSERT_TRUE(
      a_->executor->sendFileWithLocalPath({file, file}, {"../x.txt", ".."}, b_->card(), {}, {}));
  ASSERT_TRUE(runUntil([&] { return allFinished(a_->filesOf(*b_), 2); }));
  for (const auto& f : a_->filesOf(*b_)) EXPECT_EQ(f->mErrorCode(), TpFileErrorRejected);
}

// A request that announces no file at all is refused before anyone is asked about it.
TEST_F(PeerTransferTest, AnEmptyBatchIsRefusedWithoutAsking) {
  struct Answer : ITpCommunicationListener {
    void onResponse(int32_t s, const rt::HttpConnection::Headers&) override { status = s; }
    // Maps success to 1 and failure to -1, so that 0 can mean "not over yet" in the wait below.
    void onComplete(int32_t code) override { ended = code == 0 ? 1 : -1; }
    int32_t status = 0;
    int ended = 0;
  };
  for (bool share : {false, true}) {
    SCOPED_TRACE(share ? "share list" : "file list");
    auto answer = std::make_shared<Answer>();
    auto command = std::make_shared<TpHTTPExecutor>(a_->card());
    // The request is built and sent directly, because the listener then sees the HTTP status
    // itself.
    const std::string xml = share ? TpActionParser::xmlShareFileFromList({})
                                  : *TpActionParser::xmlSendFileFromFilePaths({}, {});
    ASSERT_TRUE(
        command->sendCommitWithData(xml, TpCommandAction::kCommandPath, b_->card(), {}, answer));
    ASSERT_TRUE(runUntil([&] { return answer->ended != 0; }));
    // The exchange itself succeeds; the refusal is the status 400 and not a broken connection.
    EXPECT_EQ(answer->ended, 1);
    EXPECT_EQ(answer->status, 400);
  }
  EXPECT_TRUE(b_->policy->asked.empty());
  EXPECT_TRUE(b_->filesOf(*a_).empty());
}

TEST_F(PeerTransferTest, SameNameNeverReplacesWhatWasReceivedBefore) {
  // Takes the plain name before anything is sent, so even the first arrival has to be numbered.
  writeFile(b_->folder("image") + "a.jpg", "kept");
  ASSERT_TRUE(a_->executor->sendFileWithLocalPath({localFile("a.jpg", "first")}, {"a.jpg"},
                                                  b_->card(), {}, {}));
  ASSERT_TRUE(runUntil([&] { return allIn(b_->filesOf(*a_), TpFileStatusDone, 1); }));
  // The same name twice in one batch: numbers must differ within the batch as well as from files
  // on disk. With a.jpg and a(1).jpg taken, these become a(2).jpg and a(3).jpg.
  ASSERT_TRUE(a_->executor->sendFileWithLocalPath(
      {localFile("a2.jpg", "second"), localFile("a3.jpg", "third")}, {"a.jpg", "a.jpg"}, b_->card(),
      {}, {}));
  ASSERT_TRUE(runUntil([&] { return allIn(b_->filesOf(*a_), TpFileStatusDone, 3); }));
  auto received = b_->filesOf(*a_);
  EXPECT_EQ(received[0]->mFullLocalPath(), b_->folder("image") + "a(1).jpg");
  EXPECT_EQ(received[1]->mFullLocalPath(), b_->folder("image") + "a(2).jpg");
  EXPECT_EQ(received[2]->mFullLocalPath(), b_->folder("image") + "a(3).jpg");
  EXPECT_EQ(readFile(b_->folder("image") + "a.jpg"), "kept");
  EXPECT_EQ(readFile(b_->folder("image") + "a(1).jpg"), "first");
  EXPECT_EQ(readFile(b_->folder("image") + "a(2).jpg"), "second");
  EXPECT_EQ(readFile(b_->folder("image") + "a(3).jpg"), "third");
  // The number goes into the local path only; mCloudPath keeps the announced name.
  for (const auto& f : received) EXPECT_EQ(f->mCloudPath(), "a.jpg");
}

TEST_F(PeerTransferTest, EachWaitingRequestIsReleasedByItsOwnAnswerOnly) {
  // A third engine on the same loop, so that two requests from different peers can wait at B
  // together.
  Engine c(root_, "0c0000000003", loop_, downloader_);
  c.list(b_->card());
  b_->list(c.card());
  b_->policy->policy = PolicyListener::kNever;
  ASSERT_TRUE(a_->executor->sendFileWithLocalPath({localFile("a.jpg", "from a")}, {"a.jpg"},
                                                  b_->card(), {}, {}));
  ASSERT_TRUE(c.executor->sendFileWithLocalPath({localFile("c.jpg", "from c")}, {"c.jpg"},
                                                b_->card(), {}, {}));
  ASSERT_TRUE(runUntil([&] { return b_->policy->open.size() == 2; }));
  EXPECT_EQ(b_->executor->waitingRequestCount(), 2u);
  // Answering A leaves C waiting on its own prompt.
  const bool cFirst = b_->policy->asked[0][0] == "c.jpg";
  b_->policy->open[cFirst ? 1 : 0]->responseToConnectionWithChoise(true);
  ASSERT_TRUE(runUntil([&] { return allIn(a_->filesOf(*b_), TpFileStatusDone, 1); }));
  EXPECT_EQ(b_->executor->waitingRequestCount(), 1u);
  // C's file must still be waiting, neither sent nor failed, after A's batch has gone through.
  EXPECT_EQ(c.filesOf(*b_)[0]->mStatus(), TpFileStatusAwaitingReply);
  b_->policy->open[cFirst ? 0 : 1]->responseToConnectionWithChoise(false);
  ASSERT_TRUE(runUntil([&] { return allFinished(c.filesOf(*b_), 1); }));
  EXPECT_EQ(c.filesOf(*b_)[0]->mErrorCode(), TpFileErrorRejected);
  EXPECT_EQ(b_->executor->waitingRequestCount(), 0u);
  EXPECT_EQ(readFile(b_->folder("image") + "a.jpg"), "from a");
}

class CardObserver : public ITpResponseActionListener {
 public:
  void onGetDeviceInfoAction(int32_t code, const std::shared_ptr<TpDevice>& device,
                             const std::any&) override {
    // Every call is kept, so a test can also check that exactly one report came.
    reports.emplace_back(code, device);
  }
  std::vector<std::pair<int32_t, std::shared_ptr<TpDevice>>> reports;
};

TEST_F(PeerTransferTest, DeviceInformationBringsBackThePeersCard) {
  auto observer = std::make_shared<CardObserver>();
  std::vector<std::any> posted;
  auto subscription =
      b_->center.addObserver(TpActionExecutor::kGetDeviceInfoFinishedNotification,
                             [&](const rt::Notification& n) { posted.push_back(n.object); });
  ASSERT_TRUE(a_->executor->getDeviceInfoForDevice(b_->card(), {}, observer));
  // The report reaches A and the notification is posted at B, so the wait covers both.
  ASSERT_TRUE(runUntil([&] { return !observer->reports.empty() && !posted.empty(); }));
  ASSERT_EQ(observer->reports.size(), 1u);
  EXPECT_EQ(observer->reports[0].first, 0);
  ASSERT_TRUE(observer->reports[0].second);
  EXPECT_EQ(observer->reports[0].second->getPeerId(), b_->own->mPeerId);
  EXPECT_EQ(observer->reports[0].second->getDeviceName(), b_->own->mDeviceName);
  // The receiver heard whose card asked.
  auto asker = std::any_cast<std::shared_ptr<TpPeer>>(posted[0]);
  ASSERT_TRUE(asker);
  EXPECT_EQ(asker->getPeerId(), a_->own->mPeerId);
  EXPECT_EQ(a_->executor->actionCount(), 0u);
}

TEST_F(PeerTransferTest, AnswerCardStoresAnAvatarOnlyForThePeerThatWasAsked) {
  const std::string picture = pattern(500, 'i');
  // Taken while B still has its real id, because the loop below changes that id.
  const auto asked = b_->card();
  const std::string realId = *b_->own->mPeerId;
  struct Case {
    const char* label;
    std::string answeredId;  // the peer id B's answer names
    bool stored;
  } cases[] = {
      {"the asker's own id", *a_->own->mPeerId, false},
      {"a peer nobody listed", "0d0000000004", false},
      {"the peer asked", realId, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // B now answers under this case's id, while A still asks the peer it knows by the real one.
    b_->own->mPeerId = c.answeredId;
    // The picture must lie under the answered id before refreshMyIcon runs, and both must precede
    // the request.
    writeFile(*b_->files->getAvatarPath(c.answeredId), picture);
    b_->executor->refreshMyIcon();
    const std::string avatar = *a_->files->getAvatarPath(c.answeredId);
    // Clears any earlier picture, so that its presence afterwards can only come from this answer.
    std::filesystem::remove(avatar);
    auto observer = std::make_shared<CardObserver>();
    ASSERT_TRUE(a_->executor->getDeviceInfoForDevice(asked, {}, observer));
    ASSERT_TRUE(runUntil([&] { return !observer->reports.empty(); }));
    ASSERT_TRUE(observer->reports[0].second);
    // The card is reported with the answered id in all three cases; only storing the avatar
    // depends on a match with the peer asked.
    EXPECT_EQ(observer->reports[0].second->getPeerId(), c.answeredId);
    EXPECT_EQ(std::filesystem::exists(avatar), c.stored);
  }
  b_->own->mPeerId = realId;
}

// Serves one body at "/file" for the share download.
class ShareSource : public HTTPServerDelegate {
 public:
  explicit ShareSource(std::string body) : body_(std::move(body)) {}
  void onReceiveRequest(const std::shared_ptr<HttpRequest>& request) override {
    if (request->requestURL() != "/file") {
      request->response(404, "Not Found");
      return;
    }
    HttpResponse answer(request);
    answer.setStatusCodeWithMessage(200, "OK");
    answer.setBody(body_);
    answer.response();
  }

 private:
  std::string body_;
};

TEST_F(PeerTransferTest, AcceptedShareIsDownloadedIntoItsFolder) {
  const std::string body = pattern(200000, 's');
  WebServerOptions options;
  options.bindAddress = "127.0.0.1";
  // Port 0 lets the system pick a free port, so the real number is read only after the server has
  // started.
  options.port = 0;
  auto source = HTTPServer::create(options);
  auto delegate = std::make_shared<ShareSource>(body);
  source->setDelegate(delegate);
  source->startServer();
  const std::string url = "http://127.0.0.1:" + std::to_string(source->port());

  // The first entry announces the true body size; the second points at a path that the source
  // answers with 404.
  ASSERT_TRUE(a_->executor->shareFile(
      {{"shared.txt", url + "/file", body.size()}, {"missing.txt", url + "/none", 10}}, b_->card(),
      {}, {}));
  auto offered = a_->filesOf(*b_);
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(offered[0]->mTaskType(), TpTaskTypeShare);
  // Both files end as done on A although one download fails on B, so A's state reflects the
  // accepted offer and not the download.
  ASSERT_TRUE(runUntil([&] { return allIn(a_->filesOf(*b_), TpFileStatusDone, 2); }));
  ASSERT_TRUE(runUntil([&] { return allFinished(b_->filesOf(*a_), 2); }));
  auto downloads = b_->filesOf(*a_);
  // The same file is a share on A's side and a download on B's.
  EXPECT_EQ(downloads[0]->mTaskType(), TpTaskTypeDownload);
  EXPECT_EQ(downloads[0]->mStatus(), TpFileStatusDone);
  EXPECT_EQ(readFile(b_->folder("txt") + "shared.txt"), body);
  EXPECT_EQ(downloads[1]->mStatus(), TpFileStatusFailed);
  EXPECT_EQ(downloads[1]->mErrorCode(), TpFileErrorStopped);
  EXPECT_FALSE(std::filesystem::exists(b_->folder("txt") + "missing.txt"));
  source->stopServer();
}

}  // namespace
}  // namespace tw::test
