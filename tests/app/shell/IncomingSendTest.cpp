// The root screen as the peer engine's listener for send requests: one prompt per peer, the
// sender's session screen on accept, and a whole batch from a real engine on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/shell/BPSystem.h"
#include "app/shell/ViewController.h"
#include "app/transfer/TransferAlertView.h"
#include "app/transfer/TransferHomeFixture.h"
#include "peer/action/ITpConnection.h"
#include "peer/action/TpActionAcception.h"
#include "peer/transfer/TwoEngines.h"
#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/MainThread.h"

namespace tw::testing {
namespace {

// A request's channel that records the one code written on it.
class RecordingChannel : public ITpConnection {
 public:
  explicit RecordingChannel(std::string from = "10.0.0.7") : from_(std::move(from)) {}
  // Appends instead of overwriting, so a request answered twice shows up as two codes. Returning
  // true reports the write as successful.
  bool responseToConntectionWithCode(int32_t code, const std::optional<std::string>&) override {
    codes.push_back(code);
    return true;
  }
  std::string senderAddress() const override { return from_; }
  std::vector<int32_t> codes;

 private:
  std::string from_;
};

// An answer channel as the engine's acception is seen by the prompt: it tells whether the
// accept took the batch (`takes`), as an engine that could take none of its files does not.
class ScriptedAnswer : public ITpResponseConnection {
 public:
  bool responseToConnectionWithChoise(bool accept) override {
    answers.push_back(accept);
    return accept && takes;
  }
  bool takes = true;
  std::vector<bool> answers;
};

class IncomingSendTest : public TransferHomeTest {
 protected:
  void SetUp() override {
    TransferHomeTest::SetUp();
    BPSystem::writeValue("hadShow", ViewController::kBootStatusKey);
    launch();
  }
  ViewController& root() { return *app->viewController(); }
  // A request from the peer arriving on the main thread, as the engine hands it over.
  std::shared_ptr<RecordingChannel> request(const std::shared_ptr<TpPeer>& from) {
    auto channel = std::make_shared<RecordingChannel>();
    auto acception = std::make_shared<TpActionAcception>(channel);
    acception->setDevice(from);
    root().onReceiveSendFileAction({"a.jpg", "b.txt"}, from, acception);
    harness->settle();
    return channel;
  }
  std::shared_ptr<ScriptedAnswer> scriptedRequest(const std::shared_ptr<TpPeer>& from,
                                                  bool takes = true) {
    auto answer = std::make_shared<ScriptedAnswer>();
    answer->takes = takes;
    root().onReceiveSendFileRequest({"a.jpg", "b.txt"}, from, answer);
    harness->settle();
    return answer;
  }
  std::vector<TransferAlertView*> prompts() { return harness->findAll<TransferAlertView>(); }
  std::shared_ptr<TransferDevInteractionViewController> sessionFor(std::shared_ptr<TpPeer> peer) {
    auto screen = TransferSessionOpener::make(peer);
    app->navigationController()->pushViewController(screen, false);
    harness->settle();
    return screen;
  }
  size_t depth() { return app->navigationController()->viewControllers().size(); }
};

TEST_F(IncomingSendTest, OnePromptPerPeerAndASecondRequestIsRefusedAtOnce) {
  auto alice = makePeer("0a0000000001", "Alice");
  auto first = request(alice);
  ASSERT_EQ(prompts().size(), 1u);
  EXPECT_NE(harness->label("Alice的"), nullptr);
  EXPECT_NE(harness->label("10.0.0.7"), nullptr) << "the address the request came from";
  auto second = request(alice);
  EXPECT_EQ(second->codes, std::vector<int32_t>{400});
  EXPECT_EQ(prompts().size(), 1u);

  ASSERT_TRUE(harness->tap(*harness->button("取消")));
  harness->settle();
  EXPECT_EQ(first->codes, std::vector<int32_t>{400});
  EXPECT_TRUE(prompts().empty());
  EXPECT_EQ(depth(), 1u) << "a refusal opens nothing";

  auto third = request(alice);
  EXPECT_TRUE(third->codes.empty()) << "answered: the peer may ask again";
  // Another peer gets a prompt of its own meanwhile.
  auto bob = request(makePeer("0b0000000002", "Bob", TpPeer::TpProductIdPhone, "10.0.0.8"));
  EXPECT_TRUE(bob->codes.empty());
  EXPECT_EQ(prompts().size(), 2u);
  EXPECT_EQ(root().promptCount(), 2u);
  harness->advance(TransferAlertView::kTimeoutSeconds + 1);
  EXPECT_EQ(third->codes, std::vector<int32_t>{400});
  EXPECT_EQ(bob->codes, std::vector<int32_t>{400});
  EXPECT_EQ(root().promptCount(), 0u);
  EXPECT_TRUE(prompts().empty());
}

TEST_F(IncomingSendTest, AnAcceptBringsTheSendersSessionScreenUp) {
  auto alice = makePeer("0a0000000001", "Alice");
  auto bob = makePeer("0b0000000002", "Bob");
  struct Case {
    const char* what;
    std::vector<std::shared_ptr<TpPeer>> sessionsBefore;
    size_t depthAfter;
  } cases[] = {
      {"no session screen: pushed", {}, 2},
      {"the sender's in the stack: popped to", {alice, bob}, 2},
      {"another peer's: replaced, not piled on", {bob}, 2},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    app->navigationController()->popToRootViewController(false);
    harness->settle();
    for (auto& p : c.sessionsBefore) sessionFor(p);
    scriptedRequest(alice);
    ASSERT_TRUE(harness->tap(*harness->button("接收")));
    harness->advance(1);
    ASSERT_NE(session(), nullptr);
    EXPECT_EQ(session()->targetDevice()->getPeerId(), "0a0000000001");
    EXPECT_EQ(depth(), c.depthAfter);
  }
}

// An accept the engine turned into a refusal is a refusal to the screens too: the sender got
// 400, so no session screen comes up as if its files were coming.
TEST_F(IncomingSendTest, AnAcceptOfWhichNothingWasTakenOpensNothing) {
  auto alice = makePeer("0a0000000001", "Alice");
  auto answer = scriptedRequest(alice, false);
  ASSERT_TRUE(harness->tap(*harness->button("接收")));
  harness->advance(1);
  EXPECT_EQ(answer->answers, std::vector<bool>{true});
  EXPECT_EQ(session(), nullptr);
  EXPECT_EQ(depth(), 1u);
  EXPECT_TRUE(prompts().empty());
  EXPECT_EQ(root().promptCount(), 0u) << "the peer may ask again";
}

// One prompt per sending host: a host that calls itself by another peer id each time cannot
// pile up questions; another host still gets its own.
TEST_F(IncomingSendTest, OnePromptPerSenderAddress) {
  auto first =
      scriptedRequest(makePeer("0a0000000001", "Alice", TpPeer::TpProductIdPhone, "192.168.1.23"));
  ASSERT_EQ(prompts().size(), 1u);
  const struct {
    const char* id;
    const char* ip;
    bool asked;
  } cases[] = {{"0a0000000002", "192.168.1.23", false},
               {"0a0000000003", "192.168.1.23", false},
               {"0b0000000001", "192.168.1.24", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const size_t before = prompts().size();
    auto later = scriptedRequest(makePeer(c.id, "Eve", TpPeer::TpProductIdPhone, c.ip));
    EXPECT_EQ(prompts().size(), before + (c.asked ? 1 : 0));
    EXPECT_EQ(later->answers, c.asked ? std::vector<bool>{} : std::vector<bool>{false});
  }
  EXPECT_EQ(root().promptCount(), 2u);

  // Once its prompt is answered, the host may ask again, under any id.
  harness->advance(TransferAlertView::kTimeoutSeconds + 1);
  EXPECT_EQ(first->answers, std::vector<bool>{false});
  auto again =
      scriptedRequest(makePeer("0a0000000004", "Alice", TpPeer::TpProductIdPhone, "192.168.1.23"));
  EXPECT_TRUE(again->answers.empty());
  EXPECT_EQ(prompts().size(), 1u);
}

// A real engine on 127.0.0.1 sends a batch to the program's engine, whose root screen asks.
class IncomingFromEngineTest : public IncomingSendTest {
 protected:
  // The base set-up comes first because it launches the program and so provides the root screen.
  // Each engine is then given the other's card, and both share one downloader and the main loop.
  void SetUp() override {
    IncomingSendTest::SetUp();
    root_ = folder / "engines";
    downloader_ = TpHTTPDownloader::create();
    sender_ =
        std::make_unique<test::Engine>(root_, "0a0000000001", ui::mainLoopShared(), downloader_);
    me_ = std::make_unique<test::Engine>(root_, "0b0000000002", ui::mainLoopShared(), downloader_);
    sender_->list(me_->card());
    me_->list(sender_->card());
    // The root screen offered itself as the listener when it loaded.
    ASSERT_EQ(requestListener.lock().get(), static_cast<ITpRequestActionListener*>(&root()));
    // From here a request reaching this engine goes to the root screen, in place of the direct
    // call that request() makes.
    me_->executor->setRequestActionListener(requestListener);
  }
  // The engines go before the downloader they share, and the loop is turned once more for work
  // they had posted, all before the base class takes the program down.
  void TearDown() override {
    sender_.reset();
    me_.reset();
    downloader_.reset();
    harness->settle();
    IncomingSendTest::TearDown();
  }
  std::string outgoing(const std::string& name, const std::string& bytes) {
    auto path = (root_ / "outbox" / name).string();
    test::writeFile(path, bytes);
    return path;
  }
  // Waits for the engines' threads with the clock keeping pace with real time, so that the
  // engines' own time limits mean on a loaded machine what they mean on a phone.
  bool waitKeepingTime(const std::function<bool()>& pred, double limitSeconds = 60) {
    using steady = std::chrono::steady_clock;
    // Real time is used for the limit as well as for each step, so the harness clock cannot run
    // ahead of the engines' threads.
    const auto start = steady::now();
    auto last = start;
    while (!pred()) {
      auto now = steady::now();
      if (now - start > std::chrono::duration<double>(limitSeconds)) return false;
      // Advancing by the real time since the last pass also turns the loop, which the engines need
      // to deliver their results. A pass that took 5 ms moves the clock by 0.005 s.
      harness->advance(std::chrono::duration<double>(now - last).count());
      last = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // The count is compared first, so an empty or partly filled list is not taken for a finished
  // batch: one done file out of two gives false.
  bool allDone(size_t count) {
    auto files = sender_->filesOf(*me_);
    if (files.size() != count) return false;
    for (const auto& f : files) {
      if (f->mStatus() != TpFileStatusDone) return false;
    }
    return true;
  }

  std::filesystem::path root_;
  std::shared_ptr<TpHTTPDownloader> downloader_;
  std::unique_ptr<test::Engine> sender_, me_;
};

// The whole path: the sender's request raises the prompt, the accept lets the transfer run, and
// the bytes are compared on disk.
TEST_F(IncomingFromEngineTest, TheUserAcceptsAndTheFilesArrive) {
  const std::string photo = test::pattern(70000, 'p'), note = test::pattern(300, 'n');
  ASSERT_TRUE(sender_->executor->sendFileWithLocalPath(
      {outgoing("photo.jpg", photo), outgoing("note.txt", note)}, {"photo.jpg", "note.txt"},
      me_->card(), {}, {}));
  // The request crosses threads, so the prompt cannot be expected right after the send returns.
  ASSERT_TRUE(waitKeepingTime([&] { return !prompts().empty(); }));
  EXPECT_NE(harness->label("engine 0a0000000001的"), nullptr);
  EXPECT_NE(harness->label("127.0.0.1"), nullptr);
  EXPECT_NE(harness->label("2个"), nullptr);

  ASSERT_TRUE(harness->tap(*harness->button("接收")));
  ASSERT_TRUE(waitKeepingTime([&] { return allDone(2); }));
  // Gives the move to the session screen time to finish before it is examined.
  harness->advance(1);
  // Received files are sorted by type, the photo into the image folder and the note into the txt
  // folder.
  EXPECT_EQ(test::readFile(me_->folder("image") + "photo.jpg"), photo);
  EXPECT_EQ(test::readFile(me_->folder("txt") + "note.txt"), note);
  ASSERT_NE(session(), nullptr);
  EXPECT_EQ(session()->targetDevice()->getPeerId(), "0a0000000001");
  EXPECT_TRUE(prompts().empty());
}

// Every name of the batch would leave its folder: the engine can take none of them, so the
// user's accept answers the sender 400, and the screens do not act as if the files came.
TEST_F(IncomingFromEngineTest, AnAcceptTheEngineCannotTakeIsARefusal) {
  const std::string file = outgoing("x.txt", "x");
  ASSERT_TRUE(sender_->executor->sendFileWithLocalPath({file, file}, {"../x.txt", ".."},
                                                       me_->card(), {}, {}));
  ASSERT_TRUE(waitKeepingTime([&] { return !prompts().empty(); }));
  ASSERT_TRUE(harness->tap(*harness->button("接收")));
  ASSERT_TRUE(waitKeepingTime([&] {
    auto files = sender_->filesOf(*me_);
    return files.size() == 2 && files[0]->mStatus() == TpFileStatusFailed &&
           files[1]->mStatus() == TpFileStatusFailed;
  }));
  harness->advance(1);
  for (const auto& f : sender_->filesOf(*me_)) EXPECT_EQ(f->mErrorCode(), TpFileErrorRejected);
  EXPECT_EQ(session(), nullptr) << "no session screen for a batch that was not taken";
  EXPECT_EQ(depth(), 1u);
  EXPECT_TRUE(prompts().empty());
}

}  // namespace
}  // namespace tw::testing
