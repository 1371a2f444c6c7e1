// The layer properties of a layer-backed view: background, rounded corners,
// clipping, border and shadow. The view paints them itself (background
// under its drawing, border over it); the shadow is painted by the
// superview behind the view, never by an offscreen effect.
#pragma once

#include <memory>

#include "platform/appkit/AppKitTypes.h"
#include "platform/appkit/NSColor.h"

class NSView;

class CALayer {
 public:
  explicit CALayer(NSView* owner) : owner_(owner) {}

  std::shared_ptr<NSColor> backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::shared_ptr<NSColor> c);
  CGFloat cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(CGFloat r);
  bool masksToBounds() const { return masksToBounds_; }
  void setMasksToBounds(bool on);
  CGFloat borderWidth() const { return borderWidth_; }
  void setBorderWidth(CGFloat w);
  std::shared_ptr<NSColor> borderColor() const { return borderColor_; }
  void setBorderColor(std::shared_ptr<NSColor> c);
  std::shared_ptr<NSColor> shadowColor() const { return shadowColor_; }
  void setShadowColor(std::shared_ptr<NSColor> c);
  NSSize shadowOffset() const { return shadowOffset_; }
  void setShadowOffset(NSSize s);
  float shadowOpacity() const { return shadowOpacity_; }
  void setShadowOpacity(float o);
  CGFloat shadowRadius() const { return shadowRadius_; }
  void setShadowRadius(CGFloat r);

 private:
  void Changed(bool shape);
  NSView* owner_;
  std::shared_ptr<NSColor> backgroundColor_;
  CGFloat cornerRadius_ = 0;
  bool masksToBounds_ = false;
  CGFloat borderWidth_ = 0;
  std::shared_ptr<NSColor> borderColor_;
  std::shared_ptr<NSColor> shadowColor_;
  NSSize shadowOffset_{0, -3};
  float shadowOpacity_ = 0;
  CGFloat shadowRadius_ = 3;
};
