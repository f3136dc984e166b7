/*
 * Drives the shell's screens and stores the way a user and the system would, then checks what is
 * shown and what is kept. Fixture tests get fresh stores in a folder of their own; those that need
 * screens call launch() first, then tap or press and read the labels. Work done on the worker
 * comes back through the main loop, so such checks turn the loop with runUntil or advance.
 * BPSystem is used through static calls, so a store, member, orientation or device model set in
 * one test lasts until something puts it back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "app/shell/BPSystem.h"
#include "app/shell/ReleaseNoteViewController.h"
#include "app/shell/SettingMainPageViewController.h"
#include "app/shell/ShellFixture.h"
#include "app/shell/TrsMainPageViewController.h"
#include "app/shell/TwFileManager.h"
#include "app/shell/ViewController.h"
#include "app/shell/WTUIManager.h"
#include "cloud/task/BpThread.h"
#include "support/Screenshots.h"
#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/MainThread.h"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

// A member with the texts a record write asks for, so a test can blank one field and see that
// field's effect alone. mSex is left unset on purpose: the write fills it in.
std::shared_ptr<User> fullUser() {
  auto user = std::make_shared<User>();
  user->mUserId = "u1";
  user->mUserName = "alice";
  user->mNickName = "Alice";
  user->mJumpKey = "jump";
  user->mSessionId = "session";
  user->mCurLoginStatus = 3;
  return user;
}

// Units change at powers of 1024. 1048575 is one byte short of a megabyte, so it stays in KB,
// where 1048575 / 1024 = 1023.999 rounds to 1024.00. 5000000000 / 1073741824 = 4.657 gives 4.66GB.
TEST(CacheSizeText, ChoosesTheUnitByTheSize) {
  struct Case { uint64_t bytes; const char* text; } cases[] = {
      {0, "0.00KB"},       {512, "0.50KB"},       {1048575, "1024.00KB"},
      {1048576, "1.00MB"}, {5242880, "5.00MB"},   {1ull << 30, "1.00GB"},
      {5000000000ull, "4.66GB"}};
  for (auto c : cases) EXPECT_EQ(SettingMainPageViewController::cacheSizeText(c.bytes), c.text);
  // 3 << 29 is 1610612736 bytes, one and a half times 1 << 30.
  EXPECT_EQ(SettingMainPageViewController::gigabytesText(3ull << 29), "1.50GB");
}

// One write spreads the record over two stores under the same key names: plain fields go to user
// defaults, the jump key and session to the credential store. The secrets must be missing from the
// first, not merely present in the second.
TEST_F(ShellTest, MemberRecordSecretsLiveOnlyInTheProtectedStore) {
  auto user = fullUser();
  ASSERT_EQ(BPSystem::writeUserToPlist(user), 0);
  EXPECT_EQ(user->mSex, "") << "an absent sex is stored, and set, as empty";
  EXPECT_FALSE(defaults->objectForKey("writeUserToPlist_mJumpKey"));
  EXPECT_FALSE(defaults->objectForKey("writeUserToPlist_mSessionId"));
  EXPECT_EQ(credentials->stringForKey("writeUserToPlist_mSessionId"), "session");
  EXPECT_EQ(defaults->stringForKey("writeUserToPlist_mCurLoginStatus"), "3");
  struct stat st {};
  // The mode is read from the file itself. Masking with 0777 leaves the permission bits, and 0600
  // lets the owner read and write and gives group and others nothing.
  ASSERT_EQ(::stat(credentials->file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Drops both store objects and opens their files again, so the load below has to work from what
  // reached the disk.
  openStores();
  auto loaded = BPSystem::loadUserFromPlist();
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->mUserName, "alice");
  EXPECT_EQ(loaded->mJumpKey, "jump");
  EXPECT_EQ(loaded->mCurLoginStatus, 3);
}

// Absent and empty differ. An absent field makes the write fail with -1; an empty one is written
// with 0. The load then turns down a record with an empty session or user id, but accepts an empty
// nickname or user name.
TEST_F(ShellTest, MemberRecordWriteRefusesAbsentFieldsAndLoadRefusesEmptySecrets) {
  struct Case { const char* field; bool absent; int write; bool loads; } cases[] = {
      {"mNickName", false, 0, true}, {"mUserName", false, 0, true},
      {"mSessionId", false, 0, false}, {"mUserId", false, 0, false},
      {"mJumpKey", true, -1, false},  {"mUserName", true, -1, false}};
  for (auto c : cases) {
    SCOPED_TRACE(std::string(c.field) + (c.absent ? " absent" : " empty"));
    // The cases share the stores, so each starts from a cleaned record; otherwise values from an
    // earlier case could decide whether a later load succeeds.
    BPSystem::cleanUserAndHobcartInfo();
    auto user = fullUser();
    // Points at the field to change, so one loop serves them all. A name not listed here falls
    // through to mJumpKey.
    std::optional<std::string>* f = std::string(c.field) == "mNickName" ? &user->mNickName
                                    : std::string(c.field) == "mUserName" ? &user->mUserName
                                    : std::string(c.field) == "mSessionId" ? &user->mSessionId
                                    : std::string(c.field) == "mUserId" ? &user->mUserId
                                                                        : &user->mJumpKey;
    *f = c.absent ? std::nullopt : std::optional<std::string>("");
    EXPECT_EQ(BPSystem::writeUserToPlist(user), c.write);
    EXPECT_EQ(BPSystem::loadUserFromPlist() != nullptr, c.loads);
  }
  EXPECT_EQ(BPSystem::writeUserToPlist(nullptr), -1);
}

// Sizes are stored as decimal text, so 5000000000, above the 32-bit limit of 4294967295, comes
// back whole. A used size of 0 is a valid empty drive, while a total of 0 is refused before the
// stored record changes.
TEST_F(ShellTest, DriveRecordKeepsLargeSizesAndAnEmptyDrive) {
  auto cart = std::make_shared<HobCart>();
  cart->mVantorID = "v1";
  cart->mSessionID = "drive-session";
  cart->mUsedSize = 5000000000ull;
  cart->mAllSize = 10000000000ull;
  ASSERT_EQ(BPSystem::writeHobcartToPlist(cart), 0);
  EXPECT_EQ(defaults->stringForKey("writeHobcartToPlist_mUsedSize"), "5000000000");
  EXPECT_FALSE(defaults->objectForKey("writeHobcartToPlist_mSessionID"));
  auto loaded = BPSystem::loadHobcartFromPlist();
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->mUsedSize, 5000000000ull);
  cart->mUsedSize = 0;
  EXPECT_EQ(BPSystem::writeHobcartToPlist(cart), 0);
  ASSERT_NE(BPSystem::loadHobcartFromPlist(), nullptr);
  EXPECT_EQ(BPSystem::loadHobcartFromPlist()->mUsedSize, 0u);
  cart->mAllSize = 0;
  EXPECT_EQ(BPSystem::writeHobcartToPlist(cart), -1);
  EXPECT_EQ(BPSystem::loadHobcartFromPlist()->mAllSize, 10000000000ull) << "old values stay";
}

// The same three calls run with a credential store that cannot write and then with the working
// one, so the difference in their results comes from the store. The writes report failure as -1,
// the clean as false.
TEST_F(ShellTest, AFailedProtectedStoreWriteIsReportedByEveryRecordWrite) {
  auto cart = std::make_shared<HobCart>();
  cart->mVantorID = "v1";
  cart->mSessionID = "drive-session";
  cart->mAllSize = 100;
  // A regular file takes the name the store needs for its folder. Nothing can be created beneath a
  // file, so the store's writes fail whatever rights the test runs with.
  std::ofstream(folder / "not-a-folder") << "x";
  rt::CredentialStore broken(folder / "not-a-folder" / "credentials");
  BPSystem::useStores(defaults.get(), &broken);
  EXPECT_EQ(BPSystem::writeUserToPlist(fullUser()), -1);
  EXPECT_EQ(BPSystem::writeHobcartToPlist(cart), -1);
  EXPECT_FALSE(BPSystem::cleanUserAndHobcartInfo());
  // Also takes BPSystem off the local store before that goes out of scope: TearDown calls logout()
  // before it clears the store pointers.
  BPSystem::useStores(defaults.get(), credentials.get());
  EXPECT_EQ(BPSystem::writeUserToPlist(fullUser()), 0);
  EXPECT_EQ(BPSystem::writeHobcartToPlist(cart), 0);
  EXPECT_TRUE(BPSystem::cleanUserAndHobcartInfo());
}

// Cleaning works on the stores and does not sign anyone out; the member given to setUser() stays
// until logout().
TEST_F(ShellTest, CleanEmptiesBothStoresButKeepsTheMemberInMemory) {
  auto user = fullUser();
  BPSystem::writeUserToPlist(user);
  BPSystem::setUser(user);
  // Planted directly, so that the clean has a value to blank under this key.
  defaults->setObject("userpassword", "old-place");
  BPSystem::cleanUserAndHobcartInfo();
  EXPECT_EQ(BPSystem::loadUserFromPlist(), nullptr);
  EXPECT_EQ(BPSystem::loadHobcartFromPlist(), nullptr);
  // The stores hold no usable record by now, so this answer comes from the member in memory.
  EXPECT_TRUE(BPSystem::isLoged());
  EXPECT_EQ(credentials->stringForKey("writeUserToPlist_mSessionId"), "");
  EXPECT_EQ(defaults->stringForKey("userpassword"), "");
  EXPECT_EQ(defaults->stringForKey("username"), "");
  BPSystem::logout();
  EXPECT_FALSE(BPSystem::isLoged());
}

// Sets up a session id that is in user defaults and not in the credential store. Loading the
// record returns it, writes it to the credential store and removes the old key, so the move is a
// side effect of reading.
TEST_F(ShellTest, ASecretLeftInUserDefaultsMovesToTheProtectedStore) {
  auto user = fullUser();
  BPSystem::writeUserToPlist(user);
  credentials->removeKey("writeUserToPlist_mSessionId");
  // The text differs from the "session" written above, so the checks can tell which value the load
  // found.
  defaults->setObject("writeUserToPlist_mSessionId", "old-session");
  auto loaded = BPSystem::loadUserFromPlist();
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->mSessionId, "old-session");
  EXPECT_EQ(credentials->stringForKey("writeUserToPlist_mSessionId"), "old-session");
  EXPECT_FALSE(defaults->objectForKey("writeUserToPlist_mSessionId"));
}

// Writing an empty text is refused with -1 and leaves the earlier "a" in place. A stored value
// that is not text, here the number 5, reads as no value.
TEST_F(ShellTest, StringStoreAndDeviceQuestions) {
  EXPECT_EQ(BPSystem::writeValue("a", "k"), 0);
  EXPECT_EQ(BPSystem::writeValue("", "k"), -1);
  EXPECT_EQ(BPSystem::getValueWithKey("k"), "a");
  defaults->setObject("n", 5);
  EXPECT_EQ(BPSystem::getValueWithKey("n"), std::nullopt);
  EXPECT_FALSE(BPSystem::isIpadDevice());
  for (int o : {0, 1, 2}) {
    BPSystem::setDeviceOrientation(o);
    EXPECT_FALSE(BPSystem::isDeviceOnLandscape()) << o;
  }
  for (int o : {3, 4}) {
    BPSystem::setDeviceOrientation(o);
    EXPECT_TRUE(BPSystem::isDeviceOnLandscape()) << o;
  }
  // TearDown has no call of its own for orientation or model, so the test sets both back for the
  // tests that follow in this process.
  BPSystem::setDeviceOrientation(BPSystem::kPortrait);
  BPSystem::setDeviceModel("iPad Simulator");
  EXPECT_TRUE(BPSystem::isIpadDevice());
  BPSystem::setDeviceModel("Linux");
}

// The title is given before the screen has a label, so the screen must remember it apart from the
// view. Covering the screen lets the memory warning drop its view, and popping builds a new label
// that needs the remembered text.
TEST_F(ShellTest, ATitleSetBeforeLoadingShowsAgainAfterAnUnload) {
  launch();
  auto screen = std::make_shared<TwoLayerViewController>();
  screen->setTitleLayerTitleText("文件传输");
  app->navigationController()->pushViewController(screen, false);
  harness->settle();
  EXPECT_EQ(screen->getTitleLayerTitleLabel()->text(), "文件传输");
  auto above = std::make_shared<TwoLayerViewController>();
  app->navigationController()->pushViewController(above, false);
  harness->settle();
  harness->memoryWarning();
  // Without this check the test could pass with the first label still alive and prove nothing
  // about loading again.
  ASSERT_FALSE(screen->isViewLoaded());
  app->navigationController()->popViewController(false);
  harness->settle();
  ASSERT_NE(screen->getTitleLayerTitleLabel(), nullptr);
  EXPECT_EQ(screen->getTitleLayerTitleLabel()->text(), "文件传输");
}

// Shows are not counted: two of them put up one indicator, and a single hide takes it away.
TEST_F(ShellTest, TheIndicatorShowsOnceAndHidingNothingChangesNothing) {
  launch();
  auto* root = app->viewController();
  root->hideActivity();
  EXPECT_FALSE(root->getIsLoading());
  root->showActivity();
  root->showActivity();
  EXPECT_TRUE(root->getIsLoading());
  EXPECT_EQ(harness->findAll<ui::ActivityIndicatorView>().size(), 1u);
  root->hideActivity();
  EXPECT_FALSE(root->getIsLoading());
  EXPECT_TRUE(harness->findAll<ui::ActivityIndicatorView>().empty());
}

TEST_F(ShellTest, MainPageSettingsAndAboutSignedOut) {
  // Marks the tour as already shown. This has to come before launch(), because the start reads it.
  BPSystem::writeValue("hadShow", ViewController::kBootStatusKey);
  launch();
  harness->png(support::screenshotPath("shell-main-page"));
  auto* main = app->viewController()->mainPage();
  ASSERT_NE(main, nullptr);
  EXPECT_FALSE(main->transferButton()->isEnabled()) << "no transfer screens registered";
  ASSERT_TRUE(harness->tap(*main->settingsButton()));
  harness->advance(1);
  auto* settings = dynamic_cast<SettingMainPageViewController*>(
      app->navigationController()->topViewController());
  ASSERT_NE(settings, nullptr);
  EXPECT_NE(harness->label("设置"), nullptr);
  EXPECT_NE(harness->label("帐号"), nullptr);
  EXPECT_NE(harness->label("用户登录"), nullptr);
  auto* cache = dynamic_cast<ui::Label*>(harness->viewWithTag(SettingMainPageViewController::kTagCacheSize));
  ASSERT_NE(cache, nullptr);
  // The label holds a "calculating" text until the size arrives through the loop, so the test
  // waits for the text to change. The few bytes of a fresh start are shown in KB.
  EXPECT_TRUE(harness->runUntil([&] { return cache->text() != "正在计算大小"; }));
  EXPECT_NE(cache->text().find("KB"), std::string::npos) << cache->text();
  harness->png(support::screenshotPath("shell-settings"));

  // The label is just the text inside the row, so the tap goes to the view that holds it.
  ASSERT_TRUE(harness->tap(*harness->label("清除本地缓存")->superview()));
  ASSERT_NE(harness->alert(), nullptr);
  EXPECT_EQ(harness->alert()->message(), "是否清空缓存");
  // Pressed without turning the loop: the clear's result arrives through the loop, and a fast
  // clear would take the panel away before it could be seen.
  harness->alert()->press(1);
  EXPECT_NE(settings->clearingPanel(), nullptr);
  harness->png(support::screenshotPath("shell-settings-clearing"));
  EXPECT_TRUE(harness->runUntil([&] { return settings->clearingPanel() == nullptr; }));

  ASSERT_TRUE(harness->tap(*harness->label("关于")->superview()));
  harness->advance(1);
  EXPECT_NE(harness->label(std::string("Korvin快传") + TW_VERSION), nullptr);
  EXPECT_NE(harness->label(ReleaseNoteViewController::websiteAddress()), nullptr);
  harness->png(support::screenshotPath("shell-about"));
  ASSERT_TRUE(harness->tap(*harness->button(" 返回")));
  harness->advance(1);
  // Compares pointers: going back must uncover the same settings screen, not build another.
  EXPECT_EQ(app->navigationController()->topViewController(), settings);
}

// A tapped link the desktop cannot open, at once or after its program started, says so as
// "open in" does; one that opens says nothing.
TEST_F(ShellTest, AboutsLinksSayWhenNoProgramOpensThem) {
  // taken is what the opener answers at once; failsLater makes it report a failure after it has
  // answered yes. Both kinds of failure must lead to the same sheet.
  struct Case {
    const char* what;
    bool taken;
    bool failsLater;
    bool told;
  } cases[] = {
      {"no program starts", false, false, true},
      {"the program fails", true, true, true},
      {"the program opens it", true, false, false},
  };
  host->status = internet->status = NetStatusWiFi;  // no network alert over the screen
  BPSystem::writeValue("hadShow", ViewController::kBootStatusKey);
  launch();
  auto about = std::make_shared<ReleaseNoteViewController>();
  app->navigationController()->pushViewController(about, false);
  harness->advance(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> asked;
    ui::Application::shared().setUrlOpener(
        [&](const std::string& url, std::function<void()> failedLater) {
          asked.push_back(url);
          // Posted, not called here, so the failure arrives after the opener has returned, as it
          // would from a program that started and then failed.
          if (c.failsLater) ui::mainLoop().post(failedLater);
          return c.taken;
        });
    // tapAt takes a point in the window, so the label's frame is asked for in window coordinates;
    // adding half its width and height hits the middle.
    const ui::Rect link = ui::testing::Harness::windowFrame(
        *harness->label(ReleaseNoteViewController::websiteAddress()));
    harness->tapAt({link.x + link.width / 2, link.y + link.height / 2});
    harness->advance(0.5);
    // Exactly one entry: a tap asks once, and the later failure does not ask again.
    EXPECT_EQ(asked, std::vector<std::string>{ReleaseNoteViewController::websiteAddress()});
    auto* sheet = harness->actionSheet();
    EXPECT_EQ(sheet != nullptr, c.told);
    if (sheet) {
      EXPECT_EQ(sheet->title(), "没有程序可以打开此文件");
      // Closes the sheet, or the next case would find this one still up.
      EXPECT_TRUE(harness->answerActionSheet(0));
      harness->advance(0.5);
    }
  }
  // The last opener refers to locals of the loop that are gone by now, so it is removed before
  // anything else can open a link.
  ui::Application::shared().setUrlOpener(nullptr);
}

TEST_F(ShellTest, OneProductNameOnScreenAndAboutTextsFitTheirLabels) {
  BPSystem::writeValue("hadShow", ViewController::kBootStatusKey);
  launch();
  const std::string name = TrsMainPageViewController::kTitle;
  EXPECT_EQ(name, "Korvin快传");
  EXPECT_EQ(harness->window().statusBarText(), name);
  EXPECT_NE(harness->label(name), nullptr);
  app->viewController()->mainPage()->setbtnPress();
  harness->advance(1);
  ASSERT_TRUE(harness->tap(*harness->label("关于")->superview()));
  harness->advance(1);
  EXPECT_NE(harness->label(name + TW_VERSION), nullptr);
  auto labels = harness->findAll<ui::Label>();
  // Guards the loop below, which would pass without checking anything if no labels were found.
  ASSERT_GT(labels.size(), 5u);
  for (ui::Label* label : labels) {
    SCOPED_TRACE(label->text());
    ui::Rect f = label->frame();
    // A single line must fit by width. Wrapped text is measured at the label's own width, so there
    // the height is what can overflow.
    if (label->numberOfLines() == 1) {
      EXPECT_LE(label->font().measure(label->text()).width, f.width);
    } else {
      ui::Size all = label->font().measure(label->text(), f.width, 0, label->lineBreakMode());
      EXPECT_LE(all.height, f.height);
    }
    // The search tells capitals from small letters, so both spellings are looked for.
    EXPECT_EQ(label->text().find("Tarnwick"), std::string::npos);
    EXPECT_EQ(label->text().find("tarnwick"), std::string::npos);
  }
}

// The row is tapped twice to cover both answers: 0 leaves the member signed in, 1 logs out and
// returns to the first screen.
TEST_F(ShellTest, SettingsSignedInAsksBeforeLoggingOut) {
  BPSystem::writeValue("hadShow", ViewController::kBootStatusKey);
  launch();
  BPSystem::setUser(fullUser());
  app->viewController()->mainPage()->setbtnPress();
  harness->advance(1);
  // The space at the end is part of the row's text and of the comparison.
  EXPECT_NE(harness->label("帐号:alice "), nullptr);
  ASSERT_TRUE(harness->tap(*harness->label("注销帐号")->superview()));
  ASSERT_NE(harness->alert(), nullptr);
  EXPECT_EQ(harness->alert()->title(), "提示");
  EXPECT_EQ(harness->alert()->message(), "注销当前用户");
  harness->answerAlert(0);
  EXPECT_TRUE(BPSystem::isLoged());
  ASSERT_TRUE(harness->tap(*harness->label("注销帐号")->superview()));
  harness->answerAlert(1);
  harness->advance(1);
  EXPECT_FALSE(BPSystem::isLoged());
  EXPECT_EQ(app->navigationController()->viewControllers().size(), 1u);
}

// The boot status is left unset here, so the start brings up the tour for the picture.
TEST_F(ShellTest, TheTourOnAFreshStartIsDrawn) {
  launch();
  harness->png(support::screenshotPath("shell-tour"));
}

// cacheSize and clearFolder take their paths as arguments, so this needs no launched program. The
// cloud folder lies inside the cache folder; adding both totals would give 157 + 57 = 214, while
// counting each file once gives 100 + 50 + 7 = 157.
TEST(TwFileManagerParts, CountsTheCloudCacheOnceAndClearingSparesBusyFiles) {
  fs::path root = fs::temp_directory_path() / ("tw-cache-" + std::to_string(::getpid()));
  // Process ids come round again, so anything a stopped run left under this name is removed first.
  fs::remove_all(root);
  fs::create_directories(root / "Cache/Vesko/Home");
  auto write = [](const fs::path& p, size_t n) {
    std::FILE* f = std::fopen(p.c_str(), "wb");
    std::string bytes(n, 'x');
    std::fwrite(bytes.data(), 1, n, f);
    std::fclose(f);
  };
  write(root / "Cache/a", 100);
  write(root / "Cache/Vesko/Home/b", 50);
  write(root / "Cache/Vesko/Home/c~tmp", 7);
  EXPECT_EQ(TwFileManager::cacheSize(root / "Cache/Vesko/", root / "Cache/"), 157u);
  fs::create_directories(root / "Elsewhere");
  // This folder is outside the cache, so its bytes do count on top: 157 + 3 = 160.
  write(root / "Elsewhere/d", 3);
  EXPECT_EQ(TwFileManager::cacheSize(root / "Elsewhere", root / "Cache/"), 160u);

  // A spared file keeps its parent folders too, yet the clear returns true: leaving a busy file is
  // not a failure.
  auto busy = [&](const fs::path& p) { return p.filename() == "c~tmp"; };
  EXPECT_TRUE(TwFileManager::clearFolder(root / "Cache/", busy));
  EXPECT_TRUE(fs::exists(root / "Cache/Vesko/Home/c~tmp"));
  EXPECT_FALSE(fs::exists(root / "Cache/a"));
  EXPECT_FALSE(fs::exists(root / "Cache/Vesko/Home/b"));
  // With an empty function no file is busy, so the last one goes, and the folder itself with it.
  EXPECT_TRUE(TwFileManager::clearFolder(root / "Cache/", {}));
  EXPECT_FALSE(fs::exists(root / "Cache"));
  // A folder that does not exist counts as cleared.
  EXPECT_TRUE(TwFileManager::clearFolder(root / "Missing", {}));
  fs::remove_all(root);
}

// Keeps each answer as an optional, so "not answered yet" differs from an answer of 0, and notes
// whether the call came on the main thread.
class RecordingListener : public TwGetCacheSizeListener, public TwCleanerListener {
 public:
  void onGetCacheSize(uint64_t bytes) override {
    size = bytes;
    onMain = ui::isMainThread();
  }
  void onCompletedWithStatus(int s) override {
    status = s;
    onMain = ui::isMainThread();
  }
  std::optional<uint64_t> size;
  std::optional<int> status;
  bool onMain = false;
};

// The notification is posted inside clearCacheWithListener, so notified is true as soon as the
// call returns. The listener hears later, through the loop; the check inside the observer pins
// that order.
TEST_F(ShellTest, TheFacadeAnswersOnTheMainThreadAfterItsNotification) {
  launch();
  auto listener = std::make_shared<RecordingListener>();
  bool notified = false;
  auto seen = rt::NotificationCenter::defaultCenter().addObserver(
      TwFileManager::kCleanCacheFinishedNotification, [&](const rt::Notification&) {
        notified = true;
        EXPECT_FALSE(listener->status);
      });
  TwFileManager::clearCacheWithListener(listener);
  EXPECT_TRUE(notified);
  ASSERT_TRUE(harness->runUntil([&] { return listener->status.has_value(); }));
  EXPECT_EQ(*listener->status, 0) << "no cache folders is a clear cache";
  EXPECT_TRUE(listener->onMain);
  // One flag serves both answers. Left set, it would let the second check pass on the first
  // answer.
  listener->onMain = false;
  TwFileManager::getCacheSizeWithListener(listener);
  ASSERT_TRUE(harness->runUntil([&] { return listener->size.has_value(); }));
  EXPECT_EQ(*listener->size, 0u);
  EXPECT_TRUE(listener->onMain);
  EXPECT_EQ(TwFileManager::getCloudAlbumRemotePath(), "/手机相册/");
}

// A screen that asked and went before the answer must end at once, on the main thread, and get
// nothing: the worker's task must not be what keeps it (and then ends it) on its own thread.
TEST_F(ShellTest, TheFacadeHoldsNoListenerThatWentBeforeItsAnswer) {
  launch();
  for (bool clearing : {false, true}) {
    auto listener = std::make_shared<RecordingListener>();
    std::weak_ptr<RecordingListener> weak = listener;
    if (clearing) {
      TwFileManager::clearCacheWithListener(listener);
    } else {
      TwFileManager::getCacheSizeWithListener(listener);
    }
    listener.reset();
    // The request may still be queued or running here, so expiry shows that it took no owning
    // reference.
    EXPECT_TRUE(weak.expired()) << "clearing: " << clearing;
    // The worker runs in order: once this has run, the request's answer is posted.
    std::promise<void> done;
    BpThread::instance().perform([&done] { done.set_value(); });
    done.get_future().wait();
    EXPECT_TRUE(weak.expired()) << "clearing: " << clearing;
    // Runs the posted answer on the main loop with its listener already gone.
    harness->advance(0.1);
  }
}

}  // namespace
}  // namespace tw::testing
