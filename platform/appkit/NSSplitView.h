// Split views: the subviews side by side (vertical dividers) or stacked,
// with dividers between them that the user drags. The delegate bounds each
// divider (constrainMin/Max) and may lay the subviews out itself on a
// resize; it hears of every resize of the subviews before it happens.
#pragma once

#include <memory>

#include "platform/appkit/NSView.h"
#include "platform/dispatch/NSNotificationCenter.h"

class NSSplitView;

inline const char* const NSSplitViewWillResizeSubviewsNotification = "NSSplitViewWillResizeSubviewsNotification";
inline const char* const NSSplitViewDidResizeSubviewsNotification = "NSSplitViewDidResizeSubviewsNotification";

enum NSSplitViewDividerStyle : NSInteger {
  NSSplitViewDividerStyleThick = 1,
  NSSplitViewDividerStyleThin = 2,
  NSSplitViewDividerStylePaneSplitter = 3,
};

class NSSplitViewDelegate {
 public:
  virtual ~NSSplitViewDelegate() = default;
  virtual CGFloat splitView_constrainMinCoordinate_ofSubviewAt(NSSplitView*, CGFloat proposed, NSInteger) {
    return proposed;
  }
  virtual CGFloat splitView_constrainMaxCoordinate_ofSubviewAt(NSSplitView*, CGFloat proposed, NSInteger) {
    return proposed;
  }
  // By default the subviews share the change in proportion.
  virtual void splitView_resizeSubviewsWithOldSize(NSSplitView* splitView, NSSize oldSize);
  virtual void splitViewWillResizeSubviews(const NSNotification&) {}
  virtual void splitViewDidResizeSubviews(const NSNotification&) {}
};

class NSSplitView : public NSView {
 public:
  explicit NSSplitView(NSRect frame = {});

  bool isVertical() const { return vertical_; }
  void setVertical(bool vertical);
  NSSplitViewDividerStyle dividerStyle() const { return style_; }
  void setDividerStyle(NSSplitViewDividerStyle style);
  CGFloat dividerThickness() const;
  std::shared_ptr<NSSplitViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<NSSplitViewDelegate>& delegate) { delegate_ = delegate; }
  const std::vector<std::shared_ptr<NSView>>& arrangedSubviews() const { return subviews(); }
  void addArrangedSubview(const std::shared_ptr<NSView>& view);

  // Fits the subviews to the split view's length, in proportion to their
  // current lengths.
  void adjustSubviews();
  // Moves a divider (its leading edge, in the split view's length axis),
  // kept inside the delegate's limits and the neighbouring subviews.
  void setPosition_ofDividerAtIndex(CGFloat position, NSInteger index);
  // The leading edge of a divider.
  CGFloat PositionOfDivider(NSInteger index) const;

  void drawRect(NSRect dirtyRect) override;
  void mouseDown(NSEvent* event) override;
  void mouseDragged(NSEvent* event) override;
  void mouseUp(NSEvent* event) override;

 protected:
  void sizeDidChange() override;

 private:
  CGFloat Along(NSPoint p) const;
  CGFloat Length(const NSView& v) const;
  CGFloat Total() const;
  void SetLength(NSView& v, CGFloat length, CGFloat at);
  void Post(const char* name, bool will);
  CGFloat Constrain(CGFloat position, NSInteger index);
  NSInteger DividerAt(CGFloat along) const;

  bool vertical_ = false;
  NSSplitViewDividerStyle style_ = NSSplitViewDividerStyleThick;
  std::weak_ptr<NSSplitViewDelegate> delegate_;
  NSSize lastSize_;
  NSInteger dragging_ = -1;
  CGFloat grab_ = 0;
};
