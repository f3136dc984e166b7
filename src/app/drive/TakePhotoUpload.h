// The camera of the drive shell's take-photo tab: a photo taken goes into the upload queue as
// a JPEG for the drive's photo folder, a movie for its movie folder, and the upload list is
// told at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Camera.h"
#include "ui/ViewController.h"

namespace tw {

class UploadManager;
class TpFileManager;

class TakePhotoUpload : public ui::ViewController {
 public:
  // Told when a shot could not be stored for its upload.
  static constexpr const char* kNotStoredMessage = "上传失败";

  // What the camera asks of the rest of the program; the defaults are the process's.
  struct Engines {
    // The camera of the settings (a folder standing in for shots, or none).
    std::shared_ptr<plat::Camera> camera;
    std::shared_ptr<UploadManager> queue;  // the application delegate's
    // The peer store of the application's documents folder.
    std::shared_ptr<const TpFileManager> files;
  };
  static Engines processEngines();

  TakePhotoUpload();
  explicit TakePhotoUpload(Engines engines);
  const char* className() const override { return "TakePhotoUpload"; }

  // Pushes the screen on the main navigation stack; the camera opens when it loads.
  void showDlg();
  void disappearDlg();
  void viewDidLoad() override;

  // The camera's answer: a shot, or none when the person cancelled.
  void didFinishPicking(std::optional<plat::CameraShot> shot);

  bool isPickerShown() const { return pickerShown_; }

 private:
  bool queuePhoto(const plat::CameraShot& shot);
  bool queueMovie(const plat::CameraShot& shot);
  UploadManager& queue();

  Engines engines_;
  bool pickerShown_ = false;
};

}  // namespace tw
