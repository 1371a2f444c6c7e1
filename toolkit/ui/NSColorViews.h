// Plain colour views that paint the parts of the range slider's track: each
// fills the rectangle it is asked to draw with one colour.
#pragma once

#include "platform/appkit/NSColor.h"
#include "platform/appkit/NSView.h"

class NSGrayColorView : public NSView {
 public:
  using NSView::NSView;
  void drawRect(NSRect dirtyRect) override;
};

class NSGreenColorView : public NSView {
 public:
  using NSView::NSView;
  void drawRect(NSRect dirtyRect) override;
};

// Red 8, green 136, blue 250.
class NSBlueColorView : public NSView {
 public:
  using NSView::NSView;
  void drawRect(NSRect dirtyRect) override;
};
