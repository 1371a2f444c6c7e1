// The clip view of a scroll view: shows part of its document view. Its
// bounds origin is the visible rectangle's origin in the document's
// coordinates; it is flipped when the document is, so a flipped document
// scrolls from the top.
//
// Every move of the origin posts "NSViewBoundsDidChangeNotification" (object: the clip
// view) while postsBoundsChangedNotifications is on (the default), lets the
// enclosing scroll view reflect it, and tells a document that lays out only
// what is visible (tables, outlines, collections).
#pragma once

#include <memory>

#include "platform/appkit/NSView.h"

inline const char* const NSViewBoundsDidChangeNotification = "NSViewBoundsDidChangeNotification";

class NSClipView;

// A document view that builds only its visible part.
class NSClipViewDocument {
 public:
  virtual ~NSClipViewDocument() = default;
  virtual void clipViewDidChangeVisibleRect(NSClipView& clip) = 0;
};

class NSClipView : public NSView {
 public:
  explicit NSClipView(NSRect frame = {});

  std::shared_ptr<NSView> documentView() const { return document_.lock(); }
  void setDocumentView(const std::shared_ptr<NSView>& view);
  bool isFlipped() const override;

  // The document's visible rectangle, in the document's coordinates.
  NSRect documentVisibleRect() const;
  // Moves the visible rectangle's origin there, kept inside the document.
  void scrollToPoint(NSPoint point);
  NSPoint constrainScrollPoint(NSPoint point) const;

  bool postsBoundsChangedNotifications() const { return postsBounds_; }
  void setPostsBoundsChangedNotifications(bool on) { postsBounds_ = on; }
  std::shared_ptr<NSColor> backgroundColor() const { return background_; }
  void setBackgroundColor(std::shared_ptr<NSColor> color);
  bool drawsBackground() const { return drawsBackground_; }
  void setDrawsBackground(bool on);

  void drawRect(NSRect dirtyRect) override;
  // Home, End, Page Up and Page Down (and, with `arrows`, the up and down
  // arrows by `line` points) scroll the document of the clip view around
  // `document`; true when the key was one of them.
  static bool ScrollDocumentForKey(NSView& document, char32_t key, bool arrows, CGFloat line);

 protected:
  void sizeDidChange() override;
  void subviewFrameDidChange(NSView& subview) override;

 private:
  void BoundsDidChange(bool moved);
  std::weak_ptr<NSView> document_;
  std::shared_ptr<NSColor> background_;
  bool drawsBackground_ = false;
  bool postsBounds_ = true;
};
