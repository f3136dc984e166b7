/*
 * Turns messages into single log lines and hands each to a replaceable sink, or to standard error
 * when none is set. The formatting calls build their text first and end in logLine, which delivers
 * under one mutex. That mutex also guards the sink and is not recursive, so a sink must neither
 * log nor call setLogSink.
 */
#include "rt/Log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace tw::rt {

namespace {

std::mutex& logMutex() {
  static std::mutex* mutex = new std::mutex();  // outlives every static that might log at exit
  return *mutex;
}

std::function<void(std::string_view)>& sink() {
  static auto* s = new std::function<void(std::string_view)>();
  return *s;
}

void writeStderr(std::string_view line) {
  std::string text(line);
  text += '\n';
  // One write call per line, so lines from several threads or processes never interleave.
  size_t done = 0;
  // A short write resumes at the first unsent byte and an interrupted one is retried; after
  // another error the rest of the line is dropped.
  while (done < text.size()) {
    ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// The environment is read once, at the first use of the flag, so a later setLogDetail wins over
// it.
std::atomic<bool>& detailFlag() {
  static std::atomic<bool> flag = [] {
    const char* value = std::getenv("TARNWICK_LOG_DETAIL");
    return value != nullptr && *value != '\0' && std::string_view(value) != "0";
  }();
  return flag;
}

// The first vsnprintf uses up `args`, so a second pass needs the copy. A result of 511 characters
// fits the 512-byte buffer with its NUL; 512 characters take the second pass, into 513 bytes.
std::string vformat(const char* fmt, va_list args) {
  va_list copy;
  va_copy(copy, args);
  char small[512];
  const int n = std::vsnprintf(small, sizeof small, fmt, args);
  if (n < 0) {
    va_end(copy);
    return {};
  }
  if (static_cast<size_t>(n) < sizeof small) {
    va_end(copy);
    return std::string(small, static_cast<size_t>(n));
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(big.data(), big.size(), fmt, copy);
  va_end(copy);
  big.resize(static_cast<size_t>(n));
  return big;
}

}  // namespace

void logLine(std::string_view line) {
  // A line is one line: embedded breaks would let one event pose as several.
  std::string clean;
  if (line.find_first_of("\r\n") != std::string_view::npos) {
    clean.assign(line);
    for (char& c : clean) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    // `line` now views `clean`, which is why that string is declared outside this block.
    line = clean;
  }
  std::lock_guard lock(logMutex());
  if (sink()) {
    sink()(line);
  } else {
    writeStderr(line);
  }
}

void logf(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string line = vformat(fmt, args);
  va_end(args);
  logLine(line);
}

bool logDetailOn() { return detailFlag().load(std::memory_order_relaxed); }

void setLogDetail(bool on) { detailFlag().store(on, std::memory_order_relaxed); }

void logDetail(std::string_view line) {
  if (logDetailOn()) logLine(line);
}

void logDetailf(const char* fmt, ...) {
  if (!logDetailOn()) return;  // nothing formatted for a line nobody reads
  va_list args;
  va_start(args, fmt);
  const std::string line = vformat(fmt, args);
  va_end(args);
  logLine(line);
}

void setLogSink(std::function<void(std::string_view)> s) {
  // Waits for a line being delivered, so the old sink is not replaced in the middle of a call.
  std::lock_guard lock(logMutex());
  sink() = std::move(s);
}

}  // namespace tw::rt
