#pragma once

#include <functional>
#include <string_view>

namespace tw::rt {

// One free-form line per event, written whole to standard error (a newline is added).
// Thread-safe. Callers never pass passwords, session ids, keys, cookies or verification keys.
void logLine(std::string_view line);
void logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Replaces where lines go (tests capture them); an empty function restores standard error.
// The sink is called under the log's lock, one line at a time, without the newline.
void setLogSink(std::function<void(std::string_view)> sink);

}  // namespace tw::rt
