/*
 * Connects Qt events on a view's widget to the NSView it belongs to. Paint events go to
 * PaintWidget, mouse, wheel and key events become NSEvents sent to the view's responder methods,
 * and drags become NSDraggingInfo calls. Every handler does nothing once DetachView has cleared
 * view_. Most handlers hold a shared_ptr to the view while calling into it, so a handler that
 * removes the view does not destroy it mid-call. A shared counter records painting for Painting().
 */
#include "platform/appkit/detail/ViewWidget.h"

#include <QApplication>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QPaintEvent>
#include <QPainter>

#include "platform/appkit/NSDragging.h"
#include "platform/appkit/NSView.h"
#include "platform/appkit/NSWindow.h"

namespace zk::appkit {
namespace {
// This is a count, not a flag, so a paint nested inside another keeps Painting() true until the
// outer one ends.
int gPainting = 0;

// A sheet on the view's window, or a modal dialog of another window, keeps
// the view from the mouse and the keyboard.
bool BlockedByModal(const NSView* view, const QWidget* widget) {
  // A sheet on the view's own window blocks it even though the sheet is in the same window.
  if (auto w = view->window(); w && w->hasAttachedSheet()) return true;
  const QWidget* modal = QApplication::activeModalWidget();
  // A modal dialog whose top-level window is this widget's own does not block it.
  return modal && modal->window() != widget->window();
}
}  // namespace

ViewWidget::ViewWidget(NSView* view) : view_(view) {
  // An unhandled mouse event stops here instead of going on to the parent view's widget.
  setAttribute(Qt::WA_NoMousePropagation, true);
  // Clicks never give this widget Qt focus; mousePressEvent moves the first responder instead.
  setFocusPolicy(Qt::NoFocus);
}

ViewWidget::~ViewWidget() = default;

bool ViewWidget::Painting() { return gPainting > 0; }

void ViewWidget::paintEvent(QPaintEvent* event) {
  if (!view_) return;
  ++gPainting;
  {
    QPainter painter(this);
    view_->PaintWidget(painter, event->rect());
  }
  --gPainting;
}

void ViewWidget::Deliver(QMouseEvent* event, int type, int clickCount) {
  if (!view_) return;
  // The event is accepted before the modal check, so a blocked click is swallowed instead of being
  // passed on.
  event->accept();
  if (BlockedByModal(view_, this)) return;
  // Keep the view alive for the whole call: its handler may remove it.
  auto keep = std::static_pointer_cast<NSView>(view_->shared_from_this());
  const QPointF pos = event->position();
  // An unflipped view counts y upward. In a view 100 high, a Qt y of 10 becomes 90. The point is
  // then turned into window coordinates for the NSEvent.
  const NSPoint local{pos.x(), view_->isFlipped() ? pos.y() : view_->frame().size.height - pos.y()};
  auto ns = NSEvent::mouseEvent(static_cast<NSEventType>(type), view_->convertPoint_toView(local, nullptr),
                                NSModifierFlagsFromQt(event->modifiers()), clickCount, view_->window());
  // Left-button events go to the view's gesture recognizers first. When DeliverToGestures returns
  // true, the view's own mouse methods are skipped.
  if ((type == NSEventTypeLeftMouseDown || type == NSEventTypeLeftMouseDragged || type == NSEventTypeLeftMouseUp) &&
      !keep->gestureRecognizers().empty() && keep->DeliverToGestures(ns.get()))
    return;
  switch (type) {
    case NSEventTypeLeftMouseDown: keep->mouseDown(ns.get()); break;
    case NSEventTypeLeftMouseUp: keep->mouseUp(ns.get()); break;
    case NSEventTypeLeftMouseDragged: keep->mouseDragged(ns.get()); break;
    case NSEventTypeRightMouseDown: keep->rightMouseDown(ns.get()); break;
    case NSEventTypeRightMouseUp: keep->rightMouseUp(ns.get()); break;
    case NSEventTypeMouseMoved: keep->mouseMoved(ns.get()); break;
    default: break;
  }
}

void ViewWidget::mousePressEvent(QMouseEvent* event) {
  if (view_ && BlockedByModal(view_, this)) {
    event->accept();
    return;
  }
  // The window learns of the mouse-down before focus moves and before the event is delivered.
  if (auto w = view_ ? view_->window() : nullptr) {
    w->WillDeliverMouseDown(view_);
    // A click gives the keyboard to the nearest view that takes it (a
    // table under its cells, a grid under its items).
    for (NSView* v = view_; v; v = v->superview().get()) {
      // The walk stops at the first view that accepts first responder, and only moves focus when
      // that view is not already first responder.
      if (!v->acceptsFirstResponder()) continue;
      if (w->firstResponder().get() != v) w->makeFirstResponder(std::static_pointer_cast<NSResponder>(v->shared_from_this()));
      break;
    }
  }
  Deliver(event, event->button() == Qt::RightButton ? NSEventTypeRightMouseDown : NSEventTypeLeftMouseDown, 1);
}

void ViewWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  // Qt sends press, release, double-click, release. The double-click becomes a second mouse-down
  // with click count 2 and skips the focus walk done for the first press.
  Deliver(event, event->button() == Qt::RightButton ? NSEventTypeRightMouseDown : NSEventTypeLeftMouseDown, 2);
}

void ViewWidget::mouseReleaseEvent(QMouseEvent* event) {
  Deliver(event, event->button() == Qt::RightButton ? NSEventTypeRightMouseUp : NSEventTypeLeftMouseUp, 1);
}

void ViewWidget::mouseMoveEvent(QMouseEvent* event) {
  if (!view_) return;
  const QPointF pos = event->position();
  const NSPoint local{pos.x(), view_->isFlipped() ? pos.y() : view_->frame().size.height - pos.y()};
  auto keep = std::static_pointer_cast<NSView>(view_->shared_from_this());
  // Tracking runs on every move, even when a modal then blocks delivery.
  keep->TrackMouse(&local);
  // A move with the left button held is a drag. Any other move is a plain move with click count 0.
  if (event->buttons() & Qt::LeftButton) Deliver(event, NSEventTypeLeftMouseDragged, 1);
  else Deliver(event, NSEventTypeMouseMoved, 0);
}

void ViewWidget::enterEvent(QEnterEvent* event) {
  if (!view_) return;
  const QPointF pos = event->position();
  const NSPoint local{pos.x(), view_->isFlipped() ? pos.y() : view_->frame().size.height - pos.y()};
  auto keep = std::static_pointer_cast<NSView>(view_->shared_from_this());
  keep->TrackMouse(&local);
}

void ViewWidget::leaveEvent(QEvent*) {
  if (!view_) return;
  auto keep = std::static_pointer_cast<NSView>(view_->shared_from_this());
  // A null point tells the view the pointer has left.
  keep->TrackMouse(nullptr);
}

void ViewWidget::wheelEvent(QWheelEvent* event) {
  if (!view_) return;
  event->accept();
  if (BlockedByModal(view_, this)) return;
  auto keep = std::static_pointer_cast<NSView>(view_->shared_from_this());
  auto ns = NSEvent::mouseEvent(NSEventTypeScrollWheel, {}, NSModifierFlagsFromQt(event->modifiers()), 0,
                                view_->window());
  // One wheel notch is 120 units of angleDelta, so a notch gives a delta of 1.0. The event carries
  // no location.
  ns->setDeltaY(event->angleDelta().y() / 120.0);
  keep->scrollWheel(ns.get());
}

void ViewWidget::resizeEvent(QResizeEvent* event) { QWidget::resizeEvent(event); }

void ViewWidget::keyPressEvent(QKeyEvent* event) {
  if (!view_) return;
  event->accept();
  if (BlockedByModal(view_, this)) return;
  auto keep = std::static_pointer_cast<NSView>(view_->shared_from_this());
  const std::string chars =
      NSEventCharactersForQtKey(event->key(), int(event->modifiers()), event->text().toStdString());
  auto ns = NSEvent::keyEvent(NSEventTypeKeyDown, NSModifierFlagsFromQt(event->modifiers()), chars, chars,
                              static_cast<unsigned short>(event->nativeScanCode()), view_->window());
  keep->keyDown(ns.get());
}

namespace {

NSDraggingInfo DraggingInfoOf(const QMimeData* data) {
  std::vector<std::string> files;
  std::string text;
  if (data) {
    for (const QUrl& url : data->urls())
      if (url.isLocalFile()) files.push_back(url.toLocalFile().toStdString());
    if (data->hasText()) text = data->text().toStdString();
  }
  return NSDraggingInfo(std::make_shared<NSPasteboard>(std::move(files), std::move(text)));
}

// The drag carries one of the view's registered types.
bool Carries(const NSView& view, const NSDraggingInfo& info) {
  for (const auto& t : info.draggingPasteboard()->types())
    for (const auto& r : view.registeredDraggedTypes())
      if (t == r) return true;
  return false;
}

}  // namespace

void ViewWidget::dragEnterEvent(QDragEnterEvent* event) {
  if (!view_) return;
  auto keep = std::static_pointer_cast<NSView>(view_->shared_from_this());
  NSDraggingInfo info = DraggingInfoOf(event->mimeData());
  // A drag is refused unless it carries a registered type and draggingEntered answers a nonzero
  // operation. Qt sends no move or drop events to this widget for a refused drag.
  if (!Carries(*keep, info) || keep->draggingEntered(&info) == 0) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
}

// A drag that got this far was checked on entry, so every move is accepted.
void ViewWidget::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void ViewWidget::dropEvent(QDropEvent* event) {
  if (!view_) return;
  auto keep = std::static_pointer_cast<NSView>(view_->shared_from_this());
  NSDraggingInfo info = DraggingInfoOf(event->mimeData());
  // The drop is ignored when prepareForDragOperation declines. Otherwise it is accepted only if
  // performDragOperation succeeds.
  if (!keep->prepareForDragOperation(&info)) {
    event->ignore();
    return;
  }
  if (keep->performDragOperation(&info)) event->acceptProposedAction();
  else event->ignore();
}

}  // namespace zk::appkit
