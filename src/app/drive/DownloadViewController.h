// The download overlay of the drive shell: "正在读取" and the file's name over a progress bar
// that follows the cloud download every 0.3 s, with a cancel button; it tells the shell
// whether the file arrived, and says "下载失败" when it did not.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cloud/file/BpFile.h"
#include "cloud/task/BpTaskInfo.h"
#include "cloud/task/IBpDownloadListenner.h"
#include "ui/AlertView.h"
#include "ui/Button.h"
#include "ui/Label.h"
#include "ui/ProgressView.h"
#include "ui/ViewController.h"

namespace tw {

// Implemented by the shell; not owned by the overlay.
class DownloadViewCallBackDelegate {
 public:
  virtual ~DownloadViewCallBackDelegate() = default;
  virtual void DownloadCallBackWithStatus(bool downloaded) = 0;
};

class DownloadViewController : public ui::ViewController, public ui::AlertViewDelegate {
 public:
  static constexpr double kPollSeconds = 0.3;
  static constexpr const char* kReadingText = "正在读取";
  static constexpr const char* kFailedText = "下载失败";

  // What the overlay asks of the cloud client; the defaults are BpTaskManager's downloads.
  struct Engines {
    std::function<uint32_t(const std::string& url, const std::string& cloudPath,
                           const std::string& userId, std::shared_ptr<IBpDownloadListenner>)>
        startDownload;
    std::function<void(uint32_t)> stopDownload;
    std::function<std::shared_ptr<BpTaskInfo>(uint32_t)> getDownloadTaskInfo;
    // The signed-in member.
    std::function<std::string()> userId;
    // Where the member's copy of a drive path goes; none when the path would leave the
    // member's folder.
    std::function<std::optional<std::string>(const std::string& userId,
                                             const std::string& cloudPath)>
        localCopyPath;
  };
  static Engines processEngines();

  DownloadViewController();
  explicit DownloadViewController(Engines engines);
  ~DownloadViewController() override;
  const char* className() const override { return "DownloadViewController"; }

  void setDelegate(std::weak_ptr<DownloadViewCallBackDelegate> delegate) {
    mDelegate = std::move(delegate);
  }
  void setFile(std::shared_ptr<BpFile> file) { mFile = std::move(file); }
  const std::shared_ptr<BpFile>& file() const { return mFile; }

  void loadView() override;
  void viewDidLoad() override;

  void setLabelString(const std::optional<std::string>& name);
  // Starts the download `seconds` from now; a cancel before then drops the start.
  void downloadFileAfter(double seconds);
  void downloadFile();
  void getDownloadInfo();
  void cancel();
  void exit();
  void onDownloadCompleted(uint32_t taskId, int32_t errCode);
  void clickedButtonAtIndex(ui::AlertView& alert, int index) override;

  // ----- for the shell and tests
  uint32_t requestId() const { return mRequestId; }
  bool isStartPending() const { return pendingStart_ && pendingStart_->isActive(); }
  ui::ProgressView* progressView() const { return mProgressView.get(); }
  ui::Label* label() const { return mLabel.get(); }
  ui::Button* cancelButton() const { return cancel_.get(); }

  // The drive path of a file: its folder joined with its name.
  static std::string cloudPathOf(const BpFile& file);

 private:
  void fail();
  void tell(bool downloaded);

  Engines engines_;
  std::shared_ptr<BpFile> mFile;
  uint32_t mRequestId = 0;
  std::weak_ptr<DownloadViewCallBackDelegate> mDelegate;
  std::shared_ptr<IBpDownloadListenner> listener_;
  std::shared_ptr<ui::ProgressView> mProgressView;
  std::shared_ptr<ui::Label> mLabel;
  std::shared_ptr<ui::Button> cancel_;
  std::shared_ptr<rt::Timer> pendingStart_;
  std::shared_ptr<rt::Timer> poll_;
  std::shared_ptr<ui::AlertView> failure_;
};

}  // namespace tw
