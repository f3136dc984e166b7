/*
 * Ends a pretend playback by posting the finish notification with the given reason, under the
 * address of the MoviePlayer base.
 */
#include "platform/testing/FakeMoviePlayer.h"

#include "rt/NotificationCenter.h"

namespace tw::plat::testing {

void FakeMoviePlayer::finish(int reason) {
  rt::NotificationCenter::defaultCenter().post(kPlaybackDidFinishNotification,
                                               static_cast<MoviePlayer*>(this),
                                               {{kFinishReasonKey, reason}});
}

}  // namespace tw::plat::testing
