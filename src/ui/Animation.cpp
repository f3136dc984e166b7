/*
 * Moves view properties over time by keeping a list of tracks, one for each property of a view in
 * motion, each pointing at the group made by its animate() call. Animator::change() ends tracks on
 * the same properties, applies the new value and, inside a block of non-zero duration, adds fresh
 * tracks and starts the ticker. Each tick drops tracks whose time is up, has Animator::present()
 * work out the in-between values of the views, then counts down the groups. A group's completion
 * runs when its last track has ended. All of it shares one State, without locks, so it belongs to
 * the main thread.
 */
#include "ui/Animation.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "rt/RunLoop.h"
#include "ui/Animator.h"
#include "ui/MainThread.h"
#include "ui/View.h"

namespace tw::ui {
namespace {

constexpr double kFrameInterval = 1.0 / 60;

// One animate() call, shared by its tracks. A block that moves the centre and alpha of one view
// has `running` at 3 inside the block (itself and two tracks) and at 2 once it returns.
struct Group {
  double start = 0;
  double duration = 0;
  AnimationOptions options;
  std::function<void(bool)> completion;
  int running = 0;  // tracks not yet ended
  bool finished = true;
  bool sealed = false;  // the block has returned
};

// `property` holds a single bit, and change() removes the old track before adding another, so a
// view has at most one track for each property.
struct Track {
  View* view;
  std::weak_ptr<View> weak;
  // False when the view had no shared owner as the track was made. Its weak pointer is then empty
  // and looks expired, so alive() must not judge by it; such a view relies on forget() before it
  // goes.
  bool weakKnown;
  unsigned property;
  View::Presentation from;
  View::Presentation to;
  std::shared_ptr<Group> group;
};

struct State {
  std::vector<std::shared_ptr<Group>> blocks;  // open animate() blocks, innermost last
  std::vector<Track> tracks;
  std::shared_ptr<rt::Timer> ticker;
  std::weak_ptr<rt::RunLoop> tickerLoop;  // the ticker runs on the main loop it was made on
};

State& state() {
  // Never destroyed: animations still running at exit hold screens, whose destructors must
  // not run after the statics they use are gone.
  static State* s = new State();
  return *s;
}

View::Presentation modelOf(const View& v) {
  View::Presentation p;
  p.center = v.center();
  p.bounds = v.bounds();
  p.transform = v.transform();
  p.alpha = v.alpha();
  p.backgroundColor = v.backgroundColor();
  return p;
}

// Clamping makes a negative t, during the delay, hold the starting value. At t = 0.25 the curves
// give 0.25 linear, 0.0625 ease-in, 0.4375 ease-out and 0.15625 ease-in-out.
double ease(AnimationCurve curve, double t) {
  t = std::clamp(t, 0.0, 1.0);
  switch (curve) {
    case AnimationCurve::kLinear:
      return t;
    case AnimationCurve::kEaseIn:
      return t * t;
    case AnimationCurve::kEaseOut:
      return 1 - (1 - t) * (1 - t);
    case AnimationCurve::kEaseInOut:
      return t * t * (3 - 2 * t);
  }
  return t;
}

// `finished` only ever goes from true to false, so a single cut track makes the whole group report
// false, whichever track ends last.
void finishGroupTrack(const std::shared_ptr<Group>& group, bool finished) {
  if (!finished) group->finished = false;
  if (--group->running == 0 && group->sealed && group->completion) {
    auto completion = std::move(group->completion);
    bool done = group->finished;
    completion(done);
  }
}

bool alive(const Track& t) { return !t.weakKnown || !t.weak.expired(); }

void tick();

void ensureTicker() {
  State& s = state();
  auto loop = mainLoopShared();
  // A ticker left on an earlier main loop does not count: it is cancelled and a new one made on
  // the current loop.
  if (s.ticker && s.ticker->isActive() && s.tickerLoop.lock() == loop) return;
  if (s.ticker) s.ticker->cancel();
  s.ticker = loop->every(kFrameInterval, [] { tick(); });
  s.tickerLoop = loop;
}

void tick() {
  State& s = state();
  double t = now();
  // Tracks that ended, collected first: a completion may start new animations.
  std::vector<std::pair<std::shared_ptr<Group>, View*>> ended;
  std::vector<View*> touched;
  for (auto it = s.tracks.begin(); it != s.tracks.end();) {
    Group& g = *it->group;
    bool gone = !alive(*it);
    if (gone || t >= g.start + g.options.delay + g.duration) {
      View* v = gone ? nullptr : it->view;
      ended.emplace_back(it->group, v);
      it = s.tracks.erase(it);
    } else {
      touched.push_back(it->view);
      ++it;
    }
  }
  // The ended tracks are already erased, so this returns their properties to the view's own
  // values, which are the end values.
  for (auto& [group, view] : ended) {
    if (view) Animator::present(*view);
  }
  for (View* v : touched) Animator::present(*v);
  // Completions come last because they may add or erase tracks or release views; the raw view
  // pointers above are not used after this.
  for (auto& [group, view] : ended) finishGroupTrack(group, true);
  // Checked after the completions, so an animation started by one of them keeps the ticker going.
  if (s.tracks.empty() && s.ticker) {
    s.ticker->cancel();
    s.ticker.reset();
  }
}

}  // namespace

void Animator::change(View& view, unsigned properties, const std::function<void()>& apply) {
  TW_UI_ASSERT_MAIN();
  State& s = state();
  // Taken before apply() changes the view's values, so a new animation sets off from where an
  // interrupted one had got to.
  View::Presentation shown = view.presentation();
  // Whatever ran on these properties ends here, unfinished.
  std::vector<std::shared_ptr<Group>> cut;
  for (auto it = s.tracks.begin(); it != s.tracks.end();) {
    if (it->view == &view && (it->property & properties)) {
      // One entry for each track, even when a group repeats: every cut track must lower `running`
      // once or the completion would never come.
      cut.push_back(it->group);
      it = s.tracks.erase(it);
    } else {
      ++it;
    }
  }
  apply();
  // Only the innermost block counts: a zero-duration block inside an animated one makes its
  // changes at once.
  if (!s.blocks.empty() && s.blocks.back()->duration > 0) {
    auto& group = s.blocks.back();
    auto weak = view.weak_from_this();
    // kBackground has to stay the highest property bit, as the loop stops there.
    for (unsigned bit = 1; bit <= kBackground; bit <<= 1) {
      if (!(properties & bit)) continue;
      Track track{&view, weak, !weak.expired(), bit, shown, modelOf(view), group};
      ++group->running;
      s.tracks.push_back(std::move(track));
    }
    ensureTicker();
  }
  present(view);
  // Told later, as the screens expect of a completion: the view may be mid-change now.
  for (auto& group : cut) mainLoop().post([group] { finishGroupTrack(group, false); });
}

void Animator::forget(View& view) {
  State& s = state();
  std::vector<std::shared_ptr<Group>> cut;
  for (auto it = s.tracks.begin(); it != s.tracks.end();) {
    if (it->view == &view) {
      cut.push_back(it->group);
      it = s.tracks.erase(it);
    } else {
      ++it;
    }
  }
  view.presentation_.reset();
  view.animatedProperties_ = 0;
  // The posted call holds the group but not the view, which may be gone by then.
  for (auto& group : cut) mainLoop().post([group] { finishGroupTrack(group, false); });
}

void Animator::present(View& view) {
  State& s = state();
  double t = now();
  unsigned mask = 0;
  View::Presentation p = modelOf(view);
  for (const Track& track : s.tracks) {
    if (track.view != &view) continue;
    const Group& g = *track.group;
    // With start 10, delay 0.5 and duration 2, k is -0.125 at time 10.25 (held at the start), 0.25
    // at 11 and 1 at 12.5.
    double k = g.duration > 0 ? (t - g.start - g.options.delay) / g.duration : 1;
    k = ease(g.options.curve, k);
    mask |= track.property;
    switch (track.property) {
      case kCenter:
        p.center = {interpolate(track.from.center.x, track.to.center.x, k),
                    interpolate(track.from.center.y, track.to.center.y, k)};
        break;
      case kBounds:
        p.bounds = interpolate(track.from.bounds, track.to.bounds, k);
        break;
      case kTransform:
        p.transform = interpolate(track.from.transform, track.to.transform, k);
        break;
      case kAlpha:
        p.alpha = interpolate(track.from.alpha, track.to.alpha, k);
        break;
      case kBackground:
        p.backgroundColor = interpolate(track.from.backgroundColor, track.to.backgroundColor, k);
        break;
    }
  }
  if (mask == 0) {
    view.presentation_.reset();
  } else {
    view.presentation_ = std::make_unique<View::Presentation>(p);
  }
  view.animatedProperties_ = mask;
  view.setNeedsDisplay();
}

void animate(double duration, const std::function<void()>& changes,
             std::function<void(bool)> completion, AnimationOptions options) {
  TW_UI_ASSERT_MAIN();
  State& s = state();
  auto group = std::make_shared<Group>();
  group->start = now();
  group->duration = std::max(0.0, duration);
  group->options = options;
  group->running = 1;  // the block itself, until it returns
  s.blocks.push_back(group);
  if (changes) changes();
  s.blocks.pop_back();
  group->sealed = true;
  if (completion) {
    if (group->duration <= 0 && group->options.delay <= 0) {
      // Nothing to wait for; still called later, as the screens expect of a completion.
      group->completion = nullptr;
      --group->running;
      std::weak_ptr<Group> keep = group;
      mainLoop().post([completion = std::move(completion)] { completion(true); });
      return;
    }
    group->completion = std::move(completion);
  }
  if (group->running == 1) {
    // The block changed nothing: the completion comes after the duration all the same.
    ensureTicker();
    auto weakGroup = std::weak_ptr<Group>(group);
    // No track holds this group, so the lambda keeps it alive and gives up the block's own share
    // of `running`.
    mainLoop().after(group->options.delay + group->duration,
                     [group] { finishGroupTrack(group, true); });
    return;
  }
  // Tracks still hold the count above zero here, so the completion is left to the last of them.
  --group->running;
}

bool animationsRunning() { return !state().tracks.empty(); }

bool insideAnimationBlock() { return !state().blocks.empty(); }

}  // namespace tw::ui
