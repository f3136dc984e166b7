/*
 * Drives the whole app shell through a simulated launch, with fake clock time, input, network
 * monitors and upload tasks, and checks what the user sees and which services are called. Tests
 * set the starting state first (stored records, monitor status, whether the peer port can be
 * taken), since launch() reads it, and then move time on with advance() or settle(). The shared
 * `calls` list holds service calls in the order they were made, so a test clears it before the
 * action it wants to isolate. Stored state outlives launch(), which lets a test start the app
 * again on the same records.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/shell/AppDelegate.h"
#include "app/shell/ProductGuideView.h"
#include "app/shell/ShellFixture.h"
#include "app/shell/TrsMainPageViewController.h"
#include "app/shell/ViewController.h"
#include "app/shell/WTUIManager.h"
#include "peer/task/TpTaskManager.h"
#include "ui/Label.h"

namespace tw::testing {
namespace {

using ui::AlertView;

TEST_F(ShellTest, LaunchBuildsTheStackAndRunsTheStartStepsInOrder) {
  launch();
  ASSERT_NE(app->navigationController(), nullptr);
  EXPECT_EQ(WTUIManager::mainNavigationController(), app->navigationController());
  EXPECT_TRUE(app->navigationController()->isNavigationBarHidden());
  EXPECT_EQ(ui::testing::Harness::windowFrame(app->navigationController()->view()),
            (ui::Rect{0, 20, 320, 460}));
  ASSERT_EQ(app->navigationController()->viewControllers().size(), 1u);
  EXPECT_EQ(app->navigationController()->viewControllers()[0].get(), app->viewController());
  // The comparison is on the whole list, so an extra, missing or reordered start step fails it. A
  // step added to launch has to be added here at its place.
  std::vector<std::string> expected = {"root.startDiscover", "root.reportUsage",
                                       "bindThumbnailThread", "startServer"};
  EXPECT_EQ(calls, expected);
  EXPECT_NE(harness->label(TrsMainPageViewController::kTitle), nullptr);
  EXPECT_EQ(app->getCurNetStatus(), NetStatusNone);
}

TEST_F(ShellTest, TheTourShowsOnceAndItsFlagIsWrittenBeforeIt) {
  for (const char* stored : {"", "no", "hadShow"}) {
    SCOPED_TRACE(stored);
    // The key is removed on each pass because the launch before it left "hadShow" behind; without
    // this the "no" row would start from that flag. The empty string means no stored value at all,
    // and "no" shows that a value other than "hadShow" still brings the tour up.
    defaults->removeObjectForKey(ViewController::kBootStatusKey);
    if (*stored) BPSystem::writeValue(stored, ViewController::kBootStatusKey);
    launch();
    bool shown = harness->find<ProductGuideView>() != nullptr;
    EXPECT_EQ(shown, std::string(stored) != "hadShow");
    EXPECT_EQ(BPSystem::getValueWithKey(ViewController::kBootStatusKey), "hadShow");
  }
  // The next start of a process that showed it: none.
  openStores();
  launch();
  EXPECT_EQ(harness->find<ProductGuideView>(), nullptr);
}

TEST_F(ShellTest, TheTourClosesHalfASecondAfterTheLastPageIsPulledPast690) {
  launch();
  auto* tour = harness->find<ProductGuideView>();
  ASSERT_NE(tour, nullptr);
  harness->scroll(tour->scrollView(), {690, 0});
  // A full second is twice the closing delay, so a tour still present here proves that 690 started
  // no close, not merely that one is pending.
  harness->advance(1);
  ASSERT_NE(harness->find<ProductGuideView>(), nullptr) << "690 is not past the end";
  harness->scroll(tour->scrollView(), {691, 0});
  // The two advances bracket the delay: still open 0.4 s after the pull, gone at 0.6 s.
  harness->advance(0.4);
  EXPECT_NE(harness->find<ProductGuideView>(), nullptr);
  harness->advance(0.2);
  EXPECT_EQ(harness->find<ProductGuideView>(), nullptr);
}

TEST_F(ShellTest, TheWheelAndTheArrowsTurnTheTourPagesAndAMouseDragLeavesIt) {
  host->status = internet->status = NetStatusWiFi;  // no network alert over the tour
  launch();
  auto* tour = harness->find<ProductGuideView>();
  ASSERT_NE(tour, nullptr);
  const ui::Point middle{160, 240};
  // The rows build on each other: each starts on the page the row before it left. Pages are 320
  // wide, so offsets 0, 320 and 640 are dots 0, 1 and 2. The last row must end on page 2, because
  // the closing drag below is tried from there.
  struct Step {
    const char* what;
    std::function<void()> act;
    double offset;
    int dot;
  } steps[] = {
      {"a notch down",
       [&] {
         harness->wheel(middle, {0, 40});
       },
       320, 1},
      {"the right arrow", [&] { harness->press(ui::Key::kRight); }, 640, 2},
      {"a notch down on the last page",
       [&] {
         harness->wheel(middle, {0, 40});
       },
       640, 2},
      {"the left arrow", [&] { harness->press(ui::Key::kLeft); }, 320, 1},
      {"a notch up",
       [&] {
         harness->wheel(middle, {0, -40});
       },
       0, 0},
      {"two quick notches",
       [&] {
         // Both notches come before any time passes, so the second arrives while the first turn
         // may still be under way. It must count from the page being turned to: 0 to 640, not 0 to
         // 320.
         harness->wheel(middle, {0, 40});
         harness->wheel(middle, {0, 40});
       },
       640, 2},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    harness->advance(1);
    EXPECT_EQ(tour->scrollView().contentOffset().x, step.offset);
    EXPECT_EQ(tour->pageControl().currentPage(), step.dot);
    ASSERT_NE(harness->find<ProductGuideView>(), nullptr) << "only a drag leaves the tour";
  }
  // The mouse is the finger: a drag of the last page to the left closes it.
  harness->drag({300, 240}, {100, 240});
  harness->advance(0.6);
  EXPECT_EQ(harness->find<ProductGuideView>(), nullptr);
}

TEST_F(ShellTest, TheTourFollowsItsPagesAndItsDots) {
  launch();
  auto* tour = harness->find<ProductGuideView>();
  ASSERT_NE(tour, nullptr);
  struct Case {
    double offset;
    int page;
  } cases[] = {{0, 0}, {319, 0}, {320, 1}, {700, 2}, {1000, 2}, {330, 1}};
  // The page is the offset divided by 320, rounded down and held to the last page: 319 gives 0,
  // 700 gives 2, and 1000 would give 3 but stays at 2. The callback is called by hand after the
  // offset is set.
  for (auto c : cases) {
    tour->scrollView().setContentOffset({c.offset, 0});
    tour->didScroll(tour->scrollView());
    EXPECT_EQ(tour->pageControl().currentPage(), c.page) << c.offset;
  }
  // The other direction: the dot is set first and changePage() turns it into an offset, 2 * 320 =
  // 640.
  tour->pageControl().setCurrentPage(2);
  tour->changePage();
  EXPECT_EQ(tour->scrollView().contentOffset().x, 640);
}

// Each row: at time t (seconds after launch) monitor m reports status s; the alert message
// expected on screen afterwards ("" none); whether to dismiss it then.
struct Step {
  // Absolute, not a delay since the previous row, so rows must be in time order; two rows may
  // share a time.
  double at;
  // Upper-case 'H' and 'I' set what the host or internet monitor will answer when it is next read,
  // without reporting a change. The lower-case letters report one at once.
  char monitor;  // 'h' host, 'i' internet, 't' only time passes
  NetStatus status;
  const char* alert;
  bool dismiss;
};

class NetworkAlerts : public ShellTest {
 protected:
  int alertsRaised = 0;
  // Launches the app itself, so a test sets up flags such as refuseHost or the stores before
  // calling it, and must not launch again.
  void play(const std::vector<Step>& steps) {
    launch();
    double now = 0;
    for (const auto& s : steps) {
      // Turns absolute times into steps: rows at 0.1, 0.1 and 2.4 advance by 0.1, 0 and 2.3.
      harness->advance(s.at - now);
      now = s.at;
      if (s.monitor == 'h') host->change(s.status);
      if (s.monitor == 'i') internet->change(s.status);
      if (s.monitor == 'H') host->status = s.status;
      if (s.monitor == 'I') internet->status = s.status;
      harness->settle();
      AlertView* alert = harness->alert();
      SCOPED_TRACE(::testing::Message() << "at " << s.at);
      if (*s.alert) {
        // A failure here leaves play() but not the test that called it, so checks after play()
        // still run and may fail as a consequence.
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->message(), s.alert);
        EXPECT_EQ(alert->title(), "");
      } else {
        EXPECT_EQ(alert, nullptr);
      }
      // Dismissal comes after the checks, so the alert is seen in its own row and is gone for the
      // next one.
      if (s.dismiss && alert) harness->answerAlert(0);
    }
  }
};

TEST_F(NetworkAlerts, CellularAtLaunchAlertsOnceAndTheSecondReadChangesNothing) {
  // The first reading falls between 2.4 and 2.6 s and raises the alert. The second has happened by
  // 3.1 s with the same status, and must stay silent although the alert was already dismissed.
  play({{0.1, 'H', NetStatusWWAN, "", false},
        {0.1, 'I', NetStatusWWAN, "", false},
        {2.4, 't', NetStatusWWAN, "", false},
        {2.6, 't', NetStatusWWAN, AppDelegate::kCellularMessage, true},
        {3.1, 't', NetStatusWWAN, "", false}});
  EXPECT_EQ(app->getCurNetStatus(), NetStatusWWAN);
}

TEST_F(NetworkAlerts, StatusIsZeroBeforeTheFirstReading) {
  host->status = NetStatusWiFi;
  internet->status = NetStatusWiFi;
  launch();
  harness->advance(2.4);
  EXPECT_EQ(app->getCurNetStatus(), NetStatusNone);
  harness->advance(0.2);
  EXPECT_EQ(app->getCurNetStatus(), NetStatusWiFi);
  EXPECT_EQ(harness->alert(), nullptr);
}

TEST_F(NetworkAlerts, NoNetworkWithinFiveSecondsOfAnAlertRaisesNone) {
  // The cellular alert comes up at about 2.5 s. Losing the network at 4.0 is some 1.5 s later and
  // stays silent; at 8.0 it is about 5.5 s later and alerts. The limit counts from the last alert,
  // whatever its message was.
  play({{0.1, 'H', NetStatusWWAN, "", false},
        {0.1, 'I', NetStatusWWAN, "", false},
        {2.6, 't', NetStatusWWAN, AppDelegate::kCellularMessage, true},
        {4.0, 'i', NetStatusNone, "", false},
        {8.0, 'i', NetStatusNone, AppDelegate::kNoNetworkMessage, false}});
}

TEST_F(NetworkAlerts, NoNetworkTwiceFarApartAlertsTwiceOnlyWhenTheFirstWasDismissed) {
  // The alerts are 6 s apart, past the five-second limit, so at 16.0 it is the undismissed alert
  // that holds the next one back, not the time.
  play({{0.1, 'H', NetStatusWiFi, "", false},
        {0.1, 'I', NetStatusWiFi, "", false},
        {4.0, 'i', NetStatusNone, AppDelegate::kNoNetworkMessage, true},
        {10.0, 'i', NetStatusNone, AppDelegate::kNoNetworkMessage, false},
        {16.0, 'i', NetStatusNone, AppDelegate::kNoNetworkMessage, false}});
  // The one on screen since 10 s is the only one: none waits behind it.
  EXPECT_TRUE(AlertView::waitingAlerts().empty());
}

TEST_F(NetworkAlerts, WwanToWifiRaisesNothingAndEveryReadingAsksForDiscovery) {
  play({{0.1, 'H', NetStatusWWAN, "", false},
        {0.1, 'I', NetStatusWWAN, "", false},
        {3.1, 't', NetStatusWWAN, AppDelegate::kCellularMessage, true},
        {9.0, 'i', NetStatusWiFi, "", false},
        {9.5, 'i', NetStatusWiFi, "", false}});
  // Two readings after launch plus the two internet reports at 9.0 and 9.5 make four. The last
  // repeats the status already known and still counts. The launch step is recorded as
  // "root.startDiscover" and is not among them.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "startDiscover"), 4);
}

TEST_F(NetworkAlerts, ARefusedHostMonitorReadsAsNoNetwork) {
  refuseHost = true;
  internet->status = NetStatusWiFi;
  launch();
  harness->advance(2.6);
  ASSERT_NE(harness->alert(), nullptr);
  EXPECT_EQ(harness->alert()->message(), AppDelegate::kNoNetworkMessage);
  harness->answerAlert(0);
  // By now the second reading has replaced the host's answer with the internet monitor's, so the
  // status ends as WiFi although the first reading raised an alert.
  harness->advance(0.5);
  EXPECT_EQ(app->getCurNetStatus(), NetStatusWiFi);
}

TEST_F(ShellTest, SessionExpiryCleansTheRecordsAndAlertsOnceWhileOnScreen) {
  auto user = std::make_shared<User>();
  user->mUserId = "u1";
  user->mUserName = "name";
  user->mNickName = "nick";
  user->mJumpKey = "jk";
  user->mSessionId = "sid";
  ASSERT_EQ(BPSystem::writeUserToPlist(user), 0);
  launch();
  // Launch does not restore a member stored without a drive record, so the login is set by hand.
  BPSystem::setUser(user);
  for (int i = 0; i < 3; ++i) {
    rt::NotificationCenter::defaultCenter().post(AppDelegate::kSessionExpireNotification);
  }
  harness->settle();
  ASSERT_NE(harness->alert(), nullptr);
  EXPECT_EQ(harness->alert()->message(), AppDelegate::kSessionExpiredMessage);
  EXPECT_TRUE(AlertView::waitingAlerts().empty());
  EXPECT_EQ(BPSystem::loadUserFromPlist(), nullptr);
  // Expiry empties the stored record but leaves the member in memory logged in; the two are
  // checked apart.
  EXPECT_TRUE(BPSystem::isLoged());
  harness->answerAlert(0);
  rt::NotificationCenter::defaultCenter().post(AppDelegate::kSessionExpireNotification);
  harness->settle();
  EXPECT_NE(harness->alert(), nullptr) << "a later expiry alerts again";
}

TEST_F(ShellTest, TheStatesDriveDiscoveryAndTerminationPostsTheNotification) {
  launch();
  calls.clear();
  int terminations = 0;
  auto seen = rt::NotificationCenter::defaultCenter().addObserver(
      TpTaskManager::kAppTerminateNotification, [&](const rt::Notification&) { ++terminations; });
  harness->minimize();
  harness->restore();
  std::vector<std::string> expected = {"stopDiscover", "startDiscover", "startServer"};
  EXPECT_EQ(calls, expected);
  harness->close();
  EXPECT_EQ(terminations, 1);
  // No clock time was advanced, so the first network reading never came.
  EXPECT_EQ(app->getCurNetStatus(), NetStatusNone);
}

// A second copy cannot take the peer port: it says so on its main page, once, instead of
// running with peer transfer silently off.
TEST_F(ShellTest, APeerPortTakenByAnotherCopyIsToldOnce) {
  for (bool listens : {true, false}) {
    SCOPED_TRACE(listens ? "port free" : "port taken");
    // Set before launch(), which is when the server is started.
    serverListens = listens;
    launch();
    EXPECT_EQ(app->navigationController()->viewControllers().size(), 1u) << "on the main page";
    auto* alert = harness->alert();
    if (listens) {
      EXPECT_EQ(alert, nullptr);
      continue;
    }
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title(), AppDelegate::kPortTakenTitle);
    EXPECT_EQ(alert->message(), AppDelegate::kPortTakenMessage);
    EXPECT_EQ(alert->buttonTitles(), std::vector<std::string>{"确定"});
    harness->answerAlert(0);
    // Restoring starts the server again, as the state test shows, and the port is still taken; the
    // alert must not return for that second attempt.
    harness->minimize();
    harness->restore();
    EXPECT_EQ(harness->alert(), nullptr) << "told once a run";
  }
}

TEST_F(ShellTest, ASavedLoginIsRestoredOnlyWithBothRecords) {
  auto user = std::make_shared<User>();
  user->mUserId = "u1";
  user->mUserName = "";
  user->mNickName = "";
  user->mJumpKey = "jk";
  user->mSessionId = "sid";
  auto cart = std::make_shared<HobCart>();
  cart->mVantorID = "v";
  cart->mSessionID = "cs";
  cart->mAllSize = 100;
  cart->mUsedSize = 0;
  ASSERT_EQ(BPSystem::writeUserToPlist(user), 0);
  launch();
  EXPECT_FALSE(BPSystem::isLoged()) << "a member without a drive record";
  ASSERT_EQ(BPSystem::writeHobcartToPlist(cart), 0);
  // Reopens the stores on what was written, standing for the next start of the program.
  openStores();
  launch();
  ASSERT_TRUE(BPSystem::isLoged()) << "an empty name and an empty drive still restore";
  EXPECT_EQ(BPSystem::getUserId(), "u1");
}

TEST_F(ShellTest, LogoutForgetsTheMemberAndPopsToTheRoot) {
  launch();
  auto user = std::make_shared<User>();
  user->mUserId = "u1";
  BPSystem::setUser(user);
  app->navigationController()->pushViewController(std::make_shared<TwoLayerViewController>(),
                                                  false);
  calls.clear();
  app->viewController()->logout();
  // Gives the pop back to the root time to finish before the stack is counted.
  harness->advance(1);
  std::vector<std::string> expected = {"stopAllUploadTask", "cloudLogout", "resetPhotoStatuses"};
  EXPECT_EQ(calls, expected);
  EXPECT_FALSE(BPSystem::isLoged());
  EXPECT_EQ(app->navigationController()->viewControllers().size(), 1u);
}

TEST_F(ShellTest, ALogoutWhoseStoredLoginCannotBeEmptiedSaysSo) {
  launch();
  auto user = std::make_shared<User>();
  user->mUserId = "u1";
  BPSystem::setUser(user);
  // A protected store whose folder cannot be made: every write fails.
  std::ofstream(folder / "not-a-folder") << "x";
  // Its parent is a regular file, so the folder cannot be created whatever the user's permissions
  // are.
  rt::CredentialStore broken(folder / "not-a-folder" / "credentials");
  BPSystem::useStores(defaults.get(), &broken);
  app->viewController()->logout();
  harness->advance(1);
  // The member is logged out in memory even when the stored login could not be emptied; the alert
  // is the sign that the record may remain.
  EXPECT_FALSE(BPSystem::isLoged());
  ASSERT_NE(harness->alert(), nullptr);
  EXPECT_EQ(harness->alert()->message(), ViewController::kLogoutFailedMessage);
  harness->answerAlert(0);
  // The stores are passed as plain pointers and `broken` is a local, so the fixture's own are put
  // back before it goes out of scope.
  BPSystem::useStores(defaults.get(), credentials.get());

  BPSystem::setUser(user);
  app->viewController()->logout();
  harness->advance(1);
  EXPECT_EQ(harness->alert(), nullptr) << "a logout that emptied the stores says nothing";
}

TEST_F(ShellTest, TheUploadQueueIsOneForTheProcessAndStopsWhenTheProgramResignsActive) {
  launch();
  auto queue = app->getGlobalUploadManager();
  ASSERT_TRUE(queue);
  EXPECT_EQ(app->getGlobalUploadManager(), queue);
  auto item = std::make_shared<UploadInfo>();
  item->mLocalPath = "/tmp/a.jpg";
  queue->uploadFileWithInfo({item});
  ASSERT_EQ(item->mUploadStatus, UploadStatusUploading);
  harness->minimize();
  // Resigning active marks the running item failed instead of pausing it, and its task is stopped
  // exactly once.
  EXPECT_EQ(item->mUploadStatus, UploadStatusFailed);
  EXPECT_EQ(uploadTasks.stops.size(), 1u);
}

TEST_F(ShellTest, LogoutWithAnUploadWaitingOrRunningAsksFirst) {
  launch();
  auto user = std::make_shared<User>();
  user->mUserId = "u1";
  BPSystem::setUser(user);
  auto queue = app->getGlobalUploadManager();
  auto item = std::make_shared<UploadInfo>();
  item->mLocalPath = "/tmp/a.jpg";
  queue->uploadFileWithInfo({item});
  // Cleared so that an empty list after the refusal proves that no logout step ran before the
  // answer, and so that the first entry later on belongs to the accepted logout.
  calls.clear();

  app->viewController()->logout();
  harness->settle();
  ASSERT_NE(harness->alert(), nullptr);
  EXPECT_EQ(harness->alert()->title(), "提示");
  EXPECT_EQ(harness->alert()->message(), "注销将取消正在上传的任务,是否确定注销");
  EXPECT_EQ(harness->alert()->buttonTitles(), (std::vector<std::string>{"取消", "确定"}));
  // Button 0 is 取消: the login, the queue and the running upload all stay as they were.
  harness->answerAlert(0);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(BPSystem::isLoged());
  EXPECT_EQ(item->mUploadStatus, UploadStatusUploading);

  app->viewController()->logout();
  harness->settle();
  ASSERT_NE(harness->alert(), nullptr);
  // Button 1 is 确定: the upload is stopped, the queue emptied and the member logged out.
  harness->answerAlert(1);
  EXPECT_FALSE(BPSystem::isLoged());
  EXPECT_EQ(item->mUploadStatus, UploadStatusFailed);
  EXPECT_EQ(uploadTasks.stops.size(), 1u);
  EXPECT_TRUE(queue->getUPloadList().empty());
  EXPECT_EQ(calls.front(), "stopAllUploadTask");

  // With only finished or failed items left, no question.
  queue->uploadFileWithInfo({item});
  // Leaves the item in the queue as failed, so this logout meets a queue with an entry but nothing
  // waiting or running. The member is set again because the accepted logout removed it.
  queue->stopAllUpload();
  BPSystem::setUser(user);
  app->viewController()->logout();
  harness->settle();
  EXPECT_EQ(harness->alert(), nullptr);
  EXPECT_FALSE(BPSystem::isLoged());
}

}  // namespace
}  // namespace tw::testing
