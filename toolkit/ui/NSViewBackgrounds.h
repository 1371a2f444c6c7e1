// Small views that only paint a background: plain fills that follow the
// light or dark look (the dirty rectangle), fixed colours in a rounded
// rectangle of radius 1, a white view and a see-through page background.
// Window layouts name them by class. Colours are RGB components / 255.
#pragma once

#include "platform/appkit/NSColor.h"
#include "platform/appkit/NSView.h"

// True when the view draws in the light look ("NSAppearanceNameAqua").
bool NSViewIsAqua(const NSView& view);

class NSWhiteAquaDark : public NSView {
 public:
  using NSView::NSView;
  void drawRect(NSRect dirtyRect) override;
};

class NSGrayAquaDark : public NSView {
 public:
  using NSView::NSView;
  void drawRect(NSRect dirtyRect) override;
};

class NSLightGreyDark : public NSView {
 public:
  using NSView::NSView;
  void drawRect(NSRect dirtyRect) override;
};

// The rounded fills (radius 1 on both axes, line width 1).
class NSRoundedFillView : public NSView {
 public:
  using NSView::NSView;
  void drawRect(NSRect dirtyRect) override;
  // The colour in the current look; nullptr draws nothing.
  virtual std::shared_ptr<NSColor> FillColor() const = 0;
};

class NSViewTransparent : public NSRoundedFillView {
 public:
  using NSRoundedFillView::NSRoundedFillView;
  std::shared_ptr<NSColor> FillColor() const override;
};

class NSViewWhiteColor : public NSRoundedFillView {
 public:
  using NSRoundedFillView::NSRoundedFillView;
  std::shared_ptr<NSColor> FillColor() const override;
};

class NSViewBlueColor : public NSRoundedFillView {
 public:
  using NSRoundedFillView::NSRoundedFillView;
  std::shared_ptr<NSColor> FillColor() const override;
};

class NSViewBlue2Color : public NSRoundedFillView {
 public:
  using NSRoundedFillView::NSRoundedFillView;
  std::shared_ptr<NSColor> FillColor() const override;
};

class NSViewBlue3Color : public NSRoundedFillView {
 public:
  using NSRoundedFillView::NSRoundedFillView;
  std::shared_ptr<NSColor> FillColor() const override;
};

class NSViewBlackAColor : public NSRoundedFillView {
 public:
  using NSRoundedFillView::NSRoundedFillView;
  std::shared_ptr<NSColor> FillColor() const override;
};

// White over the bounds, without the base class's drawing.
class WhiteView : public NSView {
 public:
  using NSView::NSView;
  void drawRect(NSRect dirtyRect) override;
};

// Draws nothing and is not opaque.
class PageBackgroundView : public NSView {
 public:
  using NSView::NSView;
  bool isOpaque() const { return false; }
};
