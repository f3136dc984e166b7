/*
 * Lets the user drag a photo beneath a fixed frame and turns the part under that frame into the
 * stored avatar. A photo given only as a path is decoded on a worker thread and handed back
 * through the main loop, with loading_ marking which decode is still wanted. On confirmation the
 * photo view's frame origin selects the crop, the result is stored through card_, and the open
 * card editor gets the new picture before the stack returns to it. Both buttons and the destructor
 * clean up the scratch file.
 */
#include "app/transfer/TwMoveAndMergePicViewController.h"

#include <cmath>
#include <filesystem>
#include <thread>

#include "app/shell/TitleLayerButton.h"
#include "app/shell/WTUIManager.h"
#include "app/transfer/TwTransferEditPhotoVIewController.h"
#include "media/ImageScaler.h"
#include "peer/store/TpFileManager.h"
#include "rt/Log.h"
#include "ui/AlertView.h"
#include "ui/Image.h"
#include "ui/MainThread.h"
#include "ui/NavigationController.h"

namespace tw {

using namespace ui;
namespace fs = std::filesystem;

TwMoveAndMergePicViewController::TwMoveAndMergePicViewController()
    : TwMoveAndMergePicViewController(std::make_shared<OwnDeviceCard>()) {}

TwMoveAndMergePicViewController::TwMoveAndMergePicViewController(
    std::shared_ptr<const OwnDeviceCard> card)
    : card_(std::move(card)) {}

TwMoveAndMergePicViewController::~TwMoveAndMergePicViewController() { removeScratchPhoto(); }

void TwMoveAndMergePicViewController::loadView() {
  TwoLayerViewController::loadView();
  setTitleLayerTitle("编辑名片");
  addTitleLayerBackButton(*this, 6, [this] { backbtnPress(); });
  addTitleLayerRightButton(*this, titleLayerButtonY(*this), "完成", [this] { editPress(); });

  Size natural = img ? img->size() : Size{kFrameSide, kFrameSide};
  realpic = std::make_shared<TwMoveScaleImageView>(Rect{0, 0, natural.width, natural.height});
  realpic->setTag(kPhotoTag);
  if (img) realpic->setImage(img);
  contentLayerView->addSubview(realpic);
  contentLayerView->addSubview(
      ImageView::create({0, 0, kFrameSide, kFrameSide}, Image::named("tr_photo_edit_merge")));
  contentLayerView->addSubview(
      ImageView::create({0, 320, 320, 116}, Image::named("tr_photo_edit_downbg")));
  contentLayerView->setClipsToBounds(true);
}

void TwMoveAndMergePicViewController::viewDidLoad() {
  TwoLayerViewController::viewDidLoad();
  if (imagefilePath && !img) {
    rt::logf("imagepath:%s", imagefilePath->c_str());
    auto token = std::make_shared<bool>(true);
    loading_ = token;
    // The worker holds only a weak reference, so a slow decode does not keep a closed screen
    // alive.
    auto weak = std::weak_ptr<ViewController>(shared_from_this());
    auto loop = mainLoopShared();
    // Detached: it hands the picture to the main loop, where it is shown if still wanted.
    std::thread([weak, loop, token, path = *imagefilePath] {
      ImagePtr photo = Image::fromFile(path);
      loop->post([weak, token, photo] {
        auto self = std::static_pointer_cast<TwMoveAndMergePicViewController>(weak.lock());
        // Tokens are compared by pointer, not by the bool inside. Going back resets loading_, so a
        // late picture no longer matches and is dropped, along with any waiting confirmation.
        if (!self || self->loading_ != token) return;
        // Must be cleared before editPress, which would otherwise see a decode under way, set the
        // flag again and return.
        self->loading_.reset();
        self->showPhoto(photo);
        if (self->doneWhenLoaded_) self->editPress();
      });
    }).detach();
    return;
  }
  showPhoto(img);
}

void TwMoveAndMergePicViewController::showPhoto(ImagePtr photo) {
  // A failed decode arrives here as null and leaves img unset; a waiting editPress then just
  // leaves the screen.
  if (!photo) return;
  img = std::move(photo);
  if (!realpic) return;
  realpic->setFrame({0, 0, img->size().width, img->size().height});
  realpic->setImage(img);
}

void TwMoveAndMergePicViewController::viewDidAppear(bool animated) {
  TwoLayerViewController::viewDidAppear(animated);
  if (img && realpic) realpic->setImage(img);
}

// The view offset is used directly as a pixel offset, so this relies on the photo being shown at
// its natural size. With origin (-50, 30) and side 320 the crop starts at x = 50, y = -30: columns
// 50 to 369 and rows -30 to 289, the first 30 rows lying above the photo.
std::optional<media::Bitmap> TwMoveAndMergePicViewController::addTwoImageToOne(
    const media::Bitmap& photo, Point origin, uint32_t side) {
  // The canvas window lies at -origin in the photo's pixels.
  auto canvas = media::ImageScaler::crop(photo, -static_cast<int64_t>(std::lround(origin.x)),
                                         -static_cast<int64_t>(std::lround(origin.y)), side, side);
  if (!canvas) return std::nullopt;
  return media::ImageScaler::scale(*canvas, OwnDeviceCard::kAvatarSide, OwnDeviceCard::kAvatarSide);
}

void TwMoveAndMergePicViewController::editPress() {
  if (loading_) {
    doneWhenLoaded_ = true;
    return;
  }
  auto* nav = WTUIManager::mainNavigationController();
  if (!img) {
    removeScratchPhoto();
    if (nav) nav->popViewController(true);
    return;
  }
  const Point origin = realpic ? realpic->frame().origin() : Point{0, 0};
  auto avatar = addTwoImageToOne(img->toBitmap(), origin);
  // The pixels are already in avatar, so the file is no longer needed whether or not storing
  // succeeds.
  removeScratchPhoto();
  // A failed write keeps the old avatar, so the screens keep showing it.
  const bool stored = avatar && card_->storeAvatar(*avatar);
  ImagePtr shown = stored ? Image::fromBitmap(std::move(*avatar)) : nullptr;
  if (nav) {
    TwTransferEditPhotoVIewController* editor = nullptr;
    for (const auto& screen : nav->viewControllers()) {
      // No break here: with several editors on the stack, the last one, nearest the top, wins.
      if (auto* e = dynamic_cast<TwTransferEditPhotoVIewController*>(screen.get())) editor = e;
    }
    if (editor) {
      if (shown && editor->getImgview()) editor->getImgview()->setImage(shown);
      nav->popToViewController(*editor, true);
    } else {
      nav->popViewController(true);
    }
  }
  if (stored) {
    card_->refreshMyIcon();
  } else {
    ui::AlertView::create("", kNotStoredMessage, {}, "确定")->show();
  }
}

void TwMoveAndMergePicViewController::backbtnPress() {
  loading_.reset();
  removeScratchPhoto();
  if (auto d = delegate.lock()) d->OnTwMoveAndMergePicViewControllerPopBack();
  if (auto* nav = WTUIManager::mainNavigationController()) nav->popViewController(true);
}

// Deletes the photo only if it lies directly in the avatar scratch folder, so a picture picked
// from elsewhere survives. Both paths are normalized first, which makes "/a/b/../t/p.png" count as
// a child of "/a/t". imagefilePath is not cleared, so the destructor repeats the check after a
// button has already run it.
void TwMoveAndMergePicViewController::removeScratchPhoto() {
  if (!imagefilePath || !card_) return;
  const fs::path file = fs::path(*imagefilePath).lexically_normal();
  const fs::path scratch = fs::path(card_->files().getAvatarTempPath()).lexically_normal();
  if (file.parent_path() != scratch) return;
  TpFileManager::removeFile(file.string());
}

}  // namespace tw
