// Views: one QWidget each, frames in points in the superview's coordinates
// (bottom-left origin unless the superview is flipped), subviews in z-order
// (later ones on top).
//
// Many views set their subviews' frames inside drawRect. Before a window
// paints, a layout pass runs drawRect of every view marked for display with
// a graphics context that draws nothing, so those frames are in place when
// the real painting starts (setNeedsDisplay marks a view; a new view, a
// resized view and a shown window are marked too). A frame changed during
// the painting itself is applied right after it.
#pragma once

#include <QImage>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/AppKitTypes.h"
#include "platform/appkit/CALayer.h"
#include "platform/appkit/NSBezierPath.h"
#include "platform/appkit/NSResponder.h"

class QWidget;
class QPainter;
class NSWindow;
class NSView;
class NSViewAnimator;
class CAAnimation;
class NSGestureRecognizer;
class NSAppearance;
class NSDraggingInfo;
namespace zk::appkit {
class ViewWidget;
}

class NSTrackingArea : public NSObject {
 public:
  NSTrackingArea(NSRect rect, NSTrackingAreaOptions options, std::weak_ptr<NSResponder> owner)
      : rect_(rect), options_(options), owner_(std::move(owner)) {}
  NSRect rect() const { return rect_; }
  NSTrackingAreaOptions options() const { return options_; }
  std::shared_ptr<NSResponder> owner() const { return owner_.lock(); }

 private:
  friend class NSView;
  NSRect rect_;
  NSTrackingAreaOptions options_;
  std::weak_ptr<NSResponder> owner_;
  bool inside_ = false;
};

class NSView : public NSResponder {
 public:
  explicit NSView(NSRect frame = {});
  ~NSView() override;
  NSView(const NSView&) = delete;
  NSView& operator=(const NSView&) = delete;

  // Geometry.
  NSRect frame() const { return frame_; }
  virtual void setFrame(NSRect frame);
  void setFrameOrigin(NSPoint origin) { setFrame({origin, frame_.size}); }
  void setFrameSize(NSSize size) { setFrame({frame_.origin, size}); }
  // The bounds origin is zero except where a view scrolls its subviews (a
  // clip view): subviews' frames are then read from that origin.
  NSRect bounds() const { return {boundsOrigin_, frame_.size}; }
  void setBoundsOrigin(NSPoint origin);
  virtual bool isFlipped() const { return false; }
  // Points between this view and another of the same window (nullptr: the
  // window's content coordinates).
  NSPoint convertPoint_fromView(NSPoint point, const NSView* view) const;
  NSPoint convertPoint_toView(NSPoint point, const NSView* view) const;
  NSRect convertRect_toView(NSRect rect, const NSView* view) const;

  // Hierarchy.
  void addSubview(const std::shared_ptr<NSView>& view);
  void removeFromSuperview();
  const std::vector<std::shared_ptr<NSView>>& subviews() const { return subviews_; }
  std::shared_ptr<NSView> superview() const;
  std::shared_ptr<NSWindow> window() const;
  bool isDescendantOf(const NSView* view) const;
  virtual void viewDidMoveToWindow() {}
  virtual void viewDidMoveToSuperview() {}

  // Look.
  bool isHidden() const { return hidden_; }
  virtual void setHidden(bool hidden);
  bool isHiddenOrHasHiddenAncestor() const;
  CGFloat alphaValue() const { return alpha_; }
  void setAlphaValue(CGFloat alpha);
  bool wantsLayer() const { return layer_ != nullptr; }
  void setWantsLayer(bool on);
  // nullptr unless the view is layer-backed.
  CALayer* layer() const { return layer_.get(); }
  std::shared_ptr<NSShadow> shadow() const { return shadow_; }
  void setShadow(std::shared_ptr<NSShadow> shadow);
  const std::string& toolTip() const { return toolTip_; }
  void setToolTip(const std::string& tip);
  // The name tables and collections reuse views by.
  const std::string& identifier() const { return identifier_; }
  void setIdentifier(const std::string& identifier) { identifier_ = identifier; }

  // Drawing.
  virtual void drawRect(NSRect dirtyRect);
  void setNeedsDisplay(bool flag);
  bool needsDisplay() const { return needsLayout_; }
  // Runs the layout pass and paints now.
  void display();
  // The corner radius of the shape the view's shadow follows.
  virtual CGFloat shadowCornerRadius() const;

  // Animation (see NSViewAnimator.h): the proxy whose setters animate, the
  // animation each key runs, and the animatable values by key ("alphaValue",
  // "frame", "frameOrigin", "frameSize"; subclasses add their own).
  std::shared_ptr<NSViewAnimator> animator();
  virtual std::shared_ptr<CAAnimation> animationForKey(const std::string& key);
  static std::shared_ptr<CAAnimation> defaultAnimationForKey(const std::string& key);
  virtual std::vector<double> animatableValueForKey(const std::string& key) const;
  // false when the key is not animatable.
  virtual bool setAnimatableValue_forKey(const std::vector<double>& value, const std::string& key);

  // Light or dark, from the palette the view's widget uses (NSAppearance.h).
  std::shared_ptr<NSAppearance> effectiveAppearance() const;

  // Gesture recognisers see the view's left-button presses, drags and
  // releases before the view does (NSGestureRecognizer.h).
  void addGestureRecognizer(const std::shared_ptr<NSGestureRecognizer>& recognizer);
  void removeGestureRecognizer(const std::shared_ptr<NSGestureRecognizer>& recognizer);
  const std::vector<std::shared_ptr<NSGestureRecognizer>>& gestureRecognizers() const { return gestures_; }
  // Called by the layer's widget; true when a recogniser took the event.
  bool DeliverToGestures(NSEvent* event);

  // Events.
  // The deepest visible view under the point (in the superview's
  // coordinates), later subviews first; nullptr when outside.
  virtual std::shared_ptr<NSView> hitTest(NSPoint point);
  std::shared_ptr<NSResponder> nextResponder() const override;
  void addTrackingArea(const std::shared_ptr<NSTrackingArea>& area);
  void removeTrackingArea(const std::shared_ptr<NSTrackingArea>& area);
  const std::vector<std::shared_ptr<NSTrackingArea>>& trackingAreas() const { return trackingAreas_; }
  virtual void updateTrackingAreas() {}
  // Offers the key combination to this view and its subviews.
  bool performKeyEquivalent(NSEvent* event) override;

  // Dragging destination (NSDragging.h): the view takes drags that carry
  // one of the registered types.
  void registerForDraggedTypes(const std::vector<std::string>& types);
  const std::vector<std::string>& registeredDraggedTypes() const { return draggedTypes_; }
  // The operation a drag over the view would do (0: none, refused).
  virtual uint64_t draggingEntered(NSDraggingInfo*) { return 0; }
  // false refuses the drop.
  virtual bool prepareForDragOperation(NSDraggingInfo*) { return true; }
  virtual bool performDragOperation(NSDraggingInfo*) { return false; }

  // The layer's side: the widget and the widget that takes the focus.
  QWidget* widget() const;
  virtual QWidget* focusProxyWidget() const;
  // Called by the layer's widget.
  void PaintWidget(QPainter& painter, const QRect& dirty);
  void LayerChanged(bool shape);
  // Runs drawRect of every marked view of this subtree with a context that
  // draws nothing; true when something was marked.
  bool RunLayoutPass();
  // Deliver tracking-area crossings for a mouse position (view points), or
  // exit them all.
  void TrackMouse(const NSPoint* point);
  // Makes this the root view of a window (its content view).
  void AttachToWindow(const std::shared_ptr<NSWindow>& window);
  // The frame as Qt geometry in the superview's widget.
  QRect GeometryInSuperview() const;

 protected:
  // Subclasses that put Qt controls inside the view lay them out here; the
  // view's size has just changed.
  virtual void sizeDidChange() {}
  // A subview's frame has just changed.
  virtual void subviewFrameDidChange(NSView&) {}

 private:
  void ApplyGeometry();
  void ApplyMask();
  void ApplyAlpha();
  void MarkLayout();
  void NotifyMovedToWindow();
  void PaintShadows(QPainter& painter);
  QImage ShadowImage(const NSView& child, QPointF& topLeft) const;

  zk::appkit::ViewWidget* widget_;
  NSRect frame_;
  NSPoint boundsOrigin_;
  NSView* superview_ = nullptr;
  std::weak_ptr<NSWindow> window_;  // set on the content view only
  std::vector<std::shared_ptr<NSView>> subviews_;
  std::vector<std::shared_ptr<NSTrackingArea>> trackingAreas_;
  std::vector<std::shared_ptr<NSGestureRecognizer>> gestures_;
  std::unique_ptr<CALayer> layer_;
  std::shared_ptr<NSShadow> shadow_;
  std::string toolTip_;
  std::string identifier_;
  std::vector<std::string> draggedTypes_;
  bool hidden_ = false;
  CGFloat alpha_ = 1.0;
  bool needsLayout_ = true;
  mutable QImage shadowCache_;
  mutable std::string shadowKey_;
};
