/*
 * Lists a folder tree as groups of assets and finds single assets by address. Requests are posted
 * to one worker thread, where rescan() runs scan(), wraps the files it found as assets and
 * replaces the id map that assetForUrl() searches. scan() lists the root itself and leaves each
 * sub-folder to the recursive collect(), all drawing on one entry budget. Folders below the root
 * are opened through their parent's descriptor, so a path is not resolved again on the way down.
 * Answers are posted to the caller's loop where there is one.
 */
#include "platform/FolderPhotoLibrary.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/AssetAddress.h"
#include "rt/AppHome.h"
#include "rt/Log.h"
#include "rt/RunLoop.h"
#include "rt/Settings.h"
#include "ui/MainThread.h"

extern char** environ;

namespace tw::plat {

namespace fs = std::filesystem;

namespace {

// Lower case with the dot, because typeOfName() compares them with a lowered extension.
constexpr std::array<std::string_view, 4> kPhotoEndings = {".jpg", ".jpeg", ".png", ".gif"};
constexpr std::array<std::string_view, 6> kMovieEndings = {".mov", ".mp4", ".m4v",
                                                           ".3gp", ".avi", ".mkv"};

// Takes the errno value as an argument, so callers must pass it before another call can overwrite
// it.
PhotoError errorFor(int err) {
  PhotoError error;
  if (err == EACCES || err == EPERM) {
    error.code = PhotoError::kAccessUserDenied;
    error.description = PhotoError::kAccessDeniedDescription;
    error.failureReason = "The photo folder may not be read.";
    error.recoverySuggestion = "Allow reading the photo folder.";
  } else {
    error.code = PhotoError::kDataUnavailable;
    error.description = "Photo data unavailable";
    error.failureReason = std::string("The photo folder cannot be read: ") + std::strerror(err);
  }
  return error;
}

struct Entry {
  std::string name;
  bool directory;
};

// The entries of an open folder, sorted by name, without hidden ones and without links (the
// folder's own descriptor is used, so a folder swapped for a link on the way is not entered).
// False with errno when the folder cannot be read.
bool listFolder(int dirFd, std::vector<Entry>& out, size_t& budget) {
  // closedir() also closes the descriptor it was given, so it gets a duplicate and `dirFd` stays
  // open for the caller. Both share one read position: a second listing of the same `dirFd` would
  // start where this one stopped.
  const int fd = ::dup(dirFd);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  while (budget > 0) {
    // readdir() returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    dirent* d = ::readdir(dir);
    if (!d) break;
    // Hidden entries, links, "." and ".." use up budget too, which bounds the work and not just
    // the result.
    --budget;
    const std::string name = d->d_name;
    if (name.empty() || name[0] == '.') continue;
    struct stat st {};
    // An entry that vanished since readdir() is left out and does not fail the listing.
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode))
      out.push_back({name, true});
    else if (S_ISREG(st.st_mode))
      out.push_back({name, false});
  }
  // Saved here because closedir() and the sort may change errno, which the caller reads after a
  // false return.
  const int err = errno;
  ::closedir(dir);
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  errno = err;
  return err == 0;
}

// Adds the files of one open folder, then those of its sub-folders. `prefix` is the path from the
// root and ends in "/", so "Trips/b.jpg" comes before "Trips/2020/a.jpg". The caller keeps
// ownership of `dirFd`; `budget` is shared by the whole scan.
void collect(int dirFd, const std::string& prefix, int depth, size_t& budget,
             std::vector<FolderPhotoLibrary::ScannedFile>& files) {
  std::vector<Entry> entries;
  // Entries read before the failure are still used; one bad sub-folder does not spoil the scan.
  if (!listFolder(dirFd, entries, budget)) {
    rt::logf("photo library: cannot read folder %s", prefix.c_str());
  }
  for (const Entry& e : entries) {
    if (e.directory) continue;
    if (auto type = FolderPhotoLibrary::typeOfName(e.name))
      files.push_back({prefix + e.name, *type});
  }
  // The root's direct sub-folders have depth 1. At depth 16 files are still taken, but nothing
  // below is opened.
  if (depth >= FolderPhotoLibrary::kMaxDepth) return;
  for (const Entry& e : entries) {
    if (!e.directory) continue;
    // If the folder was replaced by a link after it was listed, O_NOFOLLOW makes this open fail
    // and it is skipped.
    const int sub =
        ::openat(dirFd, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    collect(sub, prefix + e.name + "/", depth + 1, budget, files);
    ::close(sub);
  }
}

}  // namespace

// Goes by the name alone and opens nothing, so a damaged picture is still listed.
std::optional<PhotoAsset::Type> FolderPhotoLibrary::typeOfName(const std::string& name) {
  std::string ext = fs::path(name).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (std::find(kPhotoEndings.begin(), kPhotoEndings.end(), ext) != kPhotoEndings.end())
    return PhotoAsset::Type::kPhoto;
  if (std::find(kMovieEndings.begin(), kMovieEndings.end(), ext) != kMovieEndings.end())
    return PhotoAsset::Type::kVideo;
  return std::nullopt;
}

FolderPhotoLibrary::Scan FolderPhotoLibrary::scan(const fs::path& root) {
  Scan result;
  // No O_NOFOLLOW here: the root, unlike the folders below it, may be a link.
  const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) {
    if (errno != ENOENT) result.error = errorFor(errno);
    return result;
  }
  size_t budget = kMaxEntries;
  std::vector<Entry> entries;
  if (!listFolder(rootFd, entries, budget)) {
    // Must come before close(), which could change errno.
    result.error = errorFor(errno);
    ::close(rootFd);
    return result;
  }
  // A root written with a trailing slash has an empty filename(), so "/data/Pictures/" takes
  // "Pictures" from its parent path.
  ScannedGroup top{
      root.filename().empty() ? root.parent_path().filename().string() : root.filename().string(),
      {}};
  for (const Entry& e : entries) {
    if (e.directory) continue;
    if (auto type = typeOfName(e.name)) top.files.push_back({e.name, *type});
  }
  if (!top.files.empty()) result.groups.push_back(std::move(top));
  for (const Entry& e : entries) {
    if (!e.directory) continue;
    const int sub =
        ::openat(rootFd, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Unlike a failure at the root, this costs only the one group.
    if (sub < 0) {
      rt::logf("photo library: cannot open folder %s", e.name.c_str());
      continue;
    }
    ScannedGroup group{e.name, {}};
    collect(sub, e.name + "/", 1, budget, group.files);
    ::close(sub);
    if (!group.files.empty()) result.groups.push_back(std::move(group));
  }
  ::close(rootFd);
  if (budget == 0) rt::logf("photo library: stopped after %zu entries", kMaxEntries);
  return result;
}

fs::path FolderPhotoLibrary::defaultRoot() {
  const char* homeEnv = std::getenv("HOME");
  // With HOME unset or empty the fallback below becomes "/Pictures".
  const fs::path home = homeEnv && *homeEnv ? fs::path(homeEnv) : fs::path("/");
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 loses the close-on-exec flag, so the child keeps its standard output
    // while both original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Keeps the program from inheriting other descriptors this process has open.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    char program[] = "xdg-user-dir";
    char which[] = "PICTURES";
    char* argv[] = {program, which, nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string out;
    if (rc == 0) {
      char buf[4096];
      ssize_t n;
      // End of file arrives only when no write end is left, which is why ours is closed first. An
      // interrupted read is tried again, and output stops being collected once it reaches 65536
      // bytes.
      while (out.size() < 65536 &&
             ((n = ::read(pipeFds[0], buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR))) {
        if (n > 0) out.append(buf, static_cast<size_t>(n));
      }
      int status = 0;
      // Collects the child's exit status, so that no zombie process stays behind.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      // Output of a program that failed or was killed is not used.
      if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) out.clear();
    }
    ::close(pipeFds[0]);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    // Without a pictures folder of its own it names the home, which is no photo library.
    if (!out.empty() && out[0] == '/' &&
        fs::path(out).lexically_normal() != home.lexically_normal())
      return fs::path(out);
  }
  // Reached when the program cannot be started, fails, or names no absolute path other than the
  // home.
  return home / "Pictures";
}

fs::path FolderPhotoLibrary::thumbnailCacheDir() {
  return rt::appHome() / "Caches" / "PhotoThumbnails";
}

FolderPhotoLibrary::FolderPhotoLibrary()
    : FolderPhotoLibrary(
          [] {
            std::string configured = rt::Settings::instance().string(kRootKey);
            return configured.empty() ? defaultRoot() : fs::path(configured);
          }(),
          thumbnailCacheDir()) {}

FolderPhotoLibrary::FolderPhotoLibrary(fs::path root, fs::path cacheDir)
    : root_([&] {
        // The root itself may be a link (a pictures folder kept on another disk); below it,
        // nothing is followed.
        std::error_code ec;
        fs::path real = fs::canonical(root, ec);
        // A root that does not exist has no canonical form; it is kept as given, and scan() then
        // reports an empty library.
        return ec ? root : real;
      }()),
      cacheDir_(std::move(cacheDir)),
      worker_("photo-library") {
  worker_.start();
}

// Tasks on the worker use `this`, so it is stopped before any member is destroyed.
FolderPhotoLibrary::~FolderPhotoLibrary() { worker_.stop(); }

// Builds the new map aside and swaps it in under the lock, so a lookup sees a whole listing. On an
// error the previous map stays. `groups` may be null when only the map is wanted. Each run makes
// new asset objects; ones handed out earlier live on through their shared pointers.
std::optional<PhotoError> FolderPhotoLibrary::rescan(
    std::vector<std::shared_ptr<PhotoGroup>>* groups) {
  Scan result = scan(root_);
  if (result.error) return result.error;
  std::unordered_map<std::string, std::shared_ptr<FolderPhotoAsset>> byId;
  for (ScannedGroup& g : result.groups) {
    std::vector<std::shared_ptr<PhotoAsset>> assets;
    assets.reserve(g.files.size());
    for (ScannedFile& f : g.files) {
      auto asset =
          std::make_shared<FolderPhotoAsset>(root_, std::move(f.relativePath), f.type, cacheDir_);
      // An asset whose address yields no id is listed but cannot be found later. For a repeated id
      // the first asset stays.
      if (auto id = AssetAddress::idOf(asset->url())) byId.emplace(*id, asset);
      assets.push_back(std::move(asset));
    }
    if (groups)
      groups->push_back(std::make_shared<PhotoGroup>(std::move(g.name), std::move(assets)));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  byId_ = std::move(byId);
  return std::nullopt;
}

void FolderPhotoLibrary::enumerateGroups(GroupFn group, FailureFn failure) {
  // Must be read here, on the calling thread; inside the task it would be the worker's own loop.
  std::shared_ptr<rt::RunLoop> answerOn = rt::RunLoop::currentShared();
  if (!answerOn) answerOn = ui::mainLoopShared();
  worker_.loop()->post([this, answerOn, group = std::move(group), failure = std::move(failure)] {
    std::vector<std::shared_ptr<PhotoGroup>> groups;
    std::optional<PhotoError> error = rescan(&groups);
    // Captures no `this`, so the answer does not depend on the library still existing when it
    // runs.
    answerOn->post([groups = std::move(groups), error = std::move(error), group, failure] {
      if (error) {
        if (failure) failure(*error);
        return;
      }
      if (!group) return;
      for (const auto& g : groups) group(g);
      // Marks the end, also for an empty library, where it is the only call.
      group(nullptr);
    });
  });
}

void FolderPhotoLibrary::assetForUrl(const std::string& url, AssetFn result, FailureFn failure,
                                     std::shared_ptr<rt::RunLoop> answerOn) {
  worker_.loop()->post([this, url, result = std::move(result), failure = std::move(failure),
                        answerOn = std::move(answerOn)] {
    std::shared_ptr<FolderPhotoAsset> asset;
    std::optional<PhotoError> error;
    // An address without an id skips the search and the scan, and is answered with nullptr.
    const std::optional<std::string> id = AssetAddress::idOf(url);
    auto lookUp = [&] {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = id ? byId_.find(*id) : byId_.end();
      if (it != byId_.end()) asset = it->second;
    };
    if (id) {
      lookUp();
      // A file added since the last listing, or no listing yet: look at the folders again.
      if (!asset) {
        // An unknown id costs a full scan on each request. If the scan fails, the caller gets the
        // failure and not "no such asset".
        error = rescan(nullptr);
        if (!error) lookUp();
      }
    }
    // The map may be older than the disk, so even a found asset is checked again.
    if (asset && !asset->isInsideRoot()) asset = nullptr;  // gone, or replaced by a link
    // The thumbnail is made here, off the screens' thread, so that asking for it there later
    // only reads the cached file.
    if (asset && asset->type() == PhotoAsset::Type::kPhoto) (void)asset->thumbnail();
    // Holds copies of all it needs, so it can outlive this task.
    auto answer = [asset, error, result, failure] {
      if (error) {
        if (failure) failure(*error);
      } else if (result) {
        result(asset);
      }
    };
    if (answerOn)
      answerOn->post(std::move(answer));
    else
      answer();
  });
}

}  // namespace tw::plat
