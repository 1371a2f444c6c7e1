// A fraction shown as a pie, or as a ring when a line width is set: a disc
// in backgroundColor2, a sector from twelve o'clock sweeping the fraction
// in the indicator colour, and in ring mode an inner disc that hollows the
// sector out. Draws no text.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/appkit/NSColor.h"
#include "platform/appkit/NSView.h"

class NSCircularIndicatorView : public NSView {
 public:
  explicit NSCircularIndicatorView(NSRect frame = {});

  std::shared_ptr<NSColor> indicatorColor() const;
  void setIndicatorColor(std::shared_ptr<NSColor> c);
  std::shared_ptr<NSColor> backgroundColor() const;
  void setBackgroundColor(std::shared_ptr<NSColor> c);
  // nullptr draws no disc under the sector.
  std::shared_ptr<NSColor> backgroundColor2() const;
  void setBackgroundColor2(std::shared_ptr<NSColor> c);
  // Below 0: pie mode.
  double indicatorWidth() const;
  void setIndicatorWidth(double w);
  std::map<std::string, std::any> stringAttr() const;
  void setStringAttr(std::map<std::string, std::any> attr);
  // 1.0 is a full turn; setting it redraws.
  double percentage() const;
  void setPercentage(double p);
  bool clockwise() const;
  void setClockwise(bool on);

  void drawRect(NSRect dirtyRect) override;

 private:
  // The properties are atomic: one lock for all.
  mutable std::mutex mutex_;
  std::shared_ptr<NSColor> indicatorColor_, backgroundColor_, backgroundColor2_;
  double indicatorWidth_ = -1.0;
  std::map<std::string, std::any> stringAttr_;
  double percentage_ = 0;
  bool clockwise_ = true;
};
