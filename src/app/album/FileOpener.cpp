/*
 * Sends a local file to the image album, the movie player or the document viewer, and offers it to
 * other programs when it cannot be shown. open() remembers the path; the viewer's hand-off and a
 * yes to the playback question both lead back to it through openWithOtherAppLater(). The end of
 * playback arrives as a notification, which releases the player and, after an error, may raise the
 * question. The map of raised questions is shared by the openers, keyed by group.
 */
#include "app/album/FileOpener.h"

#include <filesystem>
#include <map>
#include <mutex>

#include "app/album/WTImageAlbum.h"
#include "app/shell/WTUIManager.h"
#include "common/TWFileUtility.h"
#include "platform/DesktopMoviePlayer.h"
#include "platform/DesktopOpenIn.h"
#include "rt/Log.h"
#include "rt/Utf8.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"
#include "ui/Window.h"

namespace tw {

using namespace ui;

namespace {

// Main thread only, like the screens that ask the question.
std::map<std::string, bool>& questionsUp() {
  static std::map<std::string, bool> up;
  return up;
}

}  // namespace

FileOpener::Services FileOpener::desktopServices() {
  Services services;
  services.makePlayer = [] { return std::make_shared<plat::DesktopMoviePlayer>(); };
  services.openIn = std::make_shared<plat::DesktopOpenIn>();
  return services;
}

std::shared_ptr<FileOpener> FileOpener::create() { return create(Options()); }

std::shared_ptr<FileOpener> FileOpener::create(Options options) {
  return create(std::move(options), desktopServices());
}

std::shared_ptr<FileOpener> FileOpener::create(Options options, Services services) {
  return std::make_shared<FileOpener>(std::move(options), std::move(services));
}

FileOpener::FileOpener(Options options, Services services)
    : options_(std::move(options)), services_(std::move(services)) {}

FileOpener::~FileOpener() {
  playbackObserver_.reset();
  if (player_) player_->stop();
  // Only the opener that raised the question clears the group's flag; one without a question
  // leaves it as it is.
  if (question_) {
    question_->setDelegate({});
    // The question can no longer be answered here: a later failure in the group must ask.
    questionsUp()[options_.questionGroup] = false;
  }
  mainLoop().cancelAll(this);
}

bool FileOpener::isPlaybackFailureQuestionUp(const std::string& group) {
  auto it = questionsUp().find(group);
  return it != questionsUp().end() && it->second;
}

FileOpener::Opened FileOpener::open(const std::string& path, const std::string& name) {
  if (path.empty() || !std::filesystem::is_regular_file(path)) {
    rt::logLine("open file: no such local file");
    return Opened::kNothing;
  }
  const std::string shownName =
      name.empty() ? std::filesystem::path(path).filename().string() : name;
  // Set after the check above, so a failed open() keeps the earlier selection for
  // openWithOtherApp().
  selectedFilePath_ = path;
  auto* nav = WTUIManager::mainNavigationController();

  // The type comes from the shown name, not the path: a local copy "/cache/81" opened with the
  // name "trip.mp4" goes to the movie player.
  if (TWFileUtility::isImageFile(shownName)) {
    auto album = std::make_shared<WTImageAlbum>(WTImageAlbum::defaultFrame());
    if (nav) nav->pushViewController(album, true);
    album->setImageList({path}, 0);
    album->setBackgroundColor(Color::clear());
    album->setTitleLayerTitle(rt::shownName(shownName));
    return Opened::kImageAlbum;
  }
  if (TWFileUtility::isVedioFile(shownName)) {
    playVideo(path);
    return Opened::kMoviePlayer;
  }
  auto viewer = std::make_shared<WebViewController>(path);
  if (nav) nav->pushViewController(viewer, true);
  viewer->setTitleLayerTitle(rt::shownName(shownName));
  viewer->setMDelegate(ui::weakAs<WebViewControllerCallBackDelegate>(this));
  // Called last, so the title and the hand-off delegate are in place before the viewer begins.
  viewer->begin();
  return Opened::kDocumentViewer;
}

void FileOpener::playVideo(const std::string& path) {
  if (player_) player_->stop();
  playbackObserver_.reset();
  player_ = services_.makePlayer ? services_.makePlayer() : nullptr;
  if (!player_) return;
  // Serves only as an identity to compare with the sender and is never dereferenced. The
  // notification center is shared, so the end of another opener's player arrives here too and must
  // be ignored.
  plat::MoviePlayer* mine = player_.get();
  std::weak_ptr<FileOpener> weak = weak_from_this();
  playbackObserver_ = rt::NotificationCenter::defaultCenter().addObserver(
      plat::MoviePlayer::kPlaybackDidFinishNotification,
      [weak, mine](const rt::Notification& notification) {
        auto* from = std::any_cast<plat::MoviePlayer*>(&notification.object);
        if (!from || *from != mine) return;
        if (auto self = weak.lock()) self->playbackFinished(notification);
      });
  // The observer is registered first, so an end reported from within play() is not missed.
  player_->play(path);
}

void FileOpener::playbackFinished(const rt::Notification& notification) {
  // A notification without a reason, or with one that is not an int, counts as a normal end and
  // asks nothing.
  int reason = plat::MoviePlayer::kPlaybackEnded;
  auto it = notification.userInfo.find(plat::MoviePlayer::kFinishReasonKey);
  if (it != notification.userInfo.end()) {
    if (const int* value = std::any_cast<int>(&it->second)) reason = *value;
  }
  // The player is done with the file in every case.
  playbackObserver_.reset();
  if (player_) player_->stop();
  player_.reset();
  if (reason != plat::MoviePlayer::kPlaybackError) return;
  if (isPlaybackFailureQuestionUp(options_.questionGroup)) return;
  // Raised before the question is shown, so from here on another failure in the group returns at
  // the test above.
  questionsUp()[options_.questionGroup] = true;
  question_ = AlertView::create("", kOpenFailedQuestion, weakAs<AlertViewDelegate>(this),
                                std::string("取消"), {"确定"});
  question_->setTag(kPlaybackFailureAlertTag);
  question_->show();
}

void FileOpener::clickedButtonAtIndex(AlertView& alert, int index) {
  if (&alert != question_.get()) return;
  // Either answer ends the question, so a later failure asks again.
  questionsUp()[options_.questionGroup] = false;
  question_.reset();
  // Index 1 is "确定", the button after the cancel button; any other answer just closes the
  // question.
  if (index == 1) openWithOtherAppLater(kOpenInDelaySeconds);
}

void FileOpener::WebViewControllerCallBackToOpenFileWithOtherApp() {
  openWithOtherAppLater(options_.viewerHandOffDelaySeconds);
}

void FileOpener::openWithOtherAppLater(double seconds) {
  std::weak_ptr<FileOpener> weak = weak_from_this();
  auto go = [weak] {
    if (auto self = weak.lock()) self->openWithOtherApp();
  };
  // Without a delay the menu is asked for inside the caller's own call, as with the default
  // viewerHandOffDelaySeconds of 0. Otherwise the timer carries this opener as its owner, which
  // lets the destructor cancel it.
  if (seconds <= 0) {
    go();
  } else {
    mainLoop().after(seconds, go, this);
  }
}

void FileOpener::openWithOtherApp() {
  // Checked again here because the file may have been removed during playback, while the question
  // was up or during the delay.
  if (selectedFilePath_.empty() || !std::filesystem::exists(selectedFilePath_)) return;
  if (!services_.openIn) {
    showNoProgramSheet();
    return;
  }
  // The path is handed over as one argument; the platform never reads it through a shell.
  std::weak_ptr<FileOpener> weak = weak_from_this();
  services_.openIn->presentOpenInMenu(selectedFilePath_, [weak](bool taken) {
    // The answer may come after the opener is gone, in which case no sheet appears.
    if (auto self = weak.lock(); self && !taken) self->showNoProgramSheet();
  });
}

void FileOpener::showNoProgramSheet() {
  noProgramSheet_ = ActionSheet::create(kNoProgramTitle, {}, std::string("确定"), std::nullopt);
  // Without a key window the sheet is created and kept, but not shown.
  if (Window* window = Window::keyWindow()) {
    noProgramSheet_->showFromRect({}, *window, true);
  }
}

}  // namespace tw
