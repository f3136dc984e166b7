// Opens a local file by its type for the screens that show received and downloaded files:
// pictures in the image album, videos in the movie player, anything else in the document
// viewer. When the viewer cannot show the file or the player fails, the file is offered to
// other programs ("open in"); when no program takes it, a sheet says so.
//
// The screen that opens files keeps one opener (FileOpener::create) for as long as it lives.
// The opener is the document viewer's hand-off delegate and the playback-failure question's
// delegate, so the screen itself needs neither.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/album/WebViewController.h"
#include "rt/NotificationCenter.h"
#include "ui/ActionSheet.h"
#include "ui/AlertView.h"

namespace tw::plat {
class MoviePlayer;
class OpenIn;
}  // namespace tw::plat

namespace tw {

class FileOpener : public ui::AlertViewDelegate,
                   public WebViewControllerCallBackDelegate,
                   public std::enable_shared_from_this<FileOpener> {
 public:
  // The tag of the playback-failure question.
  static constexpr int kPlaybackFailureAlertTag = 2;
  static constexpr const char* kOpenFailedQuestion = "打开文件失败,是否用第三方程序打开?";
  static constexpr const char* kNoProgramTitle = "没有程序可以打开此文件";
  // The wait between "确定" and the open-in menu.
  static constexpr double kOpenInDelaySeconds = 0.3;

  // Where the callers differ.
  struct Options {
    // Openers of one group share one playback-failure question: while it is up for one of them,
    // a playback failure in another asks nothing. The session screens are one group, the drive
    // shells another.
    std::string questionGroup = "files";
    // The wait between the document viewer's hand-off and the open-in menu: the session screen
    // waits kOpenInDelaySeconds, the drive shell none.
    double viewerHandOffDelaySeconds = 0;
  };

  // The platform's player and open-in menu; the defaults hand files to the desktop.
  struct Services {
    std::function<std::shared_ptr<plat::MoviePlayer>()> makePlayer;
    std::shared_ptr<plat::OpenIn> openIn;
  };
  static Services desktopServices();

  // With the default options and the desktop's services.
  static std::shared_ptr<FileOpener> create();
  static std::shared_ptr<FileOpener> create(Options options);
  static std::shared_ptr<FileOpener> create(Options options, Services services);

  enum class Opened { kNothing, kImageAlbum, kMoviePlayer, kDocumentViewer };

  // Opens `path` (a local file) and pushes the album or the viewer on the main navigation
  // controller. `name` decides the type and is the title; empty: the path's own file name (the
  // drive shell passes the drive file's name, which a local copy may not carry). A missing
  // file opens nothing.
  Opened open(const std::string& path, const std::string& name = {});

  // The open-in menu for the file last opened (nothing when there is none or it is gone);
  // when the platform answers that no program took it, the sheet "没有程序可以打开此文件" with
  // "确定".
  void openWithOtherApp();

  const std::string& selectedFilePath() const { return selectedFilePath_; }
  // Whether the playback-failure question of `group` is up.
  static bool isPlaybackFailureQuestionUp(const std::string& group);

  // WebViewControllerCallBackDelegate
  void WebViewControllerCallBackToOpenFileWithOtherApp() override;
  // ui::AlertViewDelegate
  void clickedButtonAtIndex(ui::AlertView& alert, int index) override;

  FileOpener(Options options, Services services);
  ~FileOpener() override;

 private:
  void playVideo(const std::string& path);
  void playbackFinished(const rt::Notification& notification);
  void openWithOtherAppLater(double seconds);
  void showNoProgramSheet();

  Options options_;
  Services services_;
  std::string selectedFilePath_;
  std::shared_ptr<plat::MoviePlayer> player_;
  rt::NotificationCenter::Subscription playbackObserver_;
  std::shared_ptr<ui::AlertView> question_;
  std::shared_ptr<ui::ActionSheet> noProgramSheet_;
};

}  // namespace tw
