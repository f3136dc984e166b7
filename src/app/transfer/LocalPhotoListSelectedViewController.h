// The avatar picker "选择相片": the album grid in its avatar mode, where one tap picks a photo,
// or "拍照" takes one with the camera; the pick opens the avatar framer.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/album/ResourceShowBaseController.h"
#include "app/transfer/OwnDeviceCard.h"
#include "app/transfer/TwMoveAndMergePicViewControllerDelegate.h"
#include "platform/Camera.h"
#include "rt/NotificationCenter.h"

namespace tw {

namespace plat {
class PhotoLibrary;
}

class LocalPhotoListSelectedViewController : public ResourceShowBaseController,
                                             public TwMoveAndMergePicViewControllerDelegate {
 public:
  static constexpr const char* kPreparingText = "系统相册初始化中...";
  static constexpr const char* kCameraShotName = "selectedImageName_0_0.jpg";
  // Told when a picture taken here could not be stored for framing.
  static constexpr const char* kNotStoredMessage = "写文件失败";

  LocalPhotoListSelectedViewController();
  // Empty members: the process's own card, camera and photo library (the album manager's).
  LocalPhotoListSelectedViewController(std::shared_ptr<const OwnDeviceCard> card,
                                       std::shared_ptr<plat::Camera> camera,
                                       std::shared_ptr<plat::PhotoLibrary> library);
  ~LocalPhotoListSelectedViewController() override;
  const char* className() const override { return "LocalPhotoListSelectedViewController"; }

  void loadView() override;
  void viewDidLoad() override;
  void viewDidUnload() override;
  void configTitleLayer() override;

  void onImageCellTap(const rt::Notification& notification);
  void OnTakePicClicked();
  void OnBackClicked();
  void OnTwMoveAndMergePicViewControllerPopBack() override;
  // The camera's answer: a shot, or nothing when the person cancelled.
  void didFinishPicking(std::optional<plat::CameraShot> shot);

  // The process-wide flags: a pick is under way (or the framer is open); a picker was left by
  // its back button.
  static bool isBusy();
  static bool isLeaving();

  const std::optional<std::string>& getImageLocalPath() const { return imageLocalPath; }

 private:
  bool sourceAvailable() const;
  void getImage();
  // On the main loop, once the photo is in a file (or is not).
  void ONGetImage(bool found);
  void openFramer();

  std::shared_ptr<const OwnDeviceCard> card_;
  std::shared_ptr<plat::Camera> camera_;
  std::shared_ptr<plat::PhotoLibrary> library_;
  std::optional<std::string> imageLocalPath;
  std::shared_ptr<ui::ImageView> imgview;
  std::shared_ptr<EdeitFileItem> mFileInfo;
  rt::NotificationCenter::Subscription tileTaps_;
};

}  // namespace tw
