// The avatar framer "编辑名片": the picked photo under a fixed 320 x 320 frame, dragged with
// one finger; "完成" takes what lies under the frame, scaled to 100 x 100, as the own avatar
// and tells the peer engine, so that peers asking for the device card get it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/shell/TwoLayerViewController.h"
#include "app/transfer/OwnDeviceCard.h"
#include "app/transfer/TwMoveAndMergePicViewControllerDelegate.h"
#include "app/transfer/TwMoveScaleImageView.h"
#include "media/Bitmap.h"

namespace tw {

class TwMoveAndMergePicViewController : public TwoLayerViewController {
 public:
  static constexpr int kPhotoTag = 233;
  // The frame's side: the canvas the photo is drawn on before the scaling to the avatar.
  static constexpr uint32_t kFrameSide = 320;
  // Told when the framed avatar could not be stored; the old one stays.
  static constexpr const char* kNotStoredMessage = "写文件失败";

  TwMoveAndMergePicViewController();
  explicit TwMoveAndMergePicViewController(std::shared_ptr<const OwnDeviceCard> card);
  ~TwMoveAndMergePicViewController() override;
  const char* className() const override { return "TwMoveAndMergePicViewController"; }

  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;

  void setDelegate(std::weak_ptr<TwMoveAndMergePicViewControllerDelegate> d) {
    delegate = std::move(d);
  }
  // The photo file. One inside the avatar scratch folder is the framer's to remove when it is
  // left.
  void setImagefilePath(std::optional<std::string> path) { imagefilePath = std::move(path); }
  const std::optional<std::string>& getImagefilePath() const { return imagefilePath; }
  void setImgview(std::shared_ptr<ui::ImageView> view) { imgview = std::move(view); }
  const ui::ImagePtr& getImg() const { return img; }
  TwMoveScaleImageView* getRealpic() const { return realpic.get(); }

  // While the photo file is still being decoded (on a worker: a full-size photo takes a while),
  // "完成" waits for it and takes effect once it is shown, rather than leaving without a photo.
  bool isLoadingPhoto() const { return loading_ != nullptr; }
  void editPress();
  void backbtnPress();

  // The photo drawn at `origin` (its natural size) on a side x side canvas, then scaled to
  // the avatar's 100 x 100; what the photo does not cover stays transparent.
  static std::optional<media::Bitmap> addTwoImageToOne(const media::Bitmap& photo, ui::Point origin,
                                                       uint32_t side = kFrameSide);

 private:
  void removeScratchPhoto();
  void showPhoto(ui::ImagePtr photo);

  std::shared_ptr<const OwnDeviceCard> card_;
  ui::ImagePtr img;
  std::shared_ptr<ui::ImageView> imgview;
  std::shared_ptr<TwMoveScaleImageView> realpic;
  std::weak_ptr<TwMoveAndMergePicViewControllerDelegate> delegate;
  std::optional<std::string> imagefilePath;
  // The decode under way; its answer is dropped once this is reset.
  std::shared_ptr<bool> loading_;
  bool doneWhenLoaded_ = false;
};

}  // namespace tw
