// The movie player: plays a file, and says on the default notification centre when playback
// ended, with the reason in the user info.
#pragma once

#include <string>

namespace tw::plat {

class MoviePlayer {
 public:
  // Posted on the main loop; object: the MoviePlayer*; user info kFinishReasonKey: int.
  static constexpr const char* kPlaybackDidFinishNotification =
      "MPMoviePlayerPlaybackDidFinishNotification";
  static constexpr const char* kFinishReasonKey = "MPMoviePlayerPlaybackDidFinishReasonUserInfoKey";
  enum FinishReason : int { kPlaybackEnded = 0, kPlaybackError = 1, kUserExited = 2 };

  virtual ~MoviePlayer() = default;
  // The answer always comes later, as the notification; never from inside play().
  virtual void play(const std::string& path) = 0;
  virtual void stop() = 0;
};

}  // namespace tw::plat
