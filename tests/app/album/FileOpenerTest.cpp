/*
 * Checks that an opener picks the right screen for a file and falls back to another program when
 * it cannot show it. Each test writes a file, opens it through a FileOpener built on fakes, moves
 * the harness's manual clock, then reads the top screen, the alert or the files offered for
 * hand-off. Playback ends only when a test says so, through a fake player that posts the finish
 * notification. The playback question is tracked per group, outside any single opener, so several
 * tests check that it is released again.
 */
#include <gtest/gtest.h>

#include "app/album/FileOpener.h"
#include "app/album/ScreenFixture.h"
#include "app/album/WTImageAlbum.h"
#include "app/album/WebViewController.h"
#include "platform/DesktopOpenIn.h"
#include "platform/MoviePlayer.h"
#include "platform/testing/FakeOpenIn.h"
#include "rt/NotificationCenter.h"
#include "support/Screenshots.h"
#include "ui/MainThread.h"

namespace tw {
namespace {

class FakePlayer : public plat::MoviePlayer {
 public:
  void play(const std::string& path) override { played.push_back(path); }
  void stop() override { ++stops; }
  // Ends playback by hand: the opener learns of it through the notification, not a return value.
  // The sender goes out as a MoviePlayer pointer, the type behind which openers know their player.
  // Callers run harness->settle() before looking for an alert.
  void finish(int reason) {
    rt::NotificationCenter::defaultCenter().post(kPlaybackDidFinishNotification,
                                                 static_cast<MoviePlayer*>(this),
                                                 {{kFinishReasonKey, reason}});
  }
  std::vector<std::string> played;
  int stops = 0;
};

class FileOpenerTest : public testing::AlbumScreenTest {
 protected:
  // Openers made here share the one `openIn`, so `offered` collects the hand-offs of them all.
  std::shared_ptr<FileOpener> makeOpener(FileOpener::Options options = FileOpener::Options()) {
    FileOpener::Services services;
    services.makePlayer = [this] {
      // Replaces the fixture's `player`, so finish() in a test reaches the player made last. With
      // two openers alive, that is the one of the opener that asked most recently.
      player = std::make_shared<FakePlayer>();
      return player;
    };
    services.openIn = openIn;
    return FileOpener::create(options, services);
  }

  // Null until an opener first asks for a player.
  std::shared_ptr<FakePlayer> player;
  std::shared_ptr<plat::testing::FakeOpenIn> openIn = std::make_shared<plat::testing::FakeOpenIn>();
};

TEST_F(FileOpenerTest, OpensEachTypeInItsScreen) {
  auto opener = makeOpener();
  auto photo = write("photo.jpg", jpeg(64, 48));
  auto text = write("notes.txt", std::string("第一行\nsecond line\n"));
  auto video = write("clip.mp4", std::string("not really a movie"));

  EXPECT_EQ(opener->open(photo), FileOpener::Opened::kImageAlbum);
  // Half a second is at least 30 steps of 1/60 s, each with a layout pass, so the new screen is in
  // place before top() is read.
  harness->advance(0.5);
  auto* album = dynamic_cast<WTImageAlbum*>(top());
  ASSERT_NE(album, nullptr);
  EXPECT_EQ(album->getTitleLayerTitleText(), "photo.jpg");
  EXPECT_EQ(album->imageLocalPathList(), std::vector<std::string>{photo.string()});
  album->exit();
  harness->advance(0.5);

  EXPECT_EQ(opener->open(text), FileOpener::Opened::kDocumentViewer);
  harness->advance(0.5);
  auto* viewer = dynamic_cast<WebViewController*>(top());
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->getTitleLayerTitleText(), "notes.txt");
  // The text is read on a worker.
  ASSERT_TRUE(harness->runUntil([&] { return !viewer->webView()->isLoading(); }));
  EXPECT_EQ(viewer->webView()->text(), "第一行\nsecond line\n");
  viewer->exit();
  harness->advance(0.5);

  EXPECT_EQ(opener->open(video), FileOpener::Opened::kMoviePlayer);
  ASSERT_TRUE(player);
  EXPECT_EQ(player->played, std::vector<std::string>{video.string()});
  // A movie leaves the screen stack alone, unlike the picture and the text.
  EXPECT_EQ(top(), root.get());

  // The name would lead to the document viewer, but no such file was written, so nothing opens.
  EXPECT_EQ(opener->open((home.path() / "gone.txt").string()), FileOpener::Opened::kNothing);
  EXPECT_EQ(top(), root.get());
}

TEST_F(FileOpenerTest, TheGivenNameDecidesTheTypeAndTheTitle) {
  // A drive download's local copy need not carry the drive file's name.
  auto opener = makeOpener();
  // JPEG bytes under a name that says nothing of pictures; the album opens because of the given
  // name, whose upper-case extension counts too.
  auto copy = write("download-0001.tmp", jpeg(32, 32));
  EXPECT_EQ(opener->open(copy, "海边.JPG"), FileOpener::Opened::kImageAlbum);
  harness->advance(0.5);
  ASSERT_NE(dynamic_cast<WTImageAlbum*>(top()), nullptr);
  EXPECT_EQ(static_cast<WTImageAlbum*>(top())->getTitleLayerTitleText(), "海边.JPG");
}

TEST_F(FileOpenerTest, APlaybackFailureAsksOnceAndEitherAnswerClearsTheQuestion) {
  auto opener = makeOpener();
  auto video = write("clip.avi", std::string("x"));
  opener->open(video);
  // A normal end asks nothing; only the error reason below does.
  player->finish(plat::MoviePlayer::kPlaybackEnded);
  harness->settle();
  EXPECT_EQ(harness->alert(), nullptr);

  opener->open(video);
  player->finish(plat::MoviePlayer::kPlaybackError);
  harness->settle();
  ASSERT_NE(harness->alert(), nullptr);
  EXPECT_EQ(harness->alert()->message(), "打开文件失败,是否用第三方程序打开?");
  EXPECT_EQ(harness->alert()->tag(), FileOpener::kPlaybackFailureAlertTag);
  EXPECT_EQ(player->stops, 1);

  // Another opener of the same group asks nothing while the question is up; one of another
  // group asks its own.
  auto sameGroup = makeOpener();
  // This open puts the second opener's player in `player`, so the failure below is the second
  // opener's, not a repeat of the first's.
  sameGroup->open(video);
  player->finish(plat::MoviePlayer::kPlaybackError);
  harness->settle();
  // The first question is still on screen, so a second one would have to queue here.
  EXPECT_EQ(ui::AlertView::waitingAlerts().size(), 0u);

  ASSERT_TRUE(harness->answerAlert(0));  // "取消"
  // Well past the 0.3 s hand-off delay, so a file offered in spite of the refusal would show.
  harness->advance(1);
  EXPECT_TRUE(openIn->offered.empty());
  EXPECT_FALSE(FileOpener::isPlaybackFailureQuestionUp("files"));

  // After "取消" a later failure asks again; "确定" offers the file 0.3 s later.
  opener->open(video);
  player->finish(plat::MoviePlayer::kPlaybackError);
  harness->settle();
  ASSERT_NE(harness->alert(), nullptr);
  ASSERT_TRUE(harness->answerAlert(1));
  // The two steps bracket the 0.3 s delay: nothing at 0.2 s, the file at 0.4 s.
  harness->advance(0.2);
  EXPECT_TRUE(openIn->offered.empty());
  harness->advance(0.2);
  EXPECT_EQ(openIn->offered, std::vector<std::string>{video.string()});
  EXPECT_FALSE(FileOpener::isPlaybackFailureQuestionUp("files"));
}

TEST_F(FileOpenerTest, AnOpenerThatGoesWhileItsQuestionIsUpLetsTheGroupAskAgain) {
  auto video = write("clip.avi", std::string("x"));
  auto opener = makeOpener();
  opener->open(video);
  player->finish(plat::MoviePlayer::kPlaybackError);
  harness->settle();
  ASSERT_TRUE(FileOpener::isPlaybackFailureQuestionUp("files"));
  opener.reset();  // its screen replaced while the question is up
  EXPECT_FALSE(FileOpener::isPlaybackFailureQuestionUp("files"));
  // The alert outlives its opener, and answering it must work with the opener gone.
  ASSERT_TRUE(harness->answerAlert(0));
  harness->settle();

  auto next = makeOpener();
  next->open(video);
  player->finish(plat::MoviePlayer::kPlaybackError);
  harness->settle();
  ASSERT_NE(harness->alert(), nullptr) << "a later failure asks again";
  EXPECT_EQ(harness->alert()->message(), FileOpener::kOpenFailedQuestion);
}

TEST_F(FileOpenerTest, NoProgramForTheFileSaysSo) {
  auto opener = makeOpener();
  // Takes effect although the opener exists already, since both hold the same fake.
  openIn->canOpen = false;
  auto other = write("archive.rar", std::string("Rar!"));
  opener->open(other);
  harness->advance(0.5);
  // The viewer cannot show it and asks; "确定" hands it on, and nothing takes it.
  ASSERT_NE(harness->alert(), nullptr);
  ASSERT_TRUE(harness->answerAlert(1));
  harness->advance(0.5);
  // The fake records the offer even when it refuses the file.
  EXPECT_EQ(openIn->offered, std::vector<std::string>{other.string()});
  auto* sheet = harness->actionSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->title(), "没有程序可以打开此文件");
  EXPECT_EQ(sheet->buttonTitles(), std::vector<std::string>{"确定"});
  harness->png(support::screenshotPath("file-opener-no-program"));
  EXPECT_TRUE(harness->answerActionSheet(0));
  harness->advance(0.5);
  EXPECT_EQ(harness->actionSheet(), nullptr);
}

TEST_F(FileOpenerTest, OpenInWithoutTheDesktopsOpenerProgramSaysSo) {
  FileOpener::Services services;
  // The real hand-off, given a program path that does not exist. No makePlayer is set, as an
  // archive never reaches the player.
  services.openIn = std::make_shared<plat::DesktopOpenIn>(
      plat::DesktopOpener((home.path() / "no-such-opener").string()));
  auto opener = FileOpener::create(FileOpener::Options(), services);
  opener->open(write("archive.rar", std::string("Rar!")));
  harness->advance(0.5);
  ASSERT_NE(harness->alert(), nullptr);
  ASSERT_TRUE(harness->answerAlert(1));
  // Polls for up to 10 s of real time, because the real hand-off need not answer within a fixed
  // span of the manual clock.
  ASSERT_TRUE(harness->runUntil([&] { return harness->actionSheet() != nullptr; }, 10));
  EXPECT_EQ(harness->actionSheet()->title(), FileOpener::kNoProgramTitle);
}

TEST_F(FileOpenerTest, TheViewersHandOffWaitsAsTheCallerAsks) {
  for (double delay : {0.0, 0.3}) {
    SCOPED_TRACE(delay);
    // The fake is shared by both rounds; the first round's file would spoil the emptiness check of
    // the second.
    openIn->offered.clear();
    FileOpener::Options options;
    options.viewerHandOffDelaySeconds = delay;
    auto opener = makeOpener(options);
    auto other = write("data.bin", std::string("\x01\x02", 2));
    opener->open(other);
    harness->advance(0.5);
    auto* viewer = dynamic_cast<WebViewController*>(top());
    ASSERT_NE(viewer, nullptr);
    ASSERT_NE(harness->alert(), nullptr);
    ASSERT_TRUE(harness->answerAlert(1));
    harness->advance(0.31);
    // With a delay of 0 the file has been offered by 0.31 s. With 0.3 it has not, as the viewer's
    // delay is not the whole wait, but it has by 0.62 s.
    EXPECT_EQ(openIn->offered.empty(), delay > 0);
    harness->advance(0.31);
    EXPECT_EQ(openIn->offered, std::vector<std::string>{other.string()});
    viewer->exit();
    harness->advance(0.5);
    EXPECT_EQ(top(), root.get());
  }
}

}  // namespace
}  // namespace tw
