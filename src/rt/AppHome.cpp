/*
 * Works out the folder the application keeps its data in and creates it on demand. appHome() tries
 * environment variables in order and falls back on userHome(); documentsDir() builds on its
 * result. A folder that cannot be made is not reported: the path is returned all the same.
 */
#include "rt/AppHome.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "rt/AtomicFile.h"

namespace tw::rt {

namespace {

const char* nonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

std::filesystem::path userHome() {
  if (const char* home = nonEmptyEnv("HOME")) return home;
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
      *found->pw_dir) {
    return found->pw_dir;
  }
  // Last resort without HOME or a usable account entry; the user id keeps two users apart, as in
  // /tmp/tarnwick-1000.
  return std::filesystem::path("/tmp") / ("tarnwick-" + std::to_string(::getuid()));
}

std::filesystem::path absolute(const std::filesystem::path& p) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(p, ec);
  // Normalising works on the text alone, so /a/../b becomes /b without following links; on an
  // error the path is returned as given.
  return ec ? p : abs.lexically_normal();
}

}  // namespace

std::filesystem::path appHome() {
  std::filesystem::path home;
  if (const char* explicitHome = nonEmptyEnv("TARNWICK_HOME")) {
    home = absolute(explicitHome);
  } else if (const char* xdg = nonEmptyEnv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
    // A relative XDG_DATA_HOME is invalid by the base-directory rules and is ignored.
    home = std::filesystem::path(xdg) / "tarnwick";
  } else {
    home = userHome() / ".local" / "share" / "tarnwick";
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(home, ec)) ensureDirectory(home, 0700);
  return home;
}

std::filesystem::path documentsDir() {
  auto dir = appHome() / "Documents";
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) ensureDirectory(dir, 0700);
  return dir;
}

}  // namespace tw::rt
