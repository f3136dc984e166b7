/*
 * Takes shots with a fake camera and follows them through the camera screen into a real
 * UploadManager, whose sending side is faked. A shot is queued and listed on the main thread
 * first; its file is then written, measured and hashed, and its status moves from preparing to
 * uploading. Tests therefore check the queue at once but wait with runUntil() before they read the
 * file, its size or its cid. The last tests cover shots that can't be stored, a cancel, a missing
 * camera and the hint, whose switch is kept per account.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "app/drive/FakeUploadTasks.h"
#include "app/drive/TakePhotoUpload.h"
#include "app/drive/UploadHintView.h"
#include "app/drive/UploadManager.h"
#include "app/drive/UploadTaskView.h"
#include "app/shell/BPSystem.h"
#include "app/shell/ShellFixture.h"
#include "common/tw_common.h"
#include "peer/store/TpFileManager.h"
#include "platform/testing/FakeCamera.h"
#include "rt/UserDefaults.h"
#include "support/Screenshots.h"
#include "ui/Image.h"
#include "ui/MainThread.h"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

// Gives every test a launched app with user u1 signed in, WiFi on and an available camera. The
// queue is shared: the camera screen adds to it and the upload list, if opened, reads it.
class TakePhotoUploadTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    BPSystem::writeValue("hadShow", ViewController::kBootStatusKey);
    host->status = internet->status = NetStatusWiFi;
    launch();
    signIn("u1");
    queue = std::make_shared<UploadManager>(tasks.engines());
    camera = std::make_shared<plat::testing::FakeCamera>();
    camera->isAvailable = true;
    files = std::make_shared<TpFileManager>(folder / "documents");
  }
  void TearDown() override {
    // The list holds the queue through its engines, so it goes first; then the reset below can
    // drop the queue before the base class takes the app down.
    list.reset();
    queue.reset();
    ShellTest::TearDown();
  }

  // Replaces the current user. It can be called again in mid-test to change accounts, which is how
  // the hint test checks that the switch belongs to one user.
  void signIn(const std::string& id) {
    auto user = std::make_shared<User>();
    user->mUserId = id;
    BPSystem::setUser(user);
  }

  // The upload list as the shell's tab below the camera.
  void openList() {
    auto e = UploadTaskView::processEngines();
    // The list must watch the same queue the camera screen fills; with another queue it would stay
    // empty.
    e.queue = queue;
    list = std::make_shared<UploadTaskView>(e);
    app->navigationController()->pushViewController(list, false);
    harness->advance(0.5);
  }

  // Scripts the fake camera's next answer, then opens the camera screen. The shot has to be pushed
  // before showDlg(), and the second that passes lets the screen take it and close.
  void shoot(plat::CameraShot shot) {
    camera->shots.push_back(std::move(shot));
    auto screen = std::make_shared<TakePhotoUpload>(TakePhotoUpload::Engines{camera, queue, files});
    screen->showDlg();
    harness->advance(1);
  }

  // A photo carries a picture and no path; a movie shot is the reverse, with a null picture and
  // the path of the recording.
  static plat::CameraShot photo() {
    return {plat::kMediaTypeImage, ui::Image::named("upload_default_pic"), ""};
  }

  // Searches the views on each call and gives null when no hint is up. Call it afresh after a
  // close and don't keep the pointer.
  UploadHintView* hint() { return harness->find<UploadHintView>(); }

  FakeUploadTasks tasks;
  std::shared_ptr<UploadManager> queue;
  std::shared_ptr<plat::testing::FakeCamera> camera;
  std::shared_ptr<TpFileManager> files;
  std::shared_ptr<UploadTaskView> list;
};

TEST_F(TakePhotoUploadTest, APhotoIsQueuedAsAJpegForThePhotoFolderAndListedAtOnce) {
  openList();
  shoot(photo());
  EXPECT_EQ(app->navigationController()->topViewController(), list.get())
      << "the camera screen goes once the shot is taken";
  ASSERT_EQ(queue->getUPloadList().size(), 1u);
  auto info = queue->getUPloadList()[0];
  const std::string imageFolder = *files->getSpiderHomePathForType(2);
  // For "/a/b/" parent_path() gives "/a/b", as it does for "/a/b/x.jpg", so a closing slash on the
  // folder does not spoil the comparison.
  EXPECT_EQ(fs::path(info->mLocalPath).parent_path(), fs::path(imageFolder).parent_path());
  EXPECT_EQ(fs::path(info->mLocalPath).extension(), ".jpg");
  EXPECT_EQ(info->mCloudPath, "/手机相册/" + fs::path(info->mLocalPath).filename().string());
  EXPECT_EQ(info->mUserID, "u1");
  EXPECT_EQ(list->taskList().size(), 1u) << "the list was told at once";
  // The item is listed before its file is ready. Size and cid are filled in by the time it is
  // uploading, so the checks below must come after this wait.
  ASSERT_TRUE(harness->runUntil([&] { return info->mUploadStatus == UploadStatusUploading; }));
  EXPECT_GT(fs::file_size(info->mLocalPath), 0u);
  EXPECT_EQ(info->mCid, tw_common::getCidWithFilePath(info->mLocalPath).value_or(""));
  EXPECT_EQ(info->mFileSize, fs::file_size(info->mLocalPath));
}

TEST_F(TakePhotoUploadTest, AMovieIsCopiedForTheMovieFolderAndAFailedCopyQueuesNothing) {
  fs::path movie = folder / "take.mov";
  // The unnamed stream closes at the end of the statement, so the text is on disk before the copy
  // starts.
  std::ofstream(movie) << "not really a movie";
  openList();
  // The failing shot comes first: the list must still be empty after it, and the one item found
  // later can then belong to the second shot alone.
  shoot({plat::kMediaTypeMovie, nullptr, (folder / "missing.mov").string()});
  EXPECT_TRUE(queue->getUPloadList().empty());
  shoot({plat::kMediaTypeMovie, nullptr, movie.string()});
  ASSERT_EQ(queue->getUPloadList().size(), 1u);
  auto info = queue->getUPloadList()[0];
  ASSERT_TRUE(harness->runUntil([&] { return info->mUploadStatus == UploadStatusUploading; }));
  EXPECT_EQ(fs::path(info->mLocalPath).extension(), ".MOV");
  EXPECT_EQ(info->mCloudPath, "/电影/" + fs::path(info->mLocalPath).filename().string());
  EXPECT_EQ(info->mFileSize, fs::file_size(movie));
  // The fallback "-" differs from an empty mCid, so a movie that could not be hashed fails this
  // check and doesn't match by accident.
  EXPECT_EQ(info->mCid, tw_common::getCidWithFilePath(movie.string()).value_or("-"));
  EXPECT_EQ(info->mUploadStatus, UploadStatusUploading);
  EXPECT_EQ(list->taskList().size(), 1u);
}

TEST_F(TakePhotoUploadTest, ARecordingIsCopiedOffTheMainThreadWhileTheWindowAnswers) {
  // The copy waits for the test, unless it runs on the main thread (where waiting would hang the
  // test rather than fail it): a recording of any length, as long as the test wants.
  const auto mainThread = std::this_thread::get_id();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> onMainThread{false};
  auto engines = tasks.engines();
  // Runs on whichever thread the manager picks. It holds its own copy of the shared future to wait
  // on, and the flag is atomic because two threads may use it.
  engines.copyFile = [&, released](const std::string& from, const std::string& to) {
    if (std::this_thread::get_id() == mainThread) {
      onMainThread = true;
    } else {
      released.wait();
    }
    // The error_code form reports a failed copy as false. A throw on a thread of its own would end
    // the program if nobody caught it.
    std::error_code ec;
    return fs::copy_file(from, to, ec) && !ec;
  };
  // Takes the place of the queue from SetUp() and must be set before openList(), which hands the
  // current queue to the list.
  queue = std::make_shared<UploadManager>(engines);
  fs::path movie = folder / "long.mov";
  std::ofstream(movie) << "a long recording";
  openList();
  auto screen = std::make_shared<TakePhotoUpload>(TakePhotoUpload::Engines{camera, queue, files});
  // Calls the camera's answer directly, without a picker or a wait, so the state right after the
  // call can be seen.
  screen->didFinishPicking(plat::CameraShot{plat::kMediaTypeMovie, nullptr, movie.string()});

  ASSERT_EQ(queue->getUPloadList().size(), 1u);
  auto info = queue->getUPloadList()[0];
  EXPECT_EQ(info->mUploadStatus, UploadStatusPreparing);
  EXPECT_EQ(list->taskList().size(), 1u) << "listed at once";
  // A task posted to the main loop runs only if the loop still turns. A copy that blocked the main
  // thread would leave this false.
  bool posted = false;
  ui::mainLoop().post([&] { posted = true; });
  harness->advance(1.0 / 30);  // two frames
  EXPECT_TRUE(posted);
  EXPECT_FALSE(onMainThread);
  EXPECT_EQ(info->mUploadStatus, UploadStatusPreparing);
  EXPECT_TRUE(tasks.tasks.empty()) << "nothing is sent before the copy is whole";

  // Lets the copy go on; without it the wait below could not succeed. Should an ASSERT leave the
  // test earlier, the promise's destructor makes the future ready too, so the copying thread is
  // not left waiting.
  release.set_value();
  ASSERT_TRUE(harness->runUntil([&] { return info->mUploadStatus == UploadStatusUploading; }));
  EXPECT_FALSE(onMainThread);
  EXPECT_EQ(info->mFileSize, fs::file_size(movie));
  EXPECT_EQ(info->mCid, tw_common::getCidWithFilePath(movie.string()).value_or("-"));
  std::ifstream copied(info->mLocalPath);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), "a long recording");
}

TEST_F(TakePhotoUploadTest, AShotThatCannotBeStoredSaysSo) {
  struct Case {
    const char* what;
    plat::CameraShot shot;
  } cases[] = {
      {"a recording that cannot be copied",
       {plat::kMediaTypeMovie, nullptr, (folder / "missing.mov").string()}},
      {"a photo without its picture", {plat::kMediaTypeImage, nullptr, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    shoot(c.shot);
    EXPECT_TRUE(queue->getUPloadList().empty());
    ASSERT_NE(harness->alert(), nullptr);
    EXPECT_EQ(harness->alert()->message(), TakePhotoUpload::kNotStoredMessage);
    // Dismisses the alert, so that the next case can't pass on the one left by this case.
    harness->answerAlert(0);
  }
}

TEST_F(TakePhotoUploadTest, ACancelOrNoCameraQueuesNothing) {
  shoot({"public.other", nullptr, ""});  // not an allowed type: the fake answers a cancel
  EXPECT_TRUE(queue->getUPloadList().empty());
  EXPECT_EQ(hint(), nullptr);
  camera->isAvailable = false;
  auto screen = std::make_shared<TakePhotoUpload>(TakePhotoUpload::Engines{camera, queue, files});
  screen->showDlg();
  harness->advance(1);
  EXPECT_FALSE(screen->isPickerShown());
  // The first shot did open the camera, which gives the one entry; the second screen saw
  // isAvailable as false and added none.
  EXPECT_EQ(camera->presented.size(), 1u) << "only the first, available camera was opened";
}

TEST_F(TakePhotoUploadTest, TheHintComesAfterEachShotUntilSwitchedOffForThatAccount) {
  shoot(photo());
  ASSERT_NE(hint(), nullptr);
  // The switch has three states: absent, true and false. Showing the hint to an account without a
  // key stores true; only the no-hint button turns it to false.
  EXPECT_EQ(defaults->objectForKey(UploadHintView::hintKey("u1")), nlohmann::json(true))
      << "an absent key is stored as yes";
  harness->advance(1);
  EXPECT_EQ(hint()->hintImageView()->frame(), (ui::Rect{0, 0, 320, 222}));
  harness->png(support::screenshotPath("drive-camera-hint"));
  ASSERT_TRUE(harness->tap(*hint()->noHintButton()));
  ASSERT_TRUE(harness->tap(*hint()->closeButton()));
  EXPECT_EQ(hint(), nullptr);
  EXPECT_EQ(defaults->objectForKey(UploadHintView::hintKey("u1")), nlohmann::json(false));

  shoot(photo());
  EXPECT_EQ(hint(), nullptr) << "switched off for u1";
  signIn("u2");
  shoot(photo());
  ASSERT_NE(hint(), nullptr) << "another account still sees it";
  harness->advance(1);
  ASSERT_TRUE(harness->tap(*hint()->closeButton()));
  // Closing without the no-hint button leaves the switch at true, so u2 will see the hint again.
  EXPECT_EQ(defaults->objectForKey(UploadHintView::hintKey("u2")), nlohmann::json(true));
  // Three shots, three items: the switch silences the hint and has no effect on the upload itself.
  EXPECT_EQ(queue->getUPloadList().size(), 3u);
}

}  // namespace
}  // namespace tw::testing
