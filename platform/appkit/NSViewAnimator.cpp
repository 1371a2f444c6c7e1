/*
 * Runs per-key value animations for views from one shared list, stepped by a single repeating
 * timer. setValue_forKey drops any running animation of the same view and key and reads the view's
 * current value. It then either sets the target at once or appends a Running entry and starts the
 * timer if none runs. Each Step blends every live entry along its animation's progress curve,
 * writes the result through the view, prunes finished or orphaned entries and stops the timer once
 * the list is empty. NSView's side maps four built-in keys to and from vectors of doubles.
 */
#include "platform/appkit/NSViewAnimator.h"

#include <algorithm>

#include "platform/appkit/CAAnimation.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/NSTimer.h"

namespace {

// One animation in flight; raw lets lookups by plain pointer find the entry, and from and to have
// equal lengths because setValue_forKey checks this before adding.
struct Running {
  std::weak_ptr<NSView> view;
  const NSView* raw;
  std::string key;
  std::vector<double> from, to;
  double start;
  std::shared_ptr<CAAnimation> animation;
};

// Main thread only, like the views.
std::vector<Running>& Animations() {
  // Allocated once and never freed, so the list outlives static destruction at exit.
  static auto* list = new std::vector<Running>();
  return *list;
}
// Holds the one repeating timer; it is null whenever no animation runs.
std::shared_ptr<NSTimer>& Ticker() {
  static auto* timer = new std::shared_ptr<NSTimer>();
  return *timer;
}

void Step() {
  auto& list = Animations();
  const double now = zk::Clock::NowSeconds();
  // Setters may start or end animations: work on a copy.
  auto current = list;
  std::vector<const Running*> done;
  for (auto& a : current) {
    auto view = a.view.lock();
    if (!view) continue;
    const double d = a.animation->duration();
    // Normalised elapsed time: with d 0.25, a start at 10.0 and now 10.1, t is 0.4. A zero
    // duration counts as already finished.
    const double t = d > 0 ? (now - a.start) / d : 1.0;
    // The animation's curve maps t to a blend factor; at or past the end the factor is clamped to
    // 1.
    const double k = t >= 1.0 ? 1.0 : a.animation->Progress(t);
    std::vector<double> v(a.to.size());
    // Linear blend per component, so from 0 to 1 with k 0.4 gives 0.4.
    for (size_t i = 0; i < v.size(); ++i) v[i] = a.from[i] + (a.to[i] - a.from[i]) * k;
    // The last step writes the exact target, so the final value carries no rounding from the
    // blend.
    view->setAnimatableValue_forKey(t >= 1.0 ? a.to : v, a.key);
  }
  // Pruning uses the same end test as the step, so a finishing entry has written its final value
  // before it goes. Entries a setter added during the step have no elapsed time yet and stay.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [now](const Running& a) {
                              const double d = a.animation->duration();
                              return a.view.expired() || d <= 0 || now - a.start >= d;
                            }),
             list.end());
  // The next setValue_forKey makes a fresh timer.
  if (list.empty() && Ticker()) {
    Ticker()->invalidate();
    Ticker().reset();
  }
}

}  // namespace

bool NSViewAnimator::IsAnimating(const NSView* view, const std::string& key) {
  for (auto& a : Animations())
    if (a.raw == view && a.key == key && !a.view.expired()) return true;
  return false;
}

// Writes nothing, so the view keeps whatever value the last step gave it.
void NSViewAnimator::RemoveAnimation(const NSView* view, const std::string& key) {
  auto& list = Animations();
  list.erase(std::remove_if(list.begin(), list.end(), [&](const Running& a) { return a.raw == view && a.key == key; }),
             list.end());
}

void NSViewAnimator::setValue_forKey(std::vector<double> value, const std::string& key) {
  auto view = view_.lock();
  if (!view) return;
  auto& list = Animations();
  // Restart: because the old entry is dropped and from is then read from the view, a new animation
  // starts where the old one stood.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const Running& a) { return a.raw == view.get() && a.key == key; }),
             list.end());
  auto animation = view->animationForKey(key);
  std::vector<double> from = view->animatableValueForKey(key);
  // Sets the value at once when there is no animation, its duration is zero, or the lengths
  // differ. An unknown key, for example, reads back empty.
  if (!animation || animation->duration() <= 0 || from.size() != value.size()) {
    view->setAnimatableValue_forKey(value, key);
    return;
  }
  // Starts now; the first blended value is written on the timer's next tick.
  list.push_back({view, view.get(), key, std::move(from), std::move(value), zk::Clock::NowSeconds(), animation});
  if (!Ticker()) {
    Ticker() = NSTimer::scheduledTimerWithTimeInterval_repeats_block(1.0 / 60.0, true, [](NSTimer&) { Step(); });
  }
}

void NSViewAnimator::setAlphaValue(CGFloat alpha) { setValue_forKey({alpha}, "alphaValue"); }

void NSViewAnimator::setFrame(NSRect f) {
  setValue_forKey({f.origin.x, f.origin.y, f.size.width, f.size.height}, "frame");
}

void NSViewAnimator::setFrameOrigin(NSPoint p) { setValue_forKey({p.x, p.y}, "frameOrigin"); }

void NSViewAnimator::setFrameSize(NSSize s) { setValue_forKey({s.width, s.height}, "frameSize"); }

// The view's side of animation.

std::shared_ptr<NSViewAnimator> NSView::animator() {
  // A new proxy on each call, holding only a weak reference; all animation state lives in the
  // shared list.
  return std::make_shared<NSViewAnimator>(std::static_pointer_cast<NSView>(shared_from_this()));
}

std::shared_ptr<CAAnimation> NSView::defaultAnimationForKey(const std::string& key) {
  // Only these four keys get a default animation; any other key is set at once.
  if (key == "alphaValue" || key == "frame" || key == "frameOrigin" || key == "frameSize") {
    auto a = CABasicAnimation::animationWithKeyPath(key);
    a->setDuration(NSViewAnimator::kDefaultImplicitDuration);
    return a;
  }
  return nullptr;
}

std::shared_ptr<CAAnimation> NSView::animationForKey(const std::string& key) { return defaultAnimationForKey(key); }

// Vectors are ordered x, y, width, height; any other key gives an empty vector.
std::vector<double> NSView::animatableValueForKey(const std::string& key) const {
  const NSRect f = frame();
  if (key == "alphaValue") return {alphaValue()};
  if (key == "frame") return {f.origin.x, f.origin.y, f.size.width, f.size.height};
  if (key == "frameOrigin") return {f.origin.x, f.origin.y};
  if (key == "frameSize") return {f.size.width, f.size.height};
  return {};
}

bool NSView::setAnimatableValue_forKey(const std::vector<double>& v, const std::string& key) {
  // The length must fit the key; otherwise nothing is set and the result is false.
  if (key == "alphaValue" && v.size() == 1) setAlphaValue(v[0]);
  else if (key == "frame" && v.size() == 4) setFrame(NSMakeRect(v[0], v[1], v[2], v[3]));
  else if (key == "frameOrigin" && v.size() == 2) setFrameOrigin({v[0], v[1]});
  else if (key == "frameSize" && v.size() == 2) setFrameSize({v[0], v[1]});
  else return false;
  return true;
}
