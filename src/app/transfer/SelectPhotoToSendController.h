// The photo picker "选择照片": the album grid in its send mode. "发送" exports the ticked photos
// as JPEG files under the preparing cover, then hands their files to the session screen that
// opened the picker, or else to the device chooser.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/album/ResourceShowBaseController.h"
#include "platform/Camera.h"

namespace tw {

class TransferDevInteractionViewController;

class SelectPhotoToSendController : public ResourceShowBaseController {
 public:
  static constexpr const char* kPreparingText = "系统相册初始化中...";
  static constexpr const char* kNoSourceText = "您的系统相册库中没有图片";
  // Told when no chosen photo could be exported for sending.
  static constexpr const char* kNothingExportedMessage = "发送失败";

  SelectPhotoToSendController();
  // `camera` null: the process's.
  explicit SelectPhotoToSendController(std::shared_ptr<plat::Camera> camera);
  const char* className() const override { return "SelectPhotoToSendController"; }

  void loadView() override;
  void viewDidLoad() override;
  void configTitleLayer() override;

  // The session screen that opened the picker; not owned.
  void setInteractionView(std::weak_ptr<TransferDevInteractionViewController> view) {
    interactionView = std::move(view);
  }

  void backBtnTap();
  void sendBtnTap();
  void onWriteFileFinish() override;

  // The exported files of the ticked photos, in grid order; photos whose export left no file
  // are left out.
  std::vector<std::string> exportedPaths() const;

 private:
  bool sourceAvailable() const;
  void configProgressView();
  void send();

  std::shared_ptr<plat::Camera> camera_;
  std::weak_ptr<TransferDevInteractionViewController> interactionView;
};

}  // namespace tw
