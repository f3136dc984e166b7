/*
 * Runs one cloud download at a time and shows its progress. A delayed or direct start checks the
 * target path, asks the engine for a task and keeps its id in mRequestId, where 0 means that no
 * task is followed. A timer that renews itself then moves the bar, while the listener's completion
 * call decides the outcome. Success tells the delegate and closes at once, failure tells it only
 * after the alert is answered, and a cancel closes without telling it.
 */
#include "app/drive/DownloadViewController.h"

#include <filesystem>

#include "app/drive/WeakRelay.h"
#include "app/shell/BPSystem.h"
#include "cloud/storage/BpStorageLayout.h"
#include "cloud/task/BpTaskManager.h"
#include "rt/Log.h"
#include "rt/Utf8.h"
#include "ui/ImageView.h"

namespace tw {

using namespace ui;

namespace {

class OverlayListener : public IBpDownloadListenner, WeakRelay<DownloadViewController> {
 public:
  using WeakRelay::WeakRelay;
  void onDownloadCompleted(uint32_t taskId, int32_t errCode) override {
    relay(&DownloadViewController::onDownloadCompleted, taskId, errCode);
  }
};

// The path stays inside the member's folder once "." and ".." are resolved.
bool isInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto p = path.lexically_normal();
  const auto f = folder.lexically_normal();
  auto [fEnd, pAt] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
  // The whole folder must match and at least one component must follow, so the folder itself is
  // not inside. Whole components are compared: for /a/b, the path /a/b/c passes, while /a/bc and
  // /a/b/../c (which becomes /a/c) do not. The folder must come without a trailing slash, whose
  // empty last component would match no file name. Symbolic links are not followed.
  return fEnd == f.end() && pAt != p.end();
}

}  // namespace

DownloadViewController::Engines DownloadViewController::processEngines() {
  Engines e;
  e.startDownload = [](const std::string& url, const std::string& cloudPath,
                       const std::string& userId, std::shared_ptr<IBpDownloadListenner> l) {
    return BpTaskManager::startDownloadTaskByUrl(url, cloudPath, userId, std::move(l));
  };
  e.stopDownload = [](uint32_t id) { BpTaskManager::stopDownloadTask(id); };
  e.getDownloadTaskInfo = [](uint32_t id) { return BpTaskManager::getDownloadTaskInfo(id); };
  e.userId = [] { return BPSystem::getUserId().value_or(""); };
  e.localCopyPath = [](const std::string& userId,
                       const std::string& cloudPath) -> std::optional<std::string> {
    const auto layout = BpStorageLayout::manager();
    const std::string path = layout.getUserFilePath(userId, cloudPath);
    const std::string folder = layout.getUserDir(userId);
    if (path.empty() || folder.empty() || !isInside(path, folder)) return std::nullopt;
    return path;
  };
  return e;
}

DownloadViewController::DownloadViewController() : DownloadViewController(processEngines()) {}

DownloadViewController::DownloadViewController(Engines engines) : engines_(std::move(engines)) {}

DownloadViewController::~DownloadViewController() {
  // The timer callbacks capture a bare this, so both timers are cancelled before the members go.
  if (pendingStart_) pendingStart_->cancel();
  if (poll_) poll_->cancel();
  if (failure_) failure_->setDelegate({});
  if (mRequestId != 0 && engines_.stopDownload) engines_.stopDownload(mRequestId);
}

std::string DownloadViewController::cloudPathOf(const BpFile& file) {
  return (std::filesystem::path(file.mPath) / file.mFileName).string();
}

void DownloadViewController::loadView() {
  auto v = std::make_shared<View>(Rect{0, 0, 320, 460});
  v->setBackgroundColor(Color::clear());
  setView(v);
}

void DownloadViewController::viewDidLoad() {
  view().addSubview(ImageView::create({0, 44, 320, 155}, Image::named("download_bg.png")));
  mLabel = Label::create({16, 54, 288, 25});
  mLabel->setTextColor(Color::white());
  mLabel->setBackgroundColor(Color::clear());
  view().addSubview(mLabel);
  mProgressView = std::make_shared<ProgressView>(Rect{16, 84, 288, 10});
  view().addSubview(mProgressView);
  cancel_ = Button::create({74.25, 117, 171.5, 41});
  cancel_->setBackgroundImage(Image::named("cancel_btn.png"));
  cancel_->setBackgroundImage(Image::named("cancel_btn_hover.png"), kStateHighlighted);
  cancel_->setTitle("取 消");
  cancel_->addAction(ControlEvent::kTouchUpInside, [this] { cancel(); });
  view().addSubview(cancel_);
}

void DownloadViewController::setLabelString(const std::optional<std::string>& name) {
  // Called for its side effect: the label exists only once viewDidLoad has run.
  view();
  mLabel->setText(name ? std::string(kReadingText) + rt::shownName(*name) : std::string());
}

void DownloadViewController::downloadFileAfter(double seconds) {
  if (pendingStart_) pendingStart_->cancel();
  // One download at a time: an earlier one the overlay followed would run on unseen.
  if (mRequestId != 0) {
    if (engines_.stopDownload) engines_.stopDownload(mRequestId);
    // With the id cleared, a late completion of the stopped task no longer matches and is dropped.
    mRequestId = 0;
  }
  pendingStart_ = after(seconds, [this] { downloadFile(); });
}

void DownloadViewController::downloadFile() {
  pendingStart_ = nullptr;
  if (!mFile) return;
  setLabelString(mFile->mFileName);
  // Without an address the overlay stays up; its cancel takes it away.
  if (mFile->mDownloadUrl.empty()) return;
  const std::string user = engines_.userId ? engines_.userId() : std::string();
  const std::string cloudPath = cloudPathOf(*mFile);
  // Checked before any task starts; an empty local path or member folder is refused as well.
  if (!engines_.localCopyPath || !engines_.localCopyPath(user, cloudPath)) {
    // A name from the service that would put the file outside the member's folder.
    rt::logf("download: refused the drive path %s", cloudPath.c_str());
    return fail();
  }
  if (!listener_) {
    // Made on first use because shared_from_this needs an owning shared_ptr, which does not exist
    // yet in the constructor. Later downloads reuse it.
    listener_ = std::make_shared<OverlayListener>(
        std::static_pointer_cast<DownloadViewController>(shared_from_this()));
  }
  mRequestId = engines_.startDownload
                   ? engines_.startDownload(mFile->mDownloadUrl, cloudPath, user, listener_)
                   : 0;
  getDownloadInfo();
}

// One polling step, which arms the next one itself. Without a task record the bar drops to 0 and
// polling ends, but the id stays, so the completion call is still accepted.
void DownloadViewController::getDownloadInfo() {
  if (mRequestId == 0) return;
  auto info = engines_.getDownloadTaskInfo ? engines_.getDownloadTaskInfo(mRequestId) : nullptr;
  if (!info) {
    mProgressView->setProgress(0);
    return;
  }
  // The task counts in percent and the bar in fractions: 45 becomes 0.45.
  mProgressView->setProgress(info->mProgress() / 100.0);
  // Keeps a single chain of timers when this is called while a poll is already waiting.
  if (poll_) poll_->cancel();
  poll_ = after(kPollSeconds, [this] { getDownloadInfo(); });
}

void DownloadViewController::onDownloadCompleted(uint32_t taskId, int32_t errCode) {
  if (taskId != mRequestId) return;  // a download this overlay no longer follows
  // Cleared first, so that neither a cancel nor the destructor stops a task that has already
  // ended.
  mRequestId = 0;
  if (poll_) poll_->cancel();
  // The client reports before the finished task leaves its queue, so a record still answers
  // for a download that really ended.
  auto info = engines_.getDownloadTaskInfo ? engines_.getDownloadTaskInfo(taskId) : nullptr;
  // Success needs both a zero code and a task record; a zero code without a record goes to fail().
  if (errCode == 0 && info) {
    mProgressView->setProgress(1.0);
    tell(true);
    exit();
    return;
  }
  rt::logf("download: task %u ended with %d", taskId, errCode);
  fail();
}

void DownloadViewController::fail() {
  mProgressView->setProgress(0);
  failure_ = AlertView::create("", kFailedText, weakAs<AlertViewDelegate>(this), "确定");
  failure_->setTag(0);
  failure_->show();
}

void DownloadViewController::clickedButtonAtIndex(AlertView& alert, int) {
  // Only the alert now held in failure_ counts; an answer from another one changes nothing.
  if (&alert != failure_.get()) return;
  failure_ = nullptr;
  tell(false);
  exit();
}

void DownloadViewController::tell(bool downloaded) {
  if (auto d = mDelegate.lock()) d->DownloadCallBackWithStatus(downloaded);
}

// Also the way out when no task runs, as with a start still waiting or a file without an address.
void DownloadViewController::cancel() {
  if (mRequestId != 0) {
    if (engines_.stopDownload) engines_.stopDownload(mRequestId);
    mRequestId = 0;
  }
  exit();
}

// Leaves mRequestId and its task alone, so a running download has to be stopped before this, as
// cancel() does.
void DownloadViewController::exit() {
  // A start still waiting would otherwise run unseen and open the file after a cancel.
  if (pendingStart_) pendingStart_->cancel();
  pendingStart_ = nullptr;
  if (poll_) poll_->cancel();
  if (mProgressView) mProgressView->setProgress(0);
  // Asking first avoids loading a view just to remove it.
  if (isViewLoaded()) view().removeFromSuperview();
}

}  // namespace tw
