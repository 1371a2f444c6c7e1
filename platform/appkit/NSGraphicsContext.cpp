/*
 * Sets up a QPainter for a view's drawing and keeps the current context in a thread-local pointer,
 * so free functions such as NSRectFill find it without being passed one. Contexts nest: each
 * constructor saves the previous context and its destructor puts it back, so contexts must be
 * destroyed in the reverse order of creation. Colours, compositing and antialiasing live on the
 * context.
 */
#include "platform/appkit/NSGraphicsContext.h"

#include <QImage>
#include <QPainter>
#include <vector>

namespace {
thread_local NSGraphicsContext* tCurrent = nullptr;
}

NSGraphicsContext::NSGraphicsContext(QPainter* painter, bool flipped, CGFloat height)
    : painter_(painter), flipped_(flipped), height_(height), previous_(tCurrent) {
  if (painter_) {
    // The widget transform is kept before flipping, so images and text can later be drawn upright
    // in widget pixels.
    base_ = painter_->transform();
    if (!flipped_) {
      painter_->translate(0, height_);
      // For y-up views, a view y maps to the height minus y: with a height of 100, y 10 lands on
      // widget row 90.
      painter_->scale(1, -1);
    }
    painter_->setRenderHint(QPainter::Antialiasing, true);
  }
  tCurrent = this;
}

NSGraphicsContext::~NSGraphicsContext() { tCurrent = previous_; }

NSGraphicsContext* NSGraphicsContext::currentContext() { return tCurrent; }

void NSGraphicsContext::saveGraphicsState() {
  auto* c = tCurrent;
  if (!c) return;
  c->saved_.push_back({c->fill_, c->stroke_, c->op_, c->antialias_});
  if (c->painter_) c->painter_->save();
}

void NSGraphicsContext::restoreGraphicsState() {
  auto* c = tCurrent;
  // A restore with nothing saved does nothing, leaving both the context and the painter as they
  // are.
  if (!c || c->saved_.empty()) return;
  const State s = c->saved_.back();
  c->saved_.pop_back();
  c->fill_ = s.fill;
  c->stroke_ = s.stroke;
  c->op_ = s.op;
  c->antialias_ = s.antialias;
  if (c->painter_) c->painter_->restore();
}

void NSGraphicsContext::setFillColor(const NSColor& c) { fill_ = c; }
void NSGraphicsContext::setStrokeColor(const NSColor& c) { stroke_ = c; }

void NSGraphicsContext::setCompositingOperation(NSCompositingOperation op) {
  op_ = op;
  Apply();
}

void NSGraphicsContext::setShouldAntialias(bool on) {
  antialias_ = on;
  Apply();
}

void NSGraphicsContext::Apply() {
  if (!painter_) return;
  painter_->setRenderHint(QPainter::Antialiasing, antialias_);
  // Only PlusLighter changes Qt's mode; every other operation, Copy and Clear included, draws
  // source-over.
  painter_->setCompositionMode(op_ == NSCompositingOperationPlusLighter ? QPainter::CompositionMode_Plus
                                                                        : QPainter::CompositionMode_SourceOver);
}

QRectF NSGraphicsContext::toWidget(const NSRect& r) const {
  // For y-up views, the rectangle's top edge is measured from the bottom: a view height of 100
  // with a rectangle at y 10 and 20 high gives widget y 70.
  const double y = flipped_ ? r.origin.y : height_ - r.origin.y - r.size.height;
  return QRectF(r.origin.x, y, r.size.width, r.size.height);
}

void NSGraphicsContext::drawImage(const QImage& image, const NSRect& rect, double fraction) {
  if (!painter_ || image.isNull()) return;
  painter_->save();
  painter_->setTransform(base_);
  // The fraction multiplies any opacity already set: 0.5 over 0.8 gives 0.4.
  painter_->setOpacity(painter_->opacity() * fraction);
  painter_->setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter_->drawImage(toWidget(rect), image);
  painter_->restore();
}

void NSGraphicsContext::drawText(const std::string& text, const QFont& font, const NSColor& color,
                                 const NSRect& rect, int qtFlags) {
  if (!painter_ || text.empty()) return;
  painter_->save();
  painter_->setTransform(base_);
  painter_->setFont(font);
  painter_->setPen(color.toQColor());
  // A right-to-left text (Arabic) is laid out as a right-to-left paragraph;
  // the rectangle's side is kept as asked.
  const QString s = QString::fromStdString(text);
  if (s.isRightToLeft()) {
    painter_->setLayoutDirection(Qt::RightToLeft);
    // AlignAbsolute keeps left and right as given, instead of mirroring them for the right-to-left
    // direction.
    qtFlags |= Qt::AlignAbsolute;
  }
  painter_->drawText(toWidget(rect), qtFlags, s);
  painter_->restore();
}

void NSRectFill(const NSRect& rect) {
  auto* c = NSGraphicsContext::currentContext();
  if (!c || !c->painter()) return;
  // Drawn in the painter's current view coordinates rather than through toWidget, with the fill
  // colour in effect now.
  c->painter()->fillRect(QRectF(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height),
                         c->fillColor().toQColor());
}

void NSRectFillUsingOperation(const NSRect& rect, NSCompositingOperation op) {
  auto* c = NSGraphicsContext::currentContext();
  if (!c) return;
  const auto old = c->compositingOperation();
  // The previous operation is put back after the fill, even when there is no painter.
  c->setCompositingOperation(op);
  NSRectFill(rect);
  c->setCompositingOperation(old);
}
