// An overlay scroller that shows while its value changes and fades 0.6 s
// after the last change, stays while the pointer rests on it, draws its
// knob darker under the pointer and paints its slot with the window
// background. It can also stand beside a scroll view and mirror (and
// drive) that view's vertical scroller.
#pragma once

#include <memory>

#include "platform/appkit/NSScrollView.h"
#include "platform/dispatch/NSNotificationCenter.h"
#include "platform/dispatch/NSTimer.h"

class RMSecondaryScroller : public NSScroller {
 public:
  explicit RMSecondaryScroller(NSRect frame = {});
  ~RMSecondaryScroller() override;
  // Placed at the right edge of the frame, one scroller wide.
  static std::shared_ptr<RMSecondaryScroller> initWithFrame(NSRect frame);

  std::shared_ptr<NSScrollView> observedScrollView() const { return observed_.lock(); }
  void setObservedScrollView(const std::shared_ptr<NSScrollView>& scrollView);
  bool hideObservedScrollViewScrollers() const { return hideObserved_; }
  void setHideObservedScrollViewScrollers(bool hide);

  void scrollValueChanged(NSObject* sender);
  void observedScrollViewContentViewBoundsDidChangeNotification(const NSNotification& note);

  void setFloatValue(float value) override;
  void mouseEntered(NSEvent* event) override;
  void mouseExited(NSEvent* event) override;
  void updateTrackingAreas() override;
  void drawKnob() override;
  void drawKnobSlotInRect_highlight(NSRect slotRect, bool flag) override;
  NSRect rectForPart(NSScrollerPart part) override { return NSScroller::rectForPart(part); }
  void fadeOut();

  bool hovered() const { return hovered_; }
  bool fadingOutDelayed() const { return fadingOutDelayed_; }

 protected:
  // The tracking area follows the bounds.
  void sizeDidChange() override { updateTrackingAreas(); }

 private:
  void ScheduleFade();
  void StopAlphaAnimation();

  std::weak_ptr<NSScrollView> observed_;
  bool hideObserved_ = false;
  std::shared_ptr<NSTimer> fadeOutTimer_;
  bool fadingOutDelayed_ = false;
  bool hovered_ = false;
  std::shared_ptr<NSTrackingArea> trackingArea_;
  std::shared_ptr<void> observer_;
  // The alpha animation to 0 (the implicit animation's 0.25 s), stepped by
  // a timer on the main run loop.
  std::shared_ptr<NSTimer> alphaTimer_;
  double alphaFrom_ = 1;
  double alphaStart_ = 0;
};
