// Scroll views: a clip view over the document, a vertical and a horizontal
// scroller (replaceable by any NSScroller subclass) and, for a table with a
// header, the header above the rows, scrolled sideways with them.
//
// Overlay scrollers lie over the content, which runs under them; legacy
// scrollers take their room from the clip view. The scroll wheel, the
// scrollers and code (through the clip view) all move the same clip view,
// and every move is reflected into the scrollers.
#pragma once

#include <memory>

#include "platform/appkit/NSClipView.h"
#include "platform/appkit/NSScroller.h"

enum NSBorderType : NSUInteger {
  NSNoBorder = 0,
  NSLineBorder = 1,
  NSBezelBorder = 2,
  NSGrooveBorder = 3,
};

class NSScrollView : public NSView {
 public:
  explicit NSScrollView(NSRect frame = {});

  std::shared_ptr<NSClipView> contentView() const { return contentView_; }
  void setContentView(const std::shared_ptr<NSClipView>& clip);
  std::shared_ptr<NSView> documentView() const { return contentView_ ? contentView_->documentView() : nullptr; }
  void setDocumentView(const std::shared_ptr<NSView>& view);
  NSRect documentVisibleRect() const { return contentView_ ? contentView_->documentVisibleRect() : NSZeroRect; }

  bool hasVerticalScroller() const { return hasVertical_; }
  void setHasVerticalScroller(bool on);
  bool hasHorizontalScroller() const { return hasHorizontal_; }
  void setHasHorizontalScroller(bool on);
  bool autohidesScrollers() const { return autohides_; }
  void setAutohidesScrollers(bool on);
  std::shared_ptr<NSScroller> verticalScroller() const { return vertical_; }
  void setVerticalScroller(const std::shared_ptr<NSScroller>& scroller);
  std::shared_ptr<NSScroller> horizontalScroller() const { return horizontal_; }
  void setHorizontalScroller(const std::shared_ptr<NSScroller>& scroller);
  NSScrollerStyle scrollerStyle() const { return scrollerStyle_; }
  void setScrollerStyle(NSScrollerStyle style);
  NSScrollerKnobStyle scrollerKnobStyle() const { return knobStyle_; }
  void setScrollerKnobStyle(NSScrollerKnobStyle style);
  NSBorderType borderType() const { return borderType_; }
  void setBorderType(NSBorderType type);
  bool drawsBackground() const;
  void setDrawsBackground(bool on);
  std::shared_ptr<NSColor> backgroundColor() const;
  void setBackgroundColor(std::shared_ptr<NSColor> color);
  // Points one wheel notch scrolls.
  CGFloat lineScroll() const { return lineScroll_; }
  void setLineScroll(CGFloat points) { lineScroll_ = points; }

  // Lays out the header, the clip view and the scrollers.
  void tile();
  // Sets the scrollers' values and knobs from the clip view's position.
  void reflectScrolledClipView(NSClipView* clip);

  void scrollWheel(NSEvent* event) override;
  void drawRect(NSRect dirtyRect) override;
  // The action of the scrollers: scrolls to where the user moved one.
  void ScrollerDidMove(NSObject* sender);

 protected:
  void sizeDidChange() override;

 private:
  void InstallScroller(const std::shared_ptr<NSScroller>& scroller, bool vertical);
  CGFloat HeaderHeight() const;
  std::shared_ptr<NSClipView> contentView_;
  std::shared_ptr<NSClipView> headerClip_;
  std::shared_ptr<NSScroller> vertical_;
  std::shared_ptr<NSScroller> horizontal_;
  bool hasVertical_ = false;
  bool hasHorizontal_ = false;
  bool autohides_ = false;
  NSScrollerStyle scrollerStyle_ = NSScrollerStyleOverlay;
  NSScrollerKnobStyle knobStyle_ = NSScrollerKnobStyleDefault;
  NSBorderType borderType_ = NSNoBorder;
  CGFloat lineScroll_ = 40;
  bool tiling_ = false;
};
