// The movie player on a desktop: the desktop's own player takes the file. Playback "ends" for
// the screens once that program has been handed the file (reason 0), and fails (reason 1)
// when the file is unreadable or no program could take it.
#pragma once

#include <atomic>
#include <memory>

#include "platform/DesktopOpener.h"
#include "platform/MoviePlayer.h"

namespace tw::plat {

class DesktopMoviePlayer : public MoviePlayer {
 public:
  explicit DesktopMoviePlayer(DesktopOpener opener = DesktopOpener());
  ~DesktopMoviePlayer() override;

  void play(const std::string& path) override;
  // Drops the answer of a play still waiting for its program.
  void stop() override;

 private:
  void finish(int reason);

  DesktopOpener opener_;
  // Shared with the answers in flight, so that one arriving after stop() or after the player
  // was freed posts nothing.
  std::shared_ptr<std::atomic<uint64_t>> generation_;
};

}  // namespace tw::plat
