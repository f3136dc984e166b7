// Many independent calls that each wait on the system (a file looked up, say) spread over a
// few threads for as long as the caller waits anyway.
#pragma once

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace tw::rt {

class ParallelFor {
 public:
  // Calls fn(begin, end) for runs of consecutive indexes that together cover [0, count) once,
  // one run per thread, the calling thread's among them, and returns when all have returned.
  // Each thread gets at least `perThread` indexes, and there are at most `maxThreads` threads
  // (never more than the machine has cores): fewer indexes than that make one run on the
  // calling thread. Where no thread can be had, the calling thread takes the rest itself.
  template <class Fn>
  static void run(size_t count, size_t perThread, size_t maxThreads, Fn&& fn) {
    if (count == 0) return;
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t threads =
        std::max<size_t>(1, std::min({maxThreads, cores, count / std::max<size_t>(perThread, 1)}));
    const size_t chunk = (count + threads - 1) / threads;
    auto calls = [&fn](size_t begin, size_t end) { fn(begin, end); };
    std::vector<std::thread> helpers;
    size_t begin = chunk;  // the first run is the calling thread's
    for (; begin < count; begin += chunk) {
      try {
        helpers.emplace_back(calls, begin, std::min(count, begin + chunk));
      } catch (const std::system_error&) {
        break;
      }
    }
    calls(0, std::min(chunk, count));
    if (begin < count) calls(begin, count);
    for (auto& helper : helpers) helper.join();
  }
};

}  // namespace tw::rt
