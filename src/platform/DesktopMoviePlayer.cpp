/*
 * Hands a movie to the desktop opener and turns its answer into a playback-finished notification.
 * play(), stop() and the destructor each raise one shared counter, and an answer counts only while
 * the counter still holds the number its own play() took.
 */
#include "platform/DesktopMoviePlayer.h"

#include <unistd.h>

#include <map>

#include "rt/Log.h"
#include "rt/NotificationCenter.h"
#include "ui/MainThread.h"

namespace tw::plat {

DesktopMoviePlayer::DesktopMoviePlayer(DesktopOpener opener)
    : opener_(std::move(opener)), generation_(std::make_shared<std::atomic<uint64_t>>(0)) {}

DesktopMoviePlayer::~DesktopMoviePlayer() { ++*generation_; }

void DesktopMoviePlayer::finish(int reason) {
  rt::NotificationCenter::defaultCenter().post(kPlaybackDidFinishNotification,
                                               static_cast<MoviePlayer*>(this),
                                               {{kFinishReasonKey, reason}});
}

void DesktopMoviePlayer::play(const std::string& path) {
  const uint64_t mine = ++*generation_;
  auto generation = generation_;
  // The counter is read through the captured shared pointer before `this` is used, because the
  // player may already be gone when the loop runs this.
  auto answer = [this, generation, mine](bool opened) {
    if (generation->load() != mine) return;  // stopped, replayed or freed meanwhile
    finish(opened ? kPlaybackEnded : kPlaybackError);
  };
  auto loop = ui::mainLoopShared();
  if (path.empty() || ::access(path.c_str(), R_OK) != 0) {
    rt::logLine("movie player: the file is missing or unreadable");
    loop->post([answer] { answer(false); });
    return;
  }
  opener_.openAsync(path, loop, answer);
}

void DesktopMoviePlayer::stop() { ++*generation_; }

}  // namespace tw::plat
