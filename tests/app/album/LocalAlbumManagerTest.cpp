/*
 * Drives the listing of a photo library into one shared list and its delivery to registered
 * observers. A test starts a request, turns the harness's run loop until a recording observer
 * holds a list, then compares lists, states and counts. Fake libraries take over where a test
 * needs one asset in two groups or an enumeration that fails. The failure suite runs one body over
 * a table of errors and ends each case with a listing that succeeds on the same manager.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "app/album/AlbumTestSupport.h"
#include "app/album/LocalAlbumManager.h"
#include "platform/testing/FakePhotoLibrary.h"
#include "ui/AlertView.h"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;
using plat::testing::FakePhotoAsset;
using plat::testing::FakePhotoLibrary;

// The set drops repeated URLs, so a set as large as the list it came from proves that no photo was
// listed twice.
std::set<std::string> urlsOf(const FileItemList& photos) {
  std::set<std::string> urls;
  for (const auto& p : photos) urls.insert(p->mUrl);
  return urls;
}

TEST_F(AlbumTest, ListsEveryPhotoOfEveryFolderOnceAndDeliversCopiesOfTheSharedPhotos) {
  makeLibrary(9);
  auto manager = makeManager();
  auto first = std::make_shared<RecordingAlbumObserver>();
  FileItemList photos = listAll(*manager, first);
  EXPECT_EQ(photos.size(), 9u) << "the movie is no photo";
  EXPECT_EQ(urlsOf(photos).size(), 9u);
  EXPECT_TRUE(manager->isLaunched());
  // Comparing the whole vector fixes the count as well as the value: one state, reported once.
  EXPECT_EQ(first->states, std::vector<int32_t>{LocalAlbumManager::kStateNumber});

  // A later request lists nothing again: every observer gets a fresh list of the same photos.
  auto second = std::make_shared<RecordingAlbumObserver>();
  FileItemList again = listAll(*manager, second);
  // Settling after the list has arrived gives a surplus delivery the chance to show up before the
  // lists are counted.
  harness.settle();
  ASSERT_EQ(again.size(), photos.size());
  for (size_t i = 0; i < photos.size(); ++i) EXPECT_EQ(again[i].get(), photos[i].get());
  // One list from its own request and one from the second observer's, because the first is still
  // registered.
  EXPECT_EQ(first->lists.size(), 2u) << "a delivery goes to every registered observer";
  again.clear();
  EXPECT_EQ(manager->photos().size(), 9u) << "each observer's list is its own";
}

TEST_F(AlbumTest, ASecondRequestWhileTheListingRunsJoinsItInsteadOfListingAgain) {
  makeLibrary(12);
  auto manager = makeManager();
  auto first = std::make_shared<RecordingAlbumObserver>();
  auto second = std::make_shared<RecordingAlbumObserver>();
  manager->getDataWithObserver(first);
  // The second request has to meet a listing in progress; had the listing already ended, the test
  // would exercise the finished-list path instead.
  ASSERT_TRUE(manager->isEnumerating());
  manager->getDataWithObserver(second);
  ASSERT_TRUE(harness.runUntil([&] { return !first->lists.empty() && !second->lists.empty(); }));
  // The extra half second leaves time for a second delivery, which would raise the counts above
  // one.
  harness.advance(0.5);
  EXPECT_EQ(first->lists.size(), 1u);
  EXPECT_EQ(second->lists.size(), 1u);
  EXPECT_EQ(first->lists[0].size(), 12u) << "not two listings appended to one list";
  EXPECT_EQ(manager->photos().size(), 12u);
}

TEST_F(AlbumTest, APhotoInTwoAlbumsIsListedTwice) {
  auto library = std::make_shared<FakePhotoLibrary>();
  auto shared = std::make_shared<FakePhotoAsset>("assets-library://asset/asset.JPG?id=A&ext=JPG",
                                                 plat::PhotoAsset::Type::kPhoto);
  auto movie = std::make_shared<FakePhotoAsset>("assets-library://asset/asset.MOV?id=M&ext=MOV",
                                                plat::PhotoAsset::Type::kVideo);
  // The same asset object sits in both groups and the movie in the first only, so two results mean
  // that the repeat is kept and the video skipped.
  library->groups = {std::make_shared<plat::PhotoGroup>(
                         "One", std::vector<std::shared_ptr<plat::PhotoAsset>>{shared, movie}),
                     std::make_shared<plat::PhotoGroup>(
                         "Two", std::vector<std::shared_ptr<plat::PhotoAsset>>{shared})};
  auto manager = makeManager(over(library));
  auto observer = std::make_shared<RecordingAlbumObserver>();
  FileItemList photos = listAll(*manager, observer);
  ASSERT_EQ(photos.size(), 2u);
  EXPECT_EQ(photos[0]->mUrl, shared->url());
  EXPECT_EQ(photos[1]->mUrl, shared->url());
  // One URL, but two separate items, so a status set on one does not appear on the other.
  EXPECT_NE(photos[0].get(), photos[1].get());
}

TEST_F(AlbumTest, AnObserverThatIsGoneOrRemovedHearsNothing) {
  makeLibrary(3);
  auto manager = makeManager();
  auto stays = std::make_shared<RecordingAlbumObserver>();
  auto removed = std::make_shared<RecordingAlbumObserver>();
  auto gone = std::make_shared<RecordingAlbumObserver>();
  manager->addObserver(removed);
  manager->addObserver(removed);  // once only
  manager->addObserver(gone);
  std::weak_ptr<RecordingAlbumObserver> weakGone = gone;
  // This drops the last strong reference while the observer is still registered, so the delivery
  // has to cope with an expired entry.
  gone.reset();
  manager->getDataWithObserver(stays);
  // One removal must undo both additions above, and it must take effect although the request has
  // already been made.
  manager->removeObserver(removed);
  ASSERT_TRUE(harness.runUntil([&] { return !stays->lists.empty(); }));
  EXPECT_TRUE(removed->lists.empty());
  EXPECT_TRUE(removed->states.empty());
  EXPECT_TRUE(weakGone.expired()) << "the manager does not keep an observer alive";
}

// One library error with the alert it should lead to. The name becomes the test's suffix, so it
// must be unique and hold only letters, digits and underscores.
struct FailureCase {
  const char* name;
  int code;
  const char* description;
  const char* alert;  // nullptr: none
  bool delayed;
};

class AlbumAccessFailureTest : public AlbumTest,
                               public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AlbumAccessFailureTest, ShowsItsAlertAndListsAgainNextTime) {
  const FailureCase c = GetParam();
  auto library = std::make_shared<FakePhotoLibrary>();
  library->failure = plat::PhotoError{c.code, c.description, "", ""};
  auto manager = makeManager(over(library));
  auto observer = std::make_shared<RecordingAlbumObserver>();
  manager->getDataWithObserver(observer);
  harness.settle();
  EXPECT_FALSE(manager->isEnumerating());
  EXPECT_FALSE(manager->isLaunched());
  if (c.delayed) {
    EXPECT_EQ(harness.alert(), nullptr) << "the alert waits a second";
    // The delay is bracketed: nothing after 0.9 seconds, while the further 0.2 below passes the
    // one-second mark at 1.1.
    harness.advance(0.9);
    EXPECT_EQ(harness.alert(), nullptr);
  }
  harness.advance(0.2);
  if (c.alert) {
    ASSERT_NE(harness.alert(), nullptr);
    EXPECT_EQ(harness.alert()->title(), "");
    EXPECT_EQ(harness.alert()->message(), c.alert);
    EXPECT_EQ(harness.alert()->buttonTitles(), std::vector<std::string>{"确定"});
    harness.answerAlert(0);
  } else {
    EXPECT_EQ(harness.alert(), nullptr);
  }
  EXPECT_TRUE(observer->lists.empty()) << "no list after a failure";

  // The same manager and library go on, so the success below shows that the failure left nothing
  // behind that blocks a new listing.
  library->failure.reset();
  library->groups = {std::make_shared<plat::PhotoGroup>(
      "One",
      std::vector<std::shared_ptr<plat::PhotoAsset>>{std::make_shared<FakePhotoAsset>(
          "assets-library://asset/asset.JPG?id=B&ext=JPG", plat::PhotoAsset::Type::kPhoto)})};
  EXPECT_EQ(listAll(*manager, observer).size(), 1u);
  // The failed enumeration and the good one make two.
  EXPECT_EQ(library->enumerations, 2);
}

// Two cases share the code -3311 but differ in description: one expects its alert at once, the
// other after the delay. The code alone therefore cannot decide the outcome. An empty description
// also brings the alert at once, even with the unrelated code 5.
INSTANTIATE_TEST_SUITE_P(
    Alerts, AlbumAccessFailureTest,
    ::testing::Values(FailureCase{"DeniedByDescription", -3311, "Global denied access",
                                  "请从设置中开启定位服务", false},
                      FailureCase{"NoDescription", 5, "", "请从设置中开启定位服务", false},
                      FailureCase{"Unavailable", -3310, "Photo data unavailable",
                                  "请先重启照片应用程序再查看本地相册", true},
                      FailureCase{"DeniedByCode", -3311, "User denied access",
                                  "请从设置中开启定位服务", true},
                      FailureCase{"OtherCode", -1, "Something else", nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tw::testing
