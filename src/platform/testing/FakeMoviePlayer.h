// A movie player for screen tests: remembers what it was asked to play; the test ends the
// playback with the reason it wants.
#pragma once

#include <vector>

#include "platform/MoviePlayer.h"

namespace tw::plat::testing {

class FakeMoviePlayer : public MoviePlayer {
 public:
  std::vector<std::string> played;
  int stops = 0;

  void play(const std::string& path) override { played.push_back(path); }
  void stop() override { ++stops; }
  // Posts the playback-finished notification now, on the calling thread.
  void finish(int reason);
};

}  // namespace tw::plat::testing
