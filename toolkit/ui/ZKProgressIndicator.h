// A custom-drawn horizontal progress bar in six colour themes. Raising the
// value animates the bar over 0.3 s (lowering it is immediate); while
// animating, a render thread steps light particles along the bar (or the
// stripes of the indeterminate bar) 50 times a second, and the redraws it
// asks for run on the main queue. Outside the key window the bar turns grey.
//
// One render thread at most: startAnimation sets the running flag on the
// caller's thread before it starts the thread, so a second start does
// nothing; stopAnimation and the view's end stop the thread and wait for it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/appkit/NSBezierPath.h"
#include "platform/appkit/NSColor.h"
#include "platform/appkit/NSGradient.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSView.h"

class ZKProgressIndicator : public NSView {
 public:
  explicit ZKProgressIndicator(NSRect frame = {});
  static std::shared_ptr<ZKProgressIndicator> initWithFrame(NSRect frame);
  ~ZKProgressIndicator() override;

  int theme() const { return theme_; }
  void setTheme(int theme);
  void setupTheme();
  double doubleValue() const { return doubleValue_; }
  void setDoubleValue(double value);
  double internalDoubleValue() const { return internalDoubleValue_; }
  void setInternalDoubleValue(double value);
  double minValue() const { return minValue_; }
  void setMinValue(double v) { minValue_ = v; }
  double maxValue() const { return maxValue_; }
  void setMaxValue(double v) { maxValue_ = v; }
  bool isIndeterminate() const { return indeterminate_; }
  void setIndeterminate(bool on) { indeterminate_ = on; }

  void startAnimation(NSObject* sender);
  void stopAnimation(NSObject* sender);
  bool animating() const { return animating_.load(); }
  int currentAnimationStep() const { return currentAnimationStep_.load(); }
  // Render threads running now (0 or 1).
  static int RenderThreadsRunning();

  // The bar: x 1, y 2, the value's share of the width, height - 3. Empty
  // when the range is empty.
  NSRect progressBarRect() const;

  std::shared_ptr<CAAnimation> animationForKey(const std::string& key) override;
  std::vector<double> animatableValueForKey(const std::string& key) const override;
  bool setAnimatableValue_forKey(const std::vector<double>& value, const std::string& key) override;
  void viewDidMoveToWindow() override;
  void drawRect(NSRect dirtyRect) override;

  // The colours of the bar (locations 0, 0.48, 0.49, 0.82, 1).
  std::shared_ptr<NSColor> gradientColor0_, gradientColor1_, gradientColor2_, gradientColor3_, gradientColor4_;
  std::shared_ptr<NSColor> graphiteGradientColor0_, graphiteGradientColor1_, graphiteGradientColor2_,
      graphiteGradientColor3_, graphiteGradientColor4_;
  std::shared_ptr<NSColor> inactiveGradientColor0_, inactiveGradientColor1_, inactiveGradientColor2_,
      inactiveGradientColor3_, inactiveGradientColor4_;
  std::shared_ptr<NSColor> indeterminateGradientColor0_, indeterminateGradientColor1_, indeterminateGradientColor2_,
      indeterminateGradientColor3_;

 private:
  void render(std::weak_ptr<NSObject> weak);
  void drawProgressBar();
  void drawAnimationStep();
  void drawIndeterminateAnimationStep();
  void windowKeyChanged();
  void StopRenderThread();
  void Redraw();

  std::shared_ptr<NSGradient> particleGradient_, progressBarGradient_, progressBarLineGradient_,
      indeterminateGradient_;
  std::shared_ptr<NSShadow> progressBarInnerShadow_;
  // Nothing loads the bezel images, so the bezel draws nothing.
  std::shared_ptr<NSImage> bezelTopLeftCorner_, bezelCenterFill_;

  std::atomic<bool> animating_{false};
  std::atomic<int> currentAnimationStep_{1};
  bool indeterminate_ = false;
  int theme_ = 2;
  double doubleValue_ = 0, minValue_ = 0, maxValue_ = 100, internalDoubleValue_ = 0;

  std::thread renderThread_;
  std::mutex renderMutex_;
  std::condition_variable renderWake_;
  std::shared_ptr<void> keyObserver_, resignObserver_;
};
