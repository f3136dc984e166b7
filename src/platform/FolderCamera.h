// A camera that "takes" the newest file of a folder: lets a person try the camera paths on a
// desktop by dropping a picture or a movie there. Without the setting there is no camera.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/Camera.h"

namespace tw::plat {

class FolderCamera : public Camera {
 public:
  // The setting naming the folder (environment TARNWICK_PLATFORM_CAMERA); unset means no camera.
  static constexpr const char* kFolderKey = "platform.camera";

  FolderCamera();  // the folder from the setting
  explicit FolderCamera(std::optional<std::filesystem::path> folder);

  bool available() const override;
  std::vector<std::string> mediaTypes() const override;
  void present(const std::vector<std::string>& allowed,
               std::function<void(std::optional<CameraShot>)> done) override;

  // The newest regular file of `folder` (by modification time, then by name) whose type is
  // one of `allowed`, with that type; links are never followed.
  struct Candidate {
    std::filesystem::path path;
    std::string mediaType;
  };
  static std::optional<Candidate> newestFile(const std::filesystem::path& folder,
                                             const std::vector<std::string>& allowed);
  // kMediaTypeImage for a picture told by its first bytes, kMediaTypeMovie for a movie file's
  // name ending, else empty.
  static std::string mediaTypeOf(const std::filesystem::path& path);

 private:
  std::optional<std::filesystem::path> folder_;
};

}  // namespace tw::plat
