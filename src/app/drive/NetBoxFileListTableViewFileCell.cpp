/*
 * Fills a file row and keeps its thumbnail in step with the file shown. makeUI builds the views
 * once; setFile then ends a chain that belongs to another thumbnail address, and
 * downloadThumbImage draws from the cache or starts a chain, so they run in that order. The
 * engine's answer reaches onThumbCompleted, which accepts it only for the token in mToken and
 * either shows the picture or sets a retry timer. mToken marks a request on its way, retry_ a
 * pause between two requests, and attempts_ bounds the chain.
 */
#include "app/drive/NetBoxFileListTableViewFileCell.h"

#include "app/drive/WeakRelay.h"
#include "common/TWFileUtility.h"
#include "ui/Font.h"
#include "ui/Image.h"
#include "ui/MainThread.h"

namespace tw {

using namespace ui;

namespace {

class ThumbListener : public IBpIconListenner, WeakRelay<NetBoxFileListTableViewFileCell> {
 public:
  using WeakRelay::WeakRelay;
  void onThumbCompleted(const std::shared_ptr<BpToken>& token, int32_t errCode) override {
    relay(&NetBoxFileListTableViewFileCell::onThumbCompleted, token, errCode);
  }
};

// Thumbnails are small; anything far larger is not what the service should send.
constexpr uint64_t kMaxThumbPixels = 1024 * 1024;

}  // namespace

NetBoxFileListTableViewFileCell::NetBoxFileListTableViewFileCell(
    NetBoxShowListViewController::Engines engines)
    : NetBoxFileListTableViewCell(kIdentifier), engines_(std::move(engines)) {}

// Ends both a request on its way and a waiting retry, so neither goes on for a row that is gone.
NetBoxFileListTableViewFileCell::~NetBoxFileListTableViewFileCell() { cancelDownloadThumbImage(); }

void NetBoxFileListTableViewFileCell::makeUI() {
  NetBoxFileListTableViewCell::makeUI();
  // Added before mImageView, so a loaded thumbnail covers it and a cleared one lets it show
  // through.
  defaultPicture_ = ImageView::create({6, 6, 75, 56}, Image::named("upload_default_pic.png"));
  mFileView->addSubview(defaultPicture_);
  mImageView = ImageView::create({10, 10, 67, 48});
  mImageView->setBackgroundColor(Color::clear());
  mImageView->setContentMode(ContentMode::kScaleAspectFit);
  mFileView->addSubview(mImageView);

  mNameLabel = Label::create({88, 12, 240, 25});
  mNameLabel->setFont(Font::system(14));
  mNameLabel->setTextColor(Color::rgb255(57, 79, 120));
  mNameLabel->setBackgroundColor(Color::clear());
  mNameLabel->setLineBreakMode(LineBreakMode::kTruncateMiddle);
  mFileView->addSubview(mNameLabel);

  mFilesizeLabel = Label::create({88, 30, 240, 25});
  mFilesizeLabel->setFont(Font::system(12));
  mFilesizeLabel->setTextColor(Color::rgb255(111, 143, 202));
  mFilesizeLabel->setBackgroundColor(Color::clear());
  mFileView->addSubview(mFilesizeLabel);

  // Not added to mFileView here: addIconView does that, after the thumbnail has its place.
  mIconView = ImageView::create({60, 50, 22.5, 12});
  mIconView->setBackgroundColor(Color::clear());
}

void NetBoxFileListTableViewFileCell::setFile(std::shared_ptr<BpFile> file) {
  const std::string url = file ? file->mThumbUrl : std::string();
  // Compared by address, not by record: a reload brings new BpFile objects, and a row whose
  // address is unchanged keeps its request and its count of attempts.
  if (url != thumbUrl_) {
    cancelDownloadThumbImage();
    attempts_ = 0;
    thumbUrl_ = url;
  }
  NetBoxFileListTableViewCell::setFile(std::move(file));
}

bool NetBoxFileListTableViewFileCell::hasThumbnail(const BpFile& file) {
  // The service's address says it has one, whatever the kind of file (a video's frame, a
  // document's first page).
  return !file.mThumbUrl.empty();
}

void NetBoxFileListTableViewFileCell::downloadThumbImage() {
  if (!mImageView) return;
  // Clears what a reused row showed before. Adding the view again puts it above the badge, which
  // is why addIconView has to follow.
  mImageView->removeFromSuperview();
  mImageView->setImage(nullptr);
  mFileView->addSubview(mImageView);
  if (mFile && hasThumbnail(*mFile)) {
    std::optional<std::string> cached;
    if (engines_.cachedThumb) cached = engines_.cachedThumb(mFile->mThumbUrl, kThumbType);
    if (cached) {
      mImageView->setImage(Image::fromFile(*cached, kMaxThumbPixels));
    } else if (attempts_ == 0) {
      // One chain per file shown: a row shown again (a reload) keeps the one it has, or the
      // outcome of the one it had.
      requestThumb();
    }
  }
  addIconView();
}

void NetBoxFileListTableViewFileCell::requestThumb() {
  retry_.reset();
  if (!mFile || !engines_.loadIcon) return;
  ++attempts_;
  // The address travels with the request as user data, so that onThumbCompleted can compare it
  // with the file shown by then.
  mToken = engines_.loadIcon(mFile->mThumbUrl, kThumbType, std::any(mFile->mThumbUrl),
                             std::make_shared<ThumbListener>(weak_from_this()));
}

// Leaves attempts_ as it is. Since downloadThumbImage starts a chain only at 0, a cancelled one
// starts anew only after setFile brings another address.
void NetBoxFileListTableViewFileCell::cancelDownloadThumbImage() {
  if (retry_) retry_->cancel();
  retry_.reset();
  if (mToken && engines_.cancelLoadIcon) engines_.cancelLoadIcon(mToken);
  mToken.reset();
}

void NetBoxFileListTableViewFileCell::onThumbCompleted(const std::shared_ptr<BpToken>& token,
                                                       int32_t errCode) {
  if (token != mToken) return;  // an earlier chain's
  mToken.reset();
  // The pointer form of any_cast gives null for another type instead of throwing.
  const auto* forUrl = std::any_cast<std::string>(&token->mUserData());
  const bool current = mFile && forUrl && *forUrl == mFile->mThumbUrl;
  if (!current) return;
  if (errCode == 0 && !token->mPath().empty()) {
    if (auto picture = Image::fromFile(token->mPath(), kMaxThumbPixels)) {
      mImageView->setImage(std::move(picture));
      addIconView();
    }
    return;
  }
  // With kThumbRetries at 2, failures after attempts 1 and 2 set the timer and a failure after
  // attempt 3 does not: three requests at most. Code 0 never retries, even without a usable
  // picture.
  if (errCode != 0 && attempts_ <= kThumbRetries) {
    std::weak_ptr<View> weak = weak_from_this();
    retry_ = mainLoop().after(kThumbRetryDelay, [weak, this] {
      if (weak.lock()) requestThumb();
    });
  }
}

std::string NetBoxFileListTableViewFileCell::badgeFor(const std::string& fileName) {
  // Several type codes share a picture, as 2 and 5 both give icon_jpg.png. A code not listed gives
  // "", for which addIconView clears the badge a reused row may still carry.
  switch (static_cast<int>(TWFileUtility::detectFileType(fileName))) {
    case 1:
      return "icon_png.png";
    case 2:
    case 5:
      return "icon_jpg.png";
    case 4:
      return "icon_bmp.png";
    case 9:
      return "icon_mov.png";
    case 10:
      return "icon_mp4.png";
    case 11:
      return "icon_xv.png";
    case 12:
      return "icon_mp3.png";
    case 20:
      return "icon_txt.png";
    case 21:
      return "icon_pdf.png";
    case 22:
    case 23:
      return "icon_doc.png";
    case 24:
    case 25:
      return "icon_xls.png";
    case 26:
    case 27:
      return "icon_ppt.png";
    case 29:
      return "icon_rar.png";
    case 30:
      return "icon_zip.png";
    case 31:
      return "icon_7z.png";
    case 33:
    case 35:
      return "icon_rmvb.png";
    case 36:
      return "icon_wmv.png";
    case 37:
      return "icon_avi.png";
    case 51:
    case 52:
      return "icon_html.png";
    default:
      return "";
  }
}

void NetBoxFileListTableViewFileCell::addIconView() {
  if (!mIconView) return;
  const std::string badge = mFile ? badgeFor(mFile->mFileName) : std::string();
  mIconView->setImage(badge.empty() ? nullptr : Image::named(badge));
  // Added again, so it stays above the thumbnail.
  mFileView->addSubview(mIconView);
}

}  // namespace tw
