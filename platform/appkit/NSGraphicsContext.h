// The drawing state of one drawRect: a QPainter set up in the view's own
// coordinates (bottom-left origin unless the view is flipped), the fill and
// stroke colours, and save/restore.
//
// During the layout pass that runs before painting (see NSView) there is a
// context with no painter: drawing calls do nothing there, frame changes
// take effect.
#pragma once

#include <QTransform>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QRectF>

#include "platform/appkit/AppKitTypes.h"
#include "platform/appkit/NSColor.h"

class QPainter;
class QImage;
class QFont;

enum NSCompositingOperation : NSUInteger {
  NSCompositingOperationClear = 0,
  NSCompositingOperationCopy = 1,
  NSCompositingOperationSourceOver = 2,
  NSCompositingOperationPlusLighter = 13,
};

class NSGraphicsContext {
 public:
  // painter may be null (layout pass). height is the view's height in points.
  NSGraphicsContext(QPainter* painter, bool flipped, CGFloat height);
  ~NSGraphicsContext();
  NSGraphicsContext(const NSGraphicsContext&) = delete;
  NSGraphicsContext& operator=(const NSGraphicsContext&) = delete;

  static NSGraphicsContext* currentContext();
  static void saveGraphicsState();
  static void restoreGraphicsState();

  QPainter* painter() const { return painter_; }
  bool isFlipped() const { return flipped_; }
  bool isDrawing() const { return painter_ != nullptr; }

  void setFillColor(const NSColor& c);
  void setStrokeColor(const NSColor& c);
  const NSColor& fillColor() const { return fill_; }
  const NSColor& strokeColor() const { return stroke_; }
  // Fills are always drawn over what lies beneath: a window's widgets share
  // one backing store, so replacing pixels would cut through the views
  // below. "Copy" is therefore drawn as source-over.
  NSCompositingOperation compositingOperation() const { return op_; }
  void setCompositingOperation(NSCompositingOperation op);
  bool shouldAntialias() const { return antialias_; }
  void setShouldAntialias(bool on);

  // A rectangle of this view in widget pixels (top-left origin).
  QRectF toWidget(const NSRect& r) const;
  // Draws an image or a text into a rectangle of the view, upright whatever
  // the view's flippedness.
  void drawImage(const QImage& image, const NSRect& rect, double fraction = 1.0);
  void drawText(const std::string& text, const QFont& font, const NSColor& color, const NSRect& rect, int qtFlags);

 private:
  struct State {
    NSColor fill{0, 0, 0, 1};
    NSColor stroke{0, 0, 0, 1};
    NSCompositingOperation op = NSCompositingOperationSourceOver;
    bool antialias = true;
  };
  void Apply();

  QPainter* painter_;
  bool flipped_;
  CGFloat height_;
  QTransform base_;
  NSColor fill_{0, 0, 0, 1};
  NSColor stroke_{0, 0, 0, 1};
  NSCompositingOperation op_ = NSCompositingOperationSourceOver;
  bool antialias_ = true;
  std::vector<State> saved_;
  NSGraphicsContext* previous_;
};

// Fills the rectangle with the current fill colour.
void NSRectFill(const NSRect& rect);
void NSRectFillUsingOperation(const NSRect& rect, NSCompositingOperation op);
