/*
 * Stores parallel lists of colours and locations and paints them through Qt gradients with the
 * current graphics context's painter. Linear fills derive a gradient line from the box's centre
 * and the angle. Radial fills map the start circle to Qt's focal circle and the end circle to its
 * centre circle. With no current context or painter, nothing is drawn.
 */
#include "platform/appkit/NSGradient.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <cmath>

#include "platform/appkit/NSGraphicsContext.h"

std::shared_ptr<NSGradient> NSGradient::initWithColors_atLocations(std::vector<std::shared_ptr<NSColor>> colors,
                                                                   std::vector<double> locations) {
  if (colors.empty() || colors.size() != locations.size()) return nullptr;
  // Any null colour rejects the whole gradient, so the stops never reach a null colour.
  for (auto& c : colors)
    if (!c) return nullptr;
  auto g = std::make_shared<NSGradient>();
  g->colors_ = std::move(colors);
  g->locations_ = std::move(locations);
  return g;
}

std::shared_ptr<NSGradient> NSGradient::initWithStartingColor_endingColor(std::shared_ptr<NSColor> start,
                                                                          std::shared_ptr<NSColor> end) {
  return initWithColors_atLocations({std::move(start), std::move(end)}, {0.0, 1.0});
}

void NSGradient::Stops(QGradient& g) const {
  // Locations outside 0 to 1 are clamped, so a location of -0.2 acts as 0.
  for (size_t i = 0; i < colors_.size(); ++i)
    g.setColorAt(std::clamp(locations_[i], 0.0, 1.0), colors_[i]->toQColor());
}

void NSGradient::FillLinear(const QPainterPath& path, const NSRect& box, double angle) const {
  auto* c = NSGraphicsContext::currentContext();
  if (!c || !c->painter()) return;
  const double a = angle * M_PI / 180.0;
  const double dx = std::cos(a), dy = std::sin(a);
  // The line runs through the centre, long enough to span the box.
  const double half = (std::abs(box.size.width * dx) + std::abs(box.size.height * dy)) / 2;
  const double cx = box.origin.x + box.size.width / 2, cy = box.origin.y + box.size.height / 2;
  QLinearGradient g(cx - dx * half, cy - dy * half, cx + dx * half, cy + dy * half);
  Stops(g);
  c->painter()->fillPath(path, g);
}

void NSGradient::drawInRect_angle(const NSRect& rect, double angle) const {
  QPainterPath path;
  path.addRect(QRectF(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height));
  FillLinear(path, rect, angle);
}

void NSGradient::drawInBezierPath_angle(const NSBezierPath& path, double angle) const {
  // The path's bounds fix the gradient line, so the gradient spans the shape rather than the whole
  // view.
  FillLinear(path.path(), path.bounds(), angle);
}

void NSGradient::drawFromCenter_radius_toCenter_radius_options(NSPoint c0, double r0, NSPoint c1, double r1,
                                                               NSGradientDrawingOptions options) const {
  auto* c = NSGraphicsContext::currentContext();
  // A zero, negative or NaN end radius draws nothing.
  if (!c || !c->painter() || !(r1 > 0)) return;
  QRadialGradient g(QPointF(c1.x, c1.y), r1, QPointF(c0.x, c0.y), std::max(0.0, r0));
  Stops(g);
  QPainterPath area;
  if (options & NSGradientDrawsAfterEndingLocation) {
    // Beyond the end circle the last colour goes on: fill what the clip lets through.
    const QRectF clip = c->painter()->hasClipping() ? c->painter()->clipBoundingRect()
                                                    : QRectF(c1.x - 4 * r1, c1.y - 4 * r1, 8 * r1, 8 * r1);
    area.addRect(clip);
  } else {
    // Without the option, only the end circle is filled.
    area.addEllipse(QPointF(c1.x, c1.y), r1, r1);
  }
  c->painter()->fillPath(area, g);
}
