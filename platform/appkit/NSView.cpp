/*
 * Gives each view one ViewWidget and turns frames in points into that widget's geometry, which
 * ApplyGeometry pushes whenever a frame, bounds origin or parent changes. Views own their subviews
 * through shared_ptrs and point back up with raw superview_ pointers; only the root keeps window_,
 * so window() walks up to it. PaintWidget draws the layer background, then drawRect, then the
 * border, then the subviews' shadows, which ShadowImage builds from a blurred alpha mask and
 * caches on each child. Point conversion walks the superview chain and flips y wherever a view and
 * its parent differ in flippedness.
 */
#include "platform/appkit/NSView.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <algorithm>
#include <cmath>

#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSGraphicsContext.h"
#include "platform/appkit/NSWindow.h"
#include "platform/appkit/detail/ViewWidget.h"

using zk::appkit::ViewWidget;

namespace {

// The origin is dropped: the rectangle is in the widget's own coordinates.
QRectF WidgetRect(const NSRect& frame) { return QRectF(0, 0, frame.size.width, frame.size.height); }

// Three box blurs of the alpha channel, close to a Gaussian of sigma
// blur / 2 (the platform's blur radius).
void BlurAlpha(std::vector<float>& a, int w, int h, int radius) {
  // A radius of 0 leaves the alpha unchanged.
  if (radius < 1) return;
  std::vector<float> tmp(a.size());
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < h; ++y) {
      float sum = 0;
      const float* row = &a[size_t(y) * w];
      float* out = &tmp[size_t(y) * w];
      // Primes the running sum for the window around x = 0; clamped indices repeat the edge
      // pixels, so borders are not darkened by zeros.
      for (int x = -radius; x <= radius; ++x) sum += row[std::clamp(x, 0, w - 1)];
      for (int x = 0; x < w; ++x) {
        // The window slides by adding the entering pixel and dropping the leaving one, so the cost
        // per pixel does not grow with the radius; radius 2 averages 5 pixels.
        out[x] = sum / float(2 * radius + 1);
        sum += row[std::clamp(x + radius + 1, 0, w - 1)] - row[std::clamp(x - radius, 0, w - 1)];
      }
    }
    // The vertical pass reads tmp and writes back into a, so each of the three passes starts from
    // the previous one's result.
    for (int x = 0; x < w; ++x) {
      float sum = 0;
      for (int y = -radius; y <= radius; ++y) sum += tmp[size_t(std::clamp(y, 0, h - 1)) * w + x];
      for (int y = 0; y < h; ++y) {
        a[size_t(y) * w + x] = sum / float(2 * radius + 1);
        sum += tmp[size_t(std::clamp(y + radius + 1, 0, h - 1)) * w + x] -
               tmp[size_t(std::clamp(y - radius, 0, h - 1)) * w + x];
      }
    }
  }
}

}  // namespace

NSView::NSView(NSRect frame) : frame_(frame) {
  // Qt widgets need an application object, so the toolkit comes up before the first widget is
  // made.
  NSApplication::EnsureToolkit();
  widget_ = new ViewWidget(this);
  // With no superview yet the geometry treats the parent as flipped, so the frame origin maps
  // straight to the widget position.
  widget_->setGeometry(GeometryInSuperview());
}

NSView::~NSView() {
  for (auto& sub : subviews_) {
    // Children must not keep pointing at a parent that is being destroyed.
    sub->superview_ = nullptr;
    // A subview that lives on keeps its widget: take it out of ours first.
    if (sub.use_count() > 1) {
      sub->widget()->hide();
      sub->widget()->setParent(nullptr);
    }
  }
  widget_->DetachView();
  widget_->hide();
  // Deleted later: the view may go away inside one of its widget's events.
  widget_->deleteLater();
}

QWidget* NSView::widget() const { return widget_; }
QWidget* NSView::focusProxyWidget() const { return widget_; }

std::shared_ptr<NSView> NSView::superview() const {
  // The superview is held by a raw pointer upward; its shared_ptr is recovered through
  // shared_from_this.
  return superview_ ? std::static_pointer_cast<NSView>(superview_->shared_from_this()) : nullptr;
}

std::shared_ptr<NSWindow> NSView::window() const {
  const NSView* v = this;
  while (v->superview_) v = v->superview_;
  return v->window_.lock();
}

bool NSView::isDescendantOf(const NSView* view) const {
  for (const NSView* v = this; v; v = v->superview_)
    if (v == view) return true;
  return false;
}

std::shared_ptr<NSResponder> NSView::nextResponder() const {
  if (superview_) return superview();
  return window_.lock();
}

// Example: in an unflipped parent 100 high, a frame at y 10 with height 20 gets top = 100 − 10 −
// 20 = 70. The edges are rounded separately, so neighbouring frames share edges without gaps, and
// negative sizes count as 0.
QRect NSView::GeometryInSuperview() const {
  const bool flipped = superview_ ? superview_->isFlipped() : true;
  const double parentHeight = superview_ ? superview_->frame_.size.height : frame_.size.height;
  const NSPoint shift = superview_ ? superview_->boundsOrigin_ : NSPoint{};
  const double y = frame_.origin.y - shift.y;
  const double x = frame_.origin.x - shift.x;
  const double top = flipped ? y : parentHeight - y - frame_.size.height;
  const long left = std::lround(x);
  const long right = std::lround(x + std::max(0.0, frame_.size.width));
  const long t = std::lround(top);
  const long bottom = std::lround(top + std::max(0.0, frame_.size.height));
  return QRect(int(left), int(t), int(right - left), int(bottom - t));
}

void NSView::ApplyGeometry() {
  // The root view's widget is placed by its window, not from its frame.
  if (!superview_) {
    if (auto w = window_.lock()) w->LayoutContentView();
    return;
  }
  const QRect g = GeometryInSuperview();
  if (widget_->geometry() == g) return;
  if (ViewWidget::Painting()) {
    // Never move widgets while Qt paints: apply once the paint is over.
    std::weak_ptr<NSObject> weak = weak_from_this();
    // The queued call holds only a weak pointer, so a view destroyed before it runs is skipped.
    QMetaObject::invokeMethod(
        widget_,
        [weak] {
          if (auto self = std::static_pointer_cast<NSView>(weak.lock())) self->ApplyGeometry();
        },
        Qt::QueuedConnection);
    return;
  }
  widget_->setGeometry(g);
}

void NSView::setFrame(NSRect frame) {
  if (frame == frame_) return;
  const bool resized = !(frame.size == frame_.size);
  frame_ = frame;
  ApplyGeometry();
  if (resized) {
    // Children of a bottom-left view keep their distance to its bottom edge.
    for (auto& sub : subviews_) sub->ApplyGeometry();
    // The rounded mask, the embedded Qt controls and the layout all depend on the size, so they
    // are redone only on a resize.
    ApplyMask();
    sizeDidChange();
    MarkLayout();
    widget_->update();
  }
  if (superview_) {
    superview_->widget_->update();  // its shadows move with the view
    // The superview is told after the frame and widget are already updated.
    superview_->subviewFrameDidChange(*this);
  }
}

void NSView::setBoundsOrigin(NSPoint origin) {
  if (origin == boundsOrigin_) return;
  boundsOrigin_ = origin;
  // Subview frames are read from the bounds origin, so every child widget moves when it changes.
  for (auto& sub : subviews_) sub->ApplyGeometry();
  widget_->update();
}

void NSView::addSubview(const std::shared_ptr<NSView>& view) {
  // Refuses null, the view itself, or an ancestor of this view, any of which would make a cycle.
  if (!view || view.get() == this || isDescendantOf(view.get())) return;
  // The argument may be the reference held in the old parent's list, which removeFromSuperview
  // erases; this copy keeps the view and the reference alive.
  auto keep = view;
  if (view->superview_) view->removeFromSuperview();
  view->superview_ = this;
  // Only a root keeps window_; a subview finds its window through its ancestors.
  view->window_.reset();
  subviews_.push_back(view);
  view->widget_->setParent(widget_);
  view->widget_->setGeometry(view->GeometryInSuperview());
  view->widget_->setVisible(!view->hidden_);
  // Raising the widget matches the z-order of subviews_, where a later view lies on top.
  view->widget_->raise();
  view->MarkLayout();
  view->viewDidMoveToSuperview();
  view->NotifyMovedToWindow();
  widget_->update();
}

void NSView::removeFromSuperview() {
  NSView* parent = superview_;
  if (!parent) return;
  // Holding self keeps the view alive while it is erased from the parent's list.
  auto self = std::static_pointer_cast<NSView>(shared_from_this());
  auto& list = parent->subviews_;
  list.erase(std::remove(list.begin(), list.end(), self), list.end());
  superview_ = nullptr;
  widget_->hide();
  widget_->setParent(nullptr);
  parent->widget_->update();
  viewDidMoveToSuperview();
  NotifyMovedToWindow();
}

void NSView::NotifyMovedToWindow() {
  viewDidMoveToWindow();
  updateTrackingAreas();
  // The loop runs over a copy, since the callbacks may add or remove subviews.
  for (auto& sub : std::vector<std::shared_ptr<NSView>>(subviews_)) sub->NotifyMovedToWindow();
}

void NSView::AttachToWindow(const std::shared_ptr<NSWindow>& window) {
  // A content view cannot also be a subview.
  if (superview_) removeFromSuperview();
  window_ = window;
  MarkLayout();
  NotifyMovedToWindow();
}

void NSView::setHidden(bool hidden) {
  if (hidden == hidden_) return;
  hidden_ = hidden;
  // A detached widget is not shown; addSubview applies hidden_ once the view is attached.
  if (superview_ || !window_.expired()) widget_->setVisible(!hidden);
  if (!hidden) MarkLayout();
  // Hiding a view delivers exits for every tracking area the pointer was inside.
  if (hidden) TrackMouse(nullptr);
}

bool NSView::isHiddenOrHasHiddenAncestor() const {
  for (const NSView* v = this; v; v = v->superview_)
    if (v->hidden_) return true;
  return false;
}

void NSView::setAlphaValue(CGFloat alpha) {
  // Non-finite values count as 1 and the rest are clamped: 1.5 becomes 1 and −0.2 becomes 0.
  alpha_ = std::clamp(std::isfinite(alpha) ? alpha : 1.0, 0.0, 1.0);
  ApplyAlpha();
}

void NSView::ApplyAlpha() {
  // Only a faded view pays for an offscreen effect; an opaque one has none.
  if (alpha_ >= 1.0) {
    widget_->setGraphicsEffect(nullptr);
    return;
  }
  // An existing effect is reused, so repeated fades do not stack effects.
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget_->graphicsEffect());
  if (!effect) {
    effect = new QGraphicsOpacityEffect(widget_);
    widget_->setGraphicsEffect(effect);
  }
  effect->setOpacity(alpha_);
}

void NSView::setWantsLayer(bool on) {
  if (on == wantsLayer()) return;
  if (on) layer_ = std::make_unique<CALayer>(this);
  else layer_.reset();
  LayerChanged(true);
}

void NSView::setShadow(std::shared_ptr<NSShadow> shadow) {
  shadow_ = std::move(shadow);
  if (superview_) superview_->widget_->update();
}

void NSView::setToolTip(const std::string& tip) {
  toolTip_ = tip;
  widget_->setToolTip(QString::fromStdString(tip));
}

void NSView::LayerChanged(bool shape) {
  if (shape) {
    ApplyMask();
    if (superview_) superview_->widget_->update();
  }
  widget_->update();
}

void NSView::ApplyMask() {
  // A mask is set only when the layer clips to rounded corners; otherwise an existing mask is
  // cleared.
  if (layer_ && layer_->masksToBounds() && layer_->cornerRadius() > 0) {
    QPainterPath path;
    path.addRoundedRect(WidgetRect(frame_), layer_->cornerRadius(), layer_->cornerRadius());
    widget_->setMask(QRegion(path.toFillPolygon().toPolygon()));
  } else if (!widget_->mask().isEmpty()) {
    widget_->clearMask();
  }
}

void NSView::drawRect(NSRect) {}

CGFloat NSView::shadowCornerRadius() const { return layer_ ? layer_->cornerRadius() : 0; }

void NSView::MarkLayout() {
  needsLayout_ = true;
  if (auto w = window()) w->MarkLayoutDirty();
}

// Marking for layout makes the next layout pass run drawRect, so subview frames set there are
// updated before painting.
void NSView::setNeedsDisplay(bool flag) {
  if (!flag) return;
  MarkLayout();
  widget_->update();
}

void NSView::display() {
  // With a window, the window's layout pass covers the whole tree; a detached view runs its own
  // subtree.
  if (auto w = window()) w->layoutIfNeeded();
  else RunLayoutPass();
  widget_->repaint();
}

bool NSView::RunLayoutPass() {
  // A hidden view and all its descendants are skipped, and their marks stay set for a later pass.
  if (hidden_) return false;
  bool ran = false;
  if (needsLayout_) {
    needsLayout_ = false;
    // A context without a painter: drawRect runs only for its side effects, such as placing
    // subviews.
    NSGraphicsContext context(nullptr, isFlipped(), frame_.size.height);
    drawRect(bounds());
    ran = true;
  }
  for (auto& sub : std::vector<std::shared_ptr<NSView>>(subviews_)) ran |= sub->RunLayoutPass();
  return ran;
}

void NSView::PaintWidget(QPainter& p, const QRect& dirty) {
  // Paint order: the layer background, then drawRect, then the border, then the subviews' shadows,
  // which sit under the child widgets painted afterwards.
  const QRectF rect = WidgetRect(frame_);
  if (layer_) {
    const double r = layer_->cornerRadius();
    QPainterPath shape;
    if (r > 0) shape.addRoundedRect(rect, r, r);
    else shape.addRect(rect);
    if (layer_->masksToBounds()) p.setClipPath(shape);
    if (auto bg = layer_->backgroundColor()) {
      p.setRenderHint(QPainter::Antialiasing, true);
      p.fillPath(shape, bg->toQColor());
    }
  }
  {
    p.save();
    NSGraphicsContext context(&p, isFlipped(), frame_.size.height);
    // The dirty rect goes from widget coordinates to view coordinates; in an unflipped view 100
    // high, a dirty rect at y 10 with height 20 becomes y 70.
    const double y = isFlipped() ? dirty.y() : frame_.size.height - dirty.y() - dirty.height();
    drawRect(NSMakeRect(dirty.x(), y, dirty.width(), dirty.height()));
    p.restore();
  }
  if (layer_ && layer_->borderWidth() > 0 && layer_->borderColor()) {
    const double bw = layer_->borderWidth();
    QPen pen(layer_->borderColor()->toQColor());
    pen.setWidthF(bw);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The stroke is inset by half its width so it stays inside the view, and the radius shrinks to
    // match.
    const QRectF inner = rect.adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2);
    const double r = std::max(0.0, layer_->cornerRadius() - bw / 2);
    p.drawRoundedRect(inner, r, r);
  }
  needsLayout_ = false;
  PaintShadows(p);
}

QImage NSView::ShadowImage(const NSView& child, QPointF& topLeft) const {
  // The shadow: from the view's NSShadow, else from its layer's shadow.
  QColor color;
  double blur = 0;
  NSSize offset;
  // The view's NSShadow wins over the layer's shadow settings.
  if (child.shadow_ && child.shadow_->shadowColor()) {
    color = child.shadow_->shadowColor()->toQColor();
    blur = child.shadow_->shadowBlurRadius();
    offset = child.shadow_->shadowOffset();
  } else if (child.layer_ && child.layer_->shadowOpacity() > 0) {
    auto c = child.layer_->shadowColor() ? child.layer_->shadowColor() : NSColor::blackColor();
    color = c->toQColor();
    // The layer's shadow opacity scales the colour's own alpha.
    color.setAlphaF(color.alphaF() * std::clamp(child.layer_->shadowOpacity(), 0.0f, 1.0f));
    blur = child.layer_->shadowRadius();
    offset = child.layer_->shadowOffset();
  } else {
    return {};
  }
  if (color.alpha() == 0) return {};
  const QRect g = child.widget_->geometry();
  // Room for the blur to spread: a blur of 4 gives ceil(6) + 1 = 7 pixels on each side.
  const int pad = static_cast<int>(std::ceil(std::max(0.0, blur) * 1.5)) + 1;
  // Offsets point up in a bottom-left view; widgets count y downwards.
  topLeft = QPointF(g.x() - pad + offset.width, g.y() - pad + (isFlipped() ? offset.height : -offset.height));
  const double radius = child.shadowCornerRadius();
  // The cached image is reused while the size, radius, blur and colour are unchanged; the offset
  // only moves it, so it is not part of the key.
  const std::string key = std::to_string(g.width()) + "x" + std::to_string(g.height()) + "/" +
                          std::to_string(radius) + "/" + std::to_string(blur) + "/" +
                          std::to_string(color.rgba());
  if (key == child.shadowKey_ && !child.shadowCache_.isNull()) return child.shadowCache_;
  const int w = g.width() + 2 * pad;
  const int h = g.height() + 2 * pad;
  // Images over 16M pixels are refused, and so is an empty size.
  if (w <= 0 || h <= 0 || size_t(w) * size_t(h) > 16u * 1024 * 1024) return {};
  QImage shape(w, h, QImage::Format_Alpha8);
  shape.fill(0);
  {
    QPainter sp(&shape);
    sp.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    path.addRoundedRect(QRectF(pad, pad, g.width(), g.height()), radius, radius);
    sp.fillPath(path, QColor(0, 0, 0, 255));
  }
  std::vector<float> alpha(size_t(w) * h);
  for (int y = 0; y < h; ++y) {
    const uchar* line = shape.constScanLine(y);
    for (int x = 0; x < w; ++x) alpha[size_t(y) * w + x] = line[x] / 255.0f;
  }
  // The box radius is half the blur, rounded; a blur of 4 blurs with radius 2.
  BlurAlpha(alpha, w, h, static_cast<int>(std::lround(blur / 2)));
  QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
  const float ca = color.alphaF();
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const float a = std::clamp(alpha[size_t(y) * w + x] * ca, 0.0f, 1.0f);
      // The output is premultiplied, so each colour channel is scaled by the pixel's alpha.
      line[x] = qRgba(int(color.red() * a + 0.5f), int(color.green() * a + 0.5f), int(color.blue() * a + 0.5f),
                      int(a * 255 + 0.5f));
    }
  }
  child.shadowCache_ = out;
  child.shadowKey_ = key;
  return out;
}

void NSView::PaintShadows(QPainter& p) {
  for (const auto& sub : subviews_) {
    if (sub->hidden_ || (!sub->shadow_ && !(sub->layer_ && sub->layer_->shadowOpacity() > 0))) continue;
    QPointF at;
    const QImage image = ShadowImage(*sub, at);
    if (image.isNull()) continue;
    p.save();
    // Turns off the rounded clip this view's layer may have set, so shadows can fall outside it.
    p.setClipping(false);
    // A faded child casts a faded shadow.
    p.setOpacity(sub->alpha_);
    p.drawImage(at, image);
    p.restore();
  }
}

std::shared_ptr<NSView> NSView::hitTest(NSPoint point) {
  // The point is in the superview's coordinates, which is what the frame is in.
  if (hidden_ || !NSPointInRect(point, frame_)) return nullptr;
  const double u = point.y - frame_.origin.y;
  const bool parentFlipped = superview_ ? superview_->isFlipped() : false;
  // Into this view's coordinates: y is mirrored in the frame's height when this view and its
  // parent differ in flippedness, then the bounds origin is added.
  const NSPoint local{point.x - frame_.origin.x + boundsOrigin_.x,
                      (parentFlipped == isFlipped() ? u : frame_.size.height - u) + boundsOrigin_.y};
  // Later subviews lie on top, so they are tested first.
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it)
    if (auto hit = (*it)->hitTest(local)) return hit;
  return std::static_pointer_cast<NSView>(shared_from_this());
}

NSPoint NSView::convertPoint_toView(NSPoint p, const NSView* view) const {
  // Up to the window's content coordinates (bottom-left)...
  for (const NSView* v = this; v; v = v->superview_) {
    const bool parentFlipped = v->superview_ ? v->superview_->isFlipped() : false;
    const double py = p.y - v->boundsOrigin_.y;
    // Each step goes from a view's coordinates to its parent's, undoing the bounds origin and
    // mirroring y where the flippedness differs.
    const double u = parentFlipped == v->isFlipped() ? py : v->frame_.size.height - py;
    p = {v->frame_.origin.x + p.x - v->boundsOrigin_.x, v->frame_.origin.y + u};
  }
  // ...then down into the other view.
  return view ? view->convertPoint_fromView(p, nullptr) : p;
}

NSPoint NSView::convertPoint_fromView(NSPoint p, const NSView* view) const {
  if (view) p = view->convertPoint_toView(p, nullptr);
  std::vector<const NSView*> chain;
  for (const NSView* v = this; v; v = v->superview_) chain.push_back(v);
  // Runs from the root down, applying the inverse of convertPoint_toView's steps at each level.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const NSView* v = *it;
    const bool parentFlipped = v->superview_ ? v->superview_->isFlipped() : false;
    const double u = p.y - v->frame_.origin.y;
    p = {p.x - v->frame_.origin.x + v->boundsOrigin_.x,
         (parentFlipped == v->isFlipped() ? u : v->frame_.size.height - u) + v->boundsOrigin_.y};
  }
  return p;
}

NSRect NSView::convertRect_toView(NSRect r, const NSView* view) const {
  const NSPoint a = convertPoint_toView(r.origin, view);
  const NSPoint b = convertPoint_toView({r.origin.x + r.size.width, r.origin.y + r.size.height}, view);
  // Flips may swap the corners, so the rectangle is normalised to a positive size.
  return NSMakeRect(std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y));
}

void NSView::addTrackingArea(const std::shared_ptr<NSTrackingArea>& area) {
  if (!area) return;
  trackingAreas_.push_back(area);
  // Mouse tracking makes the widget receive moves with no button held, which the tracking areas
  // need.
  widget_->setMouseTracking(true);
}

void NSView::removeTrackingArea(const std::shared_ptr<NSTrackingArea>& area) {
  trackingAreas_.erase(std::remove(trackingAreas_.begin(), trackingAreas_.end(), area), trackingAreas_.end());
  if (trackingAreas_.empty()) widget_->setMouseTracking(false);
}

void NSView::TrackMouse(const NSPoint* point) {
  // Runs over a copy, since an owner's callback may add or remove areas.
  auto areas = trackingAreas_;
  for (auto& area : areas) {
    if (!(area->options_ & NSTrackingMouseEnteredAndExited)) continue;
    const NSRect r = (area->options_ & NSTrackingInVisibleRect) ? bounds() : area->rect_;
    // A null point counts as outside, so every area the pointer was inside gets an exit.
    const bool inside = point && NSPointInRect(*point, r);
    if (inside == area->inside_) continue;
    area->inside_ = inside;
    auto owner = area->owner();
    if (!owner) continue;
    auto event = NSEvent::mouseEvent(inside ? NSEventTypeMouseEntered : NSEventTypeMouseExited,
                                     point ? convertPoint_toView(*point, nullptr) : NSPoint{}, 0, 0, window());
    if (inside) owner->mouseEntered(event.get());
    else owner->mouseExited(event.get());
  }
}

bool NSView::performKeyEquivalent(NSEvent* event) {
  if (hidden_) return false;
  // The subview list is copied, since a handler may change the hierarchy; the first subview to
  // handle the key ends the search.
  for (auto& sub : std::vector<std::shared_ptr<NSView>>(subviews_))
    if (sub->performKeyEquivalent(event)) return true;
  return false;
}

void NSView::registerForDraggedTypes(const std::vector<std::string>& types) {
  for (const auto& t : types)
    if (std::find(draggedTypes_.begin(), draggedTypes_.end(), t) == draggedTypes_.end()) draggedTypes_.push_back(t);
  widget_->setAcceptDrops(!draggedTypes_.empty());
}
