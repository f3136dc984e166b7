// A presence record is a file any process of the user may write: the input becomes a record
// in a folder of the scratch home (the first byte says whether it is a plain file, a link to
// one, or a FIFO beside it), and reading it must give at most the bounded name, the input's
// bytes up to the first NUL, without waiting and without following the link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "ScratchHome.h"
#include "peer/bluetooth/PresenceRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  namespace fs = std::filesystem;
  static const fs::path dir = [] {
    const auto d = tw::fuzz::scratchHome() / "rendezvous";
    fs::create_directories(d);
    return d;
  }();
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::error_code ec;
  fs::remove(dir / "1.peer", ec);
  fs::remove(dir / "target", ec);
  {
    std::ofstream out(dir / "target", std::ios::binary);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
  }
  const int kind = data[0] % 3;
  if (kind == 0) {
    fs::rename(dir / "target", dir / "1.peer", ec);
  } else if (kind == 1) {
    fs::create_symlink(dir / "target", dir / "1.peer", ec);
  } else {
    ::mkfifo((dir / "1.peer").c_str(), 0600);
  }
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return 0;
  const auto name = tw::PresenceRecord::read(dirFd, "1.peer");
  ::close(dirFd);
  if (kind != 0) {
    if (name) std::abort();
    return 0;
  }
  if (!name || name->size() > tw::PresenceRecord::kMaxNameBytes) std::abort();
  std::string_view expected = body.substr(0, tw::PresenceRecord::kMaxNameBytes);
  expected = expected.substr(0, expected.find('\0'));
  if (*name != expected) std::abort();
  return 0;
}
