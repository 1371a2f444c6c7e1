/*
 * Draws a rounded progress bar whose filled width follows internalDoubleValue_, a value that
 * trails doubleValue_ through a 0.3 s animation on rises and jumps straight to it on falls. While
 * animating_ is set, a background thread advances currentAnimationStep_ through 1..30 about every
 * 0.02 s and queues redraws on the main queue. drawRect then paints the bar plus a particle or
 * stripe overlay placed by that step. Gradients are built lazily and cached; theme changes and
 * key-window changes drop the bar gradient so the next draw rebuilds it. The destructor stops and
 * joins the thread before the view's members go.
 */
#include "toolkit/ui/ZKProgressIndicator.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "platform/appkit/CAAnimation.h"
#include "platform/appkit/NSGraphicsContext.h"
#include "platform/appkit/NSViewAnimator.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NSNotificationCenter.h"

namespace {

// Counts live render threads across all instances. It is incremented in startAnimation before the
// thread starts and decremented as the thread's loop ends, so it still counts a thread that is
// finishing.
std::atomic<int> gRenderThreads{0};

std::shared_ptr<NSColor> Cal(double r, double g, double b) {
  return NSColor::colorWithCalibratedRed_green_blue_alpha(r, g, b, 1);
}
std::shared_ptr<NSColor> Grey(double w) { return NSColor::colorWithCalibratedWhite_alpha(w, 1); }

// Holds four of the five bar gradient colours for each theme; the middle stop, gradientColor2_, is
// the same constant for every theme.
struct Theme {
  double c0[3], c1[3], c3[3], c4[3];
};
const Theme kThemes[] = {
    {{0.635, 0.766, 0.957}, {0.395, 0.647, 0.935}, {0.425, 0.7, 0.947}, {0.622, 0.842, 0.957}},  // blue
    {{0.688, 0.718, 0.765}, {0.527, 0.58, 0.646}, {0.493, 0.554, 0.633}, {0.729, 0.779, 0.807}},  // grey
    {{0.787, 0.904, 0.765}, {0.562, 0.795, 0.518}, {0.546, 0.786, 0.501}, {0.732, 0.876, 0.701}},  // green
    {{0.873, 0.637, 0.643}, {0.761, 0.344, 0.357}, {0.78, 0.396, 0.408}, {0.853, 0.583, 0.59}},    // red
    {{0.86, 0.708, 0.811}, {0.801, 0.552, 0.714}, {0.82, 0.592, 0.751}, {0.894, 0.739, 0.864}},    // pink
    {{0.926, 0.682, 0.535}, {0.885, 0.522, 0.32}, {0.885, 0.526, 0.332}, {0.936, 0.727, 0.604}},   // orange
};

// Builds an opaque calibrated colour from one RGB triple of the table.
std::shared_ptr<NSColor> Of(const double (&c)[3]) { return Cal(c[0], c[1], c[2]); }

}  // namespace

ZKProgressIndicator::ZKProgressIndicator(NSRect frame) : NSView(frame) {
  theme_ = 2;
  minValue_ = 0;
  maxValue_ = 100;
  doubleValue_ = 0;
  // Runs after theme_ is set because setupTheme picks the table row from it; no gradient is built
  // yet, so there is nothing cached to clear.
  setupTheme();
}

// Creating the view under shared ownership lets weak_from_this in startAnimation and
// viewDidMoveToWindow return a live reference; without it their queued callbacks would have
// nothing to lock.
std::shared_ptr<ZKProgressIndicator> ZKProgressIndicator::initWithFrame(NSRect frame) {
  return std::make_shared<ZKProgressIndicator>(frame);
}

ZKProgressIndicator::~ZKProgressIndicator() {
  // Joins the render thread first: it captures this and reads members, so it must finish before
  // they are destroyed.
  StopRenderThread();
  if (keyObserver_) NSNotificationCenter::defaultCenter()->removeObserver(keyObserver_);
  if (resignObserver_) NSNotificationCenter::defaultCenter()->removeObserver(resignObserver_);
}

int ZKProgressIndicator::RenderThreadsRunning() { return gRenderThreads.load(); }

void ZKProgressIndicator::Redraw() {
  // While animating, the render thread already requests a redraw every 0.02 s, so an extra request
  // is made only when idle.
  if (!animating_.load()) setNeedsDisplay(true);
}

void ZKProgressIndicator::setTheme(int theme) {
  theme_ = theme;
  setupTheme();
  // Drops the cached bar gradient so drawProgressBar rebuilds it from the new colours; setupTheme
  // alone leaves the old gradient in place.
  progressBarGradient_.reset();
}

void ZKProgressIndicator::setupTheme() {
  // Themes outside 1..5 fall back to row 0; for example, theme 7 or -1 draws with the first row.
  const Theme& t = kThemes[theme_ >= 1 && theme_ <= 5 ? theme_ : 0];
  gradientColor0_ = Of(t.c0);
  gradientColor1_ = Of(t.c1);
  gradientColor2_ = Cal(0.5059, 0.7373, 0.2078);
  gradientColor3_ = Of(t.c3);
  gradientColor4_ = Of(t.c4);
  graphiteGradientColor0_ = Of(kThemes[1].c0);
  graphiteGradientColor1_ = Of(kThemes[1].c1);
  graphiteGradientColor2_ = Cal(0.5059, 0.7373, 0.2078);
  graphiteGradientColor3_ = Of(kThemes[1].c3);
  graphiteGradientColor4_ = Of(kThemes[1].c4);
  inactiveGradientColor0_ = Grey(0.845);
  inactiveGradientColor1_ = Grey(0.737);
  inactiveGradientColor2_ = Grey(0.665);
  inactiveGradientColor3_ = Grey(0.585);
  inactiveGradientColor4_ = Cal(0.53, 0.587, 0.662);
  indeterminateGradientColor0_ = Cal(0.917, 0.917, 0.916);
  indeterminateGradientColor1_ = NSColor::whiteColor();
  indeterminateGradientColor2_ = Grey(0.951);
  indeterminateGradientColor3_ = Grey(0.907);
  Redraw();
}

void ZKProgressIndicator::setDoubleValue(double value) {
  // Only a rise on a determinate bar animates internalDoubleValue toward the new value.
  // doubleValue_ takes the target at once below, so doubleValue() reports the target while the
  // drawn bar is still catching up.
  if (value > doubleValue_ && !indeterminate_) {
    animator()->setDoubleValue_forKey(value, "internalDoubleValue");
  } else {
    // Lowering is immediate: a rise still under way must not carry on.
    NSViewAnimator::RemoveAnimation(this, "internalDoubleValue");
    setInternalDoubleValue(value);
  }
  doubleValue_ = value;
}

void ZKProgressIndicator::setInternalDoubleValue(double value) {
  internalDoubleValue_ = value;
  // Each animation frame and each direct set lands here, so the bar redraws at every step of a
  // rise.
  Redraw();
}

std::shared_ptr<CAAnimation> ZKProgressIndicator::animationForKey(const std::string& key) {
  if (key == "internalDoubleValue") {
    auto a = CABasicAnimation::animationWithKeyPath(key);
    // Gives rises of the drawn value their 0.3 s length; other keys get the view's default.
    a->setDuration(0.3);
    return a;
  }
  return NSView::animationForKey(key);
}

std::vector<double> ZKProgressIndicator::animatableValueForKey(const std::string& key) const {
  // This and setAnimatableValue_forKey let the animator read and write internalDoubleValue as a
  // one-element vector. A vector of any other length for that key falls through to NSView.
  if (key == "internalDoubleValue") return {internalDoubleValue_};
  return NSView::animatableValueForKey(key);
}

bool ZKProgressIndicator::setAnimatableValue_forKey(const std::vector<double>& v, const std::string& key) {
  if (key == "internalDoubleValue" && v.size() == 1) {
    setInternalDoubleValue(v[0]);
    return true;
  }
  return NSView::setAnimatableValue_forKey(v, key);
}

// --- the render thread -----------------------------------------------------

void ZKProgressIndicator::startAnimation(NSObject*) {
  // A second start while running is ignored, so each view has at most one thread.
  if (animating_.load()) return;
  StopRenderThread();  // a thread told to stop may still be on its way out
  // Resets the step so each run begins at step 1. The flag is set before the thread starts, so the
  // thread's loop sees it true on entry.
  currentAnimationStep_.store(1);
  animating_.store(true);
  gRenderThreads.fetch_add(1);
  // The thread gets this, for the step and the flag, and a weak reference that is used only for
  // the main-queue redraws.
  renderThread_ = std::thread([this, weak = weak_from_this()] { render(weak); });
}

void ZKProgressIndicator::stopAnimation(NSObject*) {
  StopRenderThread();
  // One last redraw paints the bar without the overlay now that animating_ is false.
  setNeedsDisplay(true);
}

void ZKProgressIndicator::StopRenderThread() {
  {
    std::lock_guard<std::mutex> lock(renderMutex_);
    // The flag is stored under the mutex the render thread holds whenever it is not waiting, so
    // the change cannot slip between its check of the flag and its wait. notify_all then cuts the
    // current 0.02 s wait short.
    animating_.store(false);
  }
  renderWake_.notify_all();
  // The join is skipped when no thread was started or it was already joined, so stopping twice, or
  // destroying an idle view, is allowed.
  if (renderThread_.joinable()) renderThread_.join();
}

void ZKProgressIndicator::render(std::weak_ptr<NSObject> weak) {
  // Only the step and the flag are touched here; drawing stays on the main
  // thread, reached through the main queue (weakly: the view may go first,
  // and its end waits for this thread, not for the queued redraws).
  std::unique_lock<std::mutex> lock(renderMutex_);
  while (animating_.load()) {
    const int step = currentAnimationStep_.load();
    // Cycles 1 to 30: a step of 30 becomes 1, and any other step n becomes n + 1.
    currentAnimationStep_.store(step >= 30 ? 1 : step + 1);
    dispatch_async(dispatch_get_main_queue(), [weak] {
      if (auto self = std::static_pointer_cast<ZKProgressIndicator>(weak.lock())) self->setNeedsDisplay(true);
    });
    // Waits about 0.02 s per step, roughly 50 steps a second, but returns at once when
    // StopRenderThread clears the flag and notifies.
    zk::Clock::WaitUntil(lock, renderWake_, zk::Clock::After(0.02), [this] { return !animating_.load(); });
  }
  gRenderThreads.fetch_sub(1);
}

// --- key window --------------------------------------------------------------

void ZKProgressIndicator::viewDidMoveToWindow() {
  auto center = NSNotificationCenter::defaultCenter();
  // Observers of the previous window are removed first, so a view moved between windows listens
  // only to its current one; with no window it ends with none.
  if (keyObserver_) center->removeObserver(keyObserver_);
  if (resignObserver_) center->removeObserver(resignObserver_);
  keyObserver_.reset();
  resignObserver_.reset();
  auto w = window();
  if (!w) return;
  std::weak_ptr<NSObject> weak = weak_from_this();
  auto changed = [weak](const NSNotification&) {
    // The weak reference keeps a notification that arrives after the view is gone from reaching
    // it.
    if (auto self = std::static_pointer_cast<ZKProgressIndicator>(weak.lock())) self->windowKeyChanged();
  };
  keyObserver_ = center->addObserverForName_object_queue_usingBlock(NSWindowDidBecomeKeyNotification, w.get(),
                                                                     nullptr, changed);
  resignObserver_ = center->addObserverForName_object_queue_usingBlock(NSWindowDidResignKeyNotification, w.get(),
                                                                       nullptr, changed);
}

void ZKProgressIndicator::windowKeyChanged() {
  // Dropping the cached gradient makes drawProgressBar choose key or inactive colours afresh on
  // the next draw.
  progressBarGradient_.reset();
  Redraw();
}

// --- drawing -----------------------------------------------------------------

NSRect ZKProgressIndicator::progressBarRect() const {
  // An indeterminate bar always spans the whole width.
  double fraction = 1.0;
  if (!indeterminate_) {
    const double span = maxValue_ - minValue_;
    // An empty or reversed range draws no bar rather than a NaN-wide one.
    fraction = span > 0 && std::isfinite(span) ? (internalDoubleValue_ - minValue_) / span : 0.0;
    if (!std::isfinite(fraction)) fraction = 0.0;
    // Values beyond the range are held to it. With min 0, max 100 and a drawn value of 25 on a
    // 200-point-wide view, the fraction is 0.25 and the bar is 50 points wide; a value of 150
    // gives the full 200.
    fraction = std::clamp(fraction, 0.0, 1.0);
  }
  const NSSize s = frame().size;
  // The bar starts 1 point in and 2 up, is 3 points shorter than the view, and its width is
  // rounded to whole points.
  return NSMakeRect(1, 2, std::round(fraction * s.width), s.height - 3);
}

void ZKProgressIndicator::drawRect(NSRect) {
  auto* c = NSGraphicsContext::currentContext();
  // Nothing is drawn outside an active drawing pass.
  if (!c || !c->isDrawing()) return;
  // The nine-part bezel: its images are never loaded, so it draws nothing.
  const NSRect bar = progressBarRect();
  NSGraphicsContext::saveGraphicsState();
  // Everything below is clipped to a rounded track with 8-point corners, 2 points narrower than
  // the view.
  NSBezierPath::bezierPathWithRoundedRect_xRadius_yRadius(NSMakeRect(1, 2, frame().size.width - 2, bar.size.height),
                                                          8, 8)
      ->addClip();
  drawProgressBar();
  // The overlay appears only while the render thread runs; the indeterminate stripes take the
  // place of the determinate particles.
  if (animating_.load()) {
    if (indeterminate_) drawIndeterminateAnimationStep();
    else drawAnimationStep();
  }
  NSGraphicsContext::restoreGraphicsState();
}

void ZKProgressIndicator::drawProgressBar() {
  // Reads the target value, not the drawn one: a target of zero or less draws no fill, and so does
  // an empty bar rect.
  if (doubleValue_ <= 0) return;
  auto* c = NSGraphicsContext::currentContext();
  const NSRect bar = progressBarRect();
  if (NSIsEmptyRect(bar)) return;
  // The shadow object only carries the offset, blur and colour for the hand-drawn edge below; it
  // is created once per view.
  if (!progressBarInnerShadow_) {
    progressBarInnerShadow_ = std::make_shared<NSShadow>();
    progressBarInnerShadow_->setShadowOffset({0.1, -1.1});
    progressBarInnerShadow_->setShadowBlurRadius(1);
    progressBarInnerShadow_->setShadowColor(NSColor::colorWithWhite_alpha(0, 0.35));
  }
  if (!progressBarGradient_) {
    auto w = window();
    // Linux has no graphite control tint: in the key window the theme's colours.
    if (w && w->isKeyWindow()) {
      progressBarGradient_ = NSGradient::initWithColors_atLocations(
          {gradientColor0_, gradientColor1_, gradientColor2_, gradientColor3_, gradientColor4_},
          {0, 0.48, 0.49, 0.82, 1});
    } else {
      // The inactive gradient uses four inactive colours, at locations 0, 0.48, 0.49 and 1.
      progressBarGradient_ = NSGradient::initWithColors_atLocations(
          {inactiveGradientColor0_, inactiveGradientColor1_, inactiveGradientColor2_, inactiveGradientColor3_},
          {0, 0.48, 0.49, 1});
    }
  }
  progressBarGradient_->drawInRect_angle(bar, -90);
  // The inner shadow: a soft dark edge along the top inside the bar.
  {
    QPainter* p = c->painter();
    p->save();
    p->setClipRect(QRectF(bar.origin.x, bar.origin.y, bar.size.width, bar.size.height), Qt::IntersectClip);
    const NSSize off = progressBarInnerShadow_->shadowOffset();
    QPen pen(progressBarInnerShadow_->shadowColor()->toQColor());
    // The rectangle is shifted by the shadow offset and grown 1 point on each side, and the pen is
    // 2 points wide. The bar clip therefore keeps only the stroke's inner part, a thin dark rim
    // inside the bar.
    pen.setWidthF(2 * progressBarInnerShadow_->shadowBlurRadius());
    p->setPen(pen);
    p->setBrush(Qt::NoBrush);
    p->drawRect(QRectF(bar.origin.x + off.width - 1, bar.origin.y + off.height - 1, bar.size.width + 2,
                       bar.size.height + 2));
    p->restore();
  }
  if (!progressBarLineGradient_)
    progressBarLineGradient_ = NSGradient::initWithStartingColor_endingColor(Grey(0.742), Grey(0.463));
  // A 1-point-wide vertical line with a grey gradient marks the bar's right end.
  progressBarLineGradient_->drawInRect_angle(NSMakeRect(NSMaxX(bar) - 1, bar.origin.y, 1, bar.size.height), 90);
}

void ZKProgressIndicator::drawAnimationStep() {
  if (!particleGradient_)
    particleGradient_ = NSGradient::initWithStartingColor_endingColor(NSColor::colorWithWhite_alpha(1, 0.07),
                                                                      NSColor::colorWithWhite_alpha(1, 0));
  const NSRect bar = progressBarRect();
  if (NSIsEmptyRect(bar)) return;
  NSGraphicsContext::saveGraphicsState();
  NSBezierPath::bezierPathWithRoundedRect_xRadius_yRadius(bar, 8, 8)->addClip();
  // Draws one particle per 30 points of bar, plus two. For example, a 200-point bar gives
  // lround(6.67) + 2 = 9 particles, 20 points apart.
  const int n = static_cast<int>(std::lround(bar.size.width / 30)) + 2;
  const int step = currentAnimationStep_.load();
  for (int k = 0; k < n; ++k) {
    // Each step moves every particle 1 point to the left, from x = 20k - 1 at step 1 to x = 20k -
    // 30 at step 30.
    const double x = 20.0 * k - step;
    NSGraphicsContext::saveGraphicsState();
    // Plus-lighter adds the faint white of each particle onto the bar, so particles can only
    // brighten it.
    NSGraphicsContext::currentContext()->setCompositingOperation(NSCompositingOperationPlusLighter);
    NSBezierPath::bezierPathWithOvalInRect(NSMakeRect(x, 3, 30, 15))->addClip();
    // Draws a radial fade from 7% white at the centre to clear at 12.72 points, clipped to a 30 x
    // 15 oval.
    particleGradient_->drawFromCenter_radius_toCenter_radius_options(
        {x + 17, frame().size.height / 2}, 0, {x + 17, frame().size.height / 2}, 12.72,
        NSGradientDrawsBeforeStartingLocation | NSGradientDrawsAfterEndingLocation);
    NSGraphicsContext::restoreGraphicsState();
  }
  NSGraphicsContext::restoreGraphicsState();
}

void ZKProgressIndicator::drawIndeterminateAnimationStep() {
  if (!indeterminateGradient_)
    indeterminateGradient_ = NSGradient::initWithColors_atLocations(
        {indeterminateGradientColor0_, indeterminateGradientColor1_, indeterminateGradientColor2_,
         indeterminateGradientColor3_},
        {0, 0.48, 0.49, 1});
  const NSRect bar = progressBarRect();
  // Stripes are 33 points apart, one per 34 points plus two, and move right 1 point per step. For
  // example, a 200-point bar gives lround(5.88) + 2 = 8 stripes.
  const int n = static_cast<int>(std::lround(bar.size.width / 34)) + 2;
  if (n < 1) return;
  const double h = frame().size.height;
  const int step = currentAnimationStep_.load();
  for (int k = 0; k < n; ++k) {
    const double x = 33.0 * k + step;
    // Each stripe is a slanted quadrilateral spanning the full view height, filled with the
    // gradient at -90 degrees and cut to the track by the clip set in drawRect.
    auto path = NSBezierPath::bezierPath();
    path->moveToPoint({x - 10, h});
    path->lineToPoint({x - 13, h});
    path->lineToPoint({x + 4, 0});
    path->lineToPoint({x - 13, 0});
    path->lineToPoint({x - 30, h});
    path->closePath();
    indeterminateGradient_->drawInBezierPath_angle(*path, -90);
  }
}
