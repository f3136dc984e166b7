/*
 * Stands in for a camera by looking through one folder. present() checks that the folder is there,
 * lets newestFile() choose a file, loads it if it is a picture, and posts the outcome to the main
 * loop. newestFile() asks mediaTypeOf() what a file is and keeps only types the caller allows. The
 * folder is fixed at construction, but its contents are read afresh on each call.
 */
#include "platform/FolderCamera.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <system_error>

#include "media/ImageProbe.h"
#include "rt/Log.h"
#include "rt/Settings.h"
#include "ui/MainThread.h"

namespace tw::plat {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 7> kMovieEndings = {".mov", ".mp4", ".m4v", ".3gp",
                                                           ".avi", ".mkv", ".webm"};

std::string lowerExtension(const fs::path& path) {
  // The extension keeps its dot, as the endings above do: "Clip.MOV" gives ".mov".
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

}  // namespace

FolderCamera::FolderCamera() {
  std::string folder = rt::Settings::instance().string(kFolderKey);
  if (!folder.empty()) folder_ = fs::path(folder);
}

FolderCamera::FolderCamera(std::optional<fs::path> folder) : folder_(std::move(folder)) {}

bool FolderCamera::available() const {
  if (!folder_) return false;
  std::error_code ec;
  // With the error code form a missing or unreadable folder gives false instead of throwing.
  return fs::is_directory(*folder_, ec);
}

std::vector<std::string> FolderCamera::mediaTypes() const {
  if (!available()) return {};
  return {kMediaTypeImage, kMediaTypeMovie};
}

std::string FolderCamera::mediaTypeOf(const fs::path& path) {
  const std::string ext = lowerExtension(path);
  if (std::find(kMovieEndings.begin(), kMovieEndings.end(), ext) != kMovieEndings.end()) {
    return kMediaTypeMovie;
  }
  // Reached only for names without a movie ending, so a picture named "a.mp4" counts as a movie.
  if (media::ImageProbe::probeFile(path)) return kMediaTypeImage;
  return {};
}

std::optional<FolderCamera::Candidate> FolderCamera::newestFile(
    const fs::path& folder, const std::vector<std::string>& allowed) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::optional<Candidate> best;
  fs::file_time_type bestTime{};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::error_code statError;
    const fs::file_status status = entry.symlink_status(statError);
    if (statError || !fs::is_regular_file(status)) continue;  // links and folders are no shots
    const fs::file_time_type time = entry.last_write_time(statError);
    if (statError) continue;
    // Before the type check, so that files which cannot win are not opened. At equal times the
    // greater path wins: "b.jpg" beats "a.jpg", whatever order the folder is read in.
    if (best && (time < bestTime || (time == bestTime && entry.path() < best->path))) continue;
    std::string type = mediaTypeOf(entry.path());
    if (type.empty() || std::find(allowed.begin(), allowed.end(), type) == allowed.end()) continue;
    best = Candidate{entry.path(), std::move(type)};
    bestTime = time;
  }
  return best;
}

void FolderCamera::present(const std::vector<std::string>& allowed,
                           std::function<void(std::optional<CameraShot>)> done) {
  std::optional<CameraShot> shot;
  if (available()) {
    if (auto candidate = newestFile(*folder_, allowed)) {
      CameraShot taken{candidate->mediaType, nullptr, candidate->path.string()};
      if (taken.mediaType == kMediaTypeImage)
        taken.originalImage = ui::Image::fromFile(candidate->path);
      // A movie goes out with its path alone; a picture that does not load leaves the shot empty.
      if (taken.mediaType == kMediaTypeMovie || taken.originalImage) shot = std::move(taken);
    } else {
      rt::logLine("camera: nothing to take in the camera folder");
    }
  }
  // Posted even when there is no shot, so `done` never runs inside present().
  ui::mainLoop().post(
      [done = std::move(done), shot = std::move(shot)]() mutable { done(std::move(shot)); });
}

}  // namespace tw::plat
