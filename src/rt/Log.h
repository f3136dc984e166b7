#pragma once

#include <functional>
#include <string_view>

namespace tw::rt {

// One free-form line per event, written whole to standard error (a newline is added).
// Thread-safe. Callers never pass passwords, session ids, keys, cookies or verification keys.
void logLine(std::string_view line);
void logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Lines about each request, chunk or packet: written only while detail logging is on (off by
// default, on when TARNWICK_LOG_DETAIL is set to a non-empty value other than "0", or by
// setLogDetail), so that thousands of small transfers do not cost a console write each.
bool logDetailOn();
void setLogDetail(bool on);
void logDetail(std::string_view line);
void logDetailf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Replaces where lines go (tests capture them); an empty function restores standard error.
// The sink is called under the log's lock, one line at a time, without the newline.
void setLogSink(std::function<void(std::string_view)> sink);

}  // namespace tw::rt
