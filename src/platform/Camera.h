// The camera picker: whether the device can take pictures, what it can take, and one shot.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/Image.h"

namespace tw::plat {

inline constexpr const char* kMediaTypeImage = "public.image";
inline constexpr const char* kMediaTypeMovie = "public.movie";

struct CameraShot {
  std::string mediaType;       // kMediaTypeImage or kMediaTypeMovie
  ui::ImagePtr originalImage;  // a photo, upright; null for a movie
  std::string mediaPath;       // the file that was taken (a movie's, or the photo's own)
};

class Camera {
 public:
  virtual ~Camera() = default;
  virtual bool available() const = 0;
  // The media types the camera offers; empty when it is not available.
  virtual std::vector<std::string> mediaTypes() const = 0;
  // Takes one shot of one of the `allowed` types and answers on the main loop, never from
  // inside present(): the shot, or nullopt when the person cancelled (or nothing could be
  // taken).
  virtual void present(const std::vector<std::string>& allowed,
                       std::function<void(std::optional<CameraShot>)> done) = 0;
};

}  // namespace tw::plat
