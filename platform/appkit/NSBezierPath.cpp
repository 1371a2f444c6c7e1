/*
 * Wraps a QPainterPath built in view coordinates. The factories add one shape to a fresh path, and
 * the point and arc methods extend it. fill, stroke and addClip draw the path with the current
 * NSGraphicsContext's colours and painter, and do nothing when there is no context or painter.
 */
#include "platform/appkit/NSBezierPath.h"

#include <QPainter>
#include <cmath>

#include "platform/appkit/NSGraphicsContext.h"

namespace {
QRectF Q(const NSRect& r) { return QRectF(r.origin.x, r.origin.y, r.size.width, r.size.height); }
}  // namespace

std::shared_ptr<NSBezierPath> NSBezierPath::bezierPath() { return std::make_shared<NSBezierPath>(); }

std::shared_ptr<NSBezierPath> NSBezierPath::bezierPathWithRect(const NSRect& r) {
  auto p = bezierPath();
  p->path_.addRect(Q(r));
  return p;
}

std::shared_ptr<NSBezierPath> NSBezierPath::bezierPathWithOvalInRect(const NSRect& r) {
  auto p = bezierPath();
  p->path_.addEllipse(Q(r));
  return p;
}

std::shared_ptr<NSBezierPath> NSBezierPath::bezierPathWithRoundedRect_xRadius_yRadius(const NSRect& r, CGFloat rx,
                                                                                      CGFloat ry) {
  auto p = bezierPath();
  // Radii are limited to half the side, as the platform does.
  rx = std::clamp(rx, 0.0, std::max(0.0, r.size.width / 2));
  ry = std::clamp(ry, 0.0, std::max(0.0, r.size.height / 2));
  if (rx > 0 && ry > 0) p->path_.addRoundedRect(Q(r), rx, ry);
  else p->path_.addRect(Q(r));
  return p;
}

void NSBezierPath::moveToPoint(const NSPoint& p) { path_.moveTo(p.x, p.y); }
void NSBezierPath::lineToPoint(const NSPoint& p) { path_.lineTo(p.x, p.y); }
void NSBezierPath::closePath() { path_.closeSubpath(); }

void NSBezierPath::appendBezierPathWithArcWithCenter_radius_startAngle_endAngle_clockwise(
    const NSPoint& c, CGFloat r, CGFloat start, CGFloat end, bool clockwise) {
  // In the view's y-up space the painter is mirrored, so Qt's angles (which
  // count counter-clockwise on screen) turn clockwise here: negate them.
  double sweep = end - start;
  // The sweep is given the sign of the direction. From 0 to 90 clockwise gives 90-360 = -270; from
  // 90 to 0 counter-clockwise gives -90+360 = 270.
  if (clockwise) {
    while (sweep > 0) sweep -= 360;
  } else {
    while (sweep < 0) sweep += 360;
  }
  const QRectF box(c.x - r, c.y - r, 2 * r, 2 * r);
  const double startRad = start * M_PI / 180.0;
  const QPointF startPoint(c.x + r * std::cos(startRad), c.y + r * std::sin(startRad));
  // The arc's first point starts the path when it is empty; otherwise a line joins it to the path,
  // so an arc chains onto earlier segments.
  if (path_.elementCount() == 0) path_.moveTo(startPoint);
  else path_.lineTo(startPoint);
  path_.arcTo(box, -start, -sweep);
}

void NSBezierPath::fill() const {
  auto* c = NSGraphicsContext::currentContext();
  if (!c || !c->painter()) return;
  c->painter()->fillPath(path_, c->fillColor().toQColor());
}

void NSBezierPath::stroke() const {
  auto* c = NSGraphicsContext::currentContext();
  if (!c || !c->painter()) return;
  QPen pen(c->strokeColor().toQColor());
  pen.setWidthF(lineWidth_);
  c->painter()->strokePath(path_, pen);
}

void NSBezierPath::addClip() const {
  auto* c = NSGraphicsContext::currentContext();
  if (!c || !c->painter()) return;
  // Intersecting with any clip already set means repeated addClip calls only narrow the area.
  c->painter()->setClipPath(path_, c->painter()->hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
}

bool NSBezierPath::containsPoint(const NSPoint& p) const { return path_.contains(QPointF(p.x, p.y)); }

NSRect NSBezierPath::bounds() const {
  const QRectF b = path_.boundingRect();
  return NSMakeRect(b.x(), b.y(), b.width(), b.height());
}
