// The video picker "选择视频": the videos of the peer store's video folder, one row each, and
// "拍摄" to record a new one with the camera. A chosen or recorded file goes to the session
// screen that opened the picker, or else to the device chooser.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/TwoLayerViewController.h"
#include "platform/Camera.h"
#include "ui/TableView.h"

namespace tw {

class TpFileManager;
class TransferDevInteractionViewController;

class TransferVideoSelectViewCtroller : public TwoLayerViewController,
                                        public ui::TableViewDataSource,
                                        public ui::TableViewDelegate {
 public:
  static constexpr const char* kCellIdentifier = "KVideoSelectedListCellIdentifier";
  static constexpr int kVideoCategory = 1;
  static constexpr int kImageCategory = 2;
  // Told when a recording or a picture taken here could not be stored.
  static constexpr const char* kNotStoredMessage = "写文件失败";

  TransferVideoSelectViewCtroller();
  // `camera` null: the process's (a folder camera, none without its setting); `files` null:
  // the application's store.
  TransferVideoSelectViewCtroller(std::shared_ptr<plat::Camera> camera,
                                  std::shared_ptr<const TpFileManager> files);
  const char* className() const override { return "TransferVideoSelectViewCtroller"; }

  void loadView() override;
  void viewDidLoad() override;
  void viewDidUnload() override;

  // The session screen that opened the picker; not owned.
  void setInteractionView(std::weak_ptr<TransferDevInteractionViewController> view) {
    interactionView = std::move(view);
  }

  void backbtnPress();
  void OnTakePicClicked();
  void startPicker();
  // The camera's answer: a shot, or nothing when the person cancelled.
  void didFinishPicking(std::optional<plat::CameraShot> shot);

  // The names of the regular files in `folder`, sorted; folders and links are left out, so
  // nothing but a file is ever offered for sending.
  static std::vector<std::string> videoFileNames(const std::string& folder);

  const std::vector<std::string>& videoList() const { return mVieoList; }
  ui::TableView* tableView() const { return mTableView.get(); }

  // ui::TableViewDataSource, ui::TableViewDelegate
  int numberOfRows(ui::TableView&, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView&, ui::IndexPath indexPath) override;
  std::optional<double> heightForRow(ui::TableView&, ui::IndexPath) override { return 56; }
  std::optional<double> heightForHeader(ui::TableView&, int) override { return 40; }
  std::shared_ptr<ui::View> viewForHeader(ui::TableView&, int section) override;
  void didSelectRow(ui::TableView&, ui::IndexPath indexPath) override;

 private:
  // The capture as a file of the store: a photo as JPEG in the image folder, a movie copied
  // as ".MOV" into the video folder. Nothing when it could not be stored.
  // Copying a recording or encoding a picture takes seconds: it runs on a worker, and `done`
  // gets the path (or nothing) on the main loop.
  void storeCapture(const plat::CameraShot& shot,
                    std::function<void(std::optional<std::string>)> done);

  std::shared_ptr<plat::Camera> camera_;
  std::shared_ptr<const TpFileManager> files_;
  std::weak_ptr<TransferDevInteractionViewController> interactionView;
  bool mImgPicker = false;  // the camera is up
  std::optional<plat::CameraShot> mMediaInfo;
  std::shared_ptr<ui::TableView> mTableView;
  std::vector<std::string> mVieoList;
};

}  // namespace tw
