/*
 * Builds a frameless Qt top-level window with a drawn title strip and three round buttons. It maps
 * bottom-left screen coordinates onto Qt's top-left ones. WindowWidget routes Qt events back in:
 * update requests run layoutIfNeeded, activation sets the key window, resizes relayout and notify,
 * and a desktop close clicks the close box. Windows come only from
 * windowWithContentRect_styleMask, which attaches the views to the shared window, wires the
 * buttons and registers with the application. Sheets are serialised through a queue, and the next
 * one opens on a later main-queue turn after EndSheet.
 */
#include "platform/appkit/NSWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSGraphicsContext.h"
#include "platform/appkit/NSWindowController.h"
#include "platform/appkit/detail/ViewWidget.h"
#include "platform/appkit/detail/WindowWidget.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NSNotificationCenter.h"

using zk::appkit::WindowWidget;

namespace {

// The title strip: the window's title, centred, over the background colour
// (or a light grey when the strip is not transparent). Dragging it moves
// the window.
class TitleBarView : public NSView {
 public:
  // Keeps a raw pointer to the window that owns this strip.
  TitleBarView(NSWindow* window, NSRect frame) : NSView(frame), window_(window) {}
  // Flipped, so y grows downward and the buttons sit 7 points from the strip's top.
  bool isFlipped() const override { return true; }
  void drawRect(NSRect) override {
    auto* c = NSGraphicsContext::currentContext();
    if (!c || !c->painter()) return;
    // A transparent strip skips the fill, so the window background painted by WindowWidget shows
    // through.
    if (!window_->titlebarAppearsTransparent()) {
      NSColor(0.91, 0.91, 0.91, 1).setFill();
      NSRectFill(bounds());
    }
    auto font = NSFont::boldSystemFontOfSize(13);
    // A 70-point inset on each side keeps the title clear of the buttons, which span x 8 to 62.
    c->drawText(window_->title(), font->toQFont(), NSColor(0, 0, 0, 0.85), NSInsetRect(bounds(), 70, 0),
                Qt::AlignCenter | Qt::TextSingleLine);
  }
  void mouseDown(NSEvent*) override {
    // Hands the drag to the window system's move; there is no handle until the widget has a native
    // window.
    if (auto* handle = window_->widget()->windowHandle()) handle->startSystemMove();
  }

 private:
  NSWindow* window_;
};

// The round close, miniaturise and zoom buttons.
class WindowButton : public NSButton {
 public:
  // kind_ indexes the colour table, so it must be a value from 0 to 2.
  WindowButton(NSRect frame, NSWindowButton kind) : NSButton(frame), kind_(kind) {
    setBordered(false);
    setImagePosition(NSImageOnly);
    setFocusRingType(NSFocusRingTypeNone);
  }
  void drawRect(NSRect) override {
    auto* c = NSGraphicsContext::currentContext();
    if (!c || !c->painter()) return;
    static const NSColor colors[3] = {NSColor(1.0, 0.37, 0.34, 1), NSColor(1.0, 0.74, 0.18, 1),
                                      NSColor(0.16, 0.79, 0.25, 1)};
    NSColor fill = colors[kind_];
    // Pressed buttons darken each channel to 80%, so a channel of 1.0 becomes 0.8.
    if (isHighlighted()) fill = NSColor(fill.redComponent() * 0.8, fill.greenComponent() * 0.8, fill.blueComponent() * 0.8, 1);
    fill.setFill();
    // A half-point inset keeps the oval's edge inside the bounds.
    NSBezierPath::bezierPathWithOvalInRect(NSInsetRect(bounds(), 0.5, 0.5))->fill();
    if (kind_ == NSWindowCloseButton) {
      // A small cross, so the box reads as "close" on any desktop.
      NSColor(0.3, 0.0, 0.0, 0.7).setStroke();
      const NSRect b = bounds();
      auto cross = NSBezierPath::bezierPath();
      // For a 14-point button m is about 4.48, so the cross runs from 4.48 to 9.52 on each axis.
      const double m = b.size.width * 0.32;
      cross->moveToPoint({m, m});
      cross->lineToPoint({b.size.width - m, b.size.height - m});
      cross->moveToPoint({m, b.size.height - m});
      cross->lineToPoint({b.size.width - m, m});
      cross->setLineWidth(1.2);
      cross->stroke();
    }
  }

 private:
  NSWindowButton kind_;
};

// Primary screen height, used to flip y; with no screen it is 0.
double ScreenHeight() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry().height() : 0;
}

}  // namespace

namespace zk::appkit {

WindowWidget::WindowWidget(NSWindow* window) : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), window_(window) {
  setAttribute(Qt::WA_NoMousePropagation, true);
}

NSWindow* WindowWidget::WindowOf(const QWidget* widget) {
  if (!widget) return nullptr;
  // Looks up the top-level widget; any top level that is not a WindowWidget gives nullptr.
  auto* top = dynamic_cast<const WindowWidget*>(widget->window());
  return top ? top->window_ : nullptr;
}

bool WindowWidget::event(QEvent* event) {
  if (window_) {
    switch (event->type()) {
      case QEvent::UpdateRequest:
        // Draw-time layouts run before Qt paints what they moved.
        window_->layoutIfNeeded();
        break;
      case QEvent::WindowActivate: window_->WidgetActivated(true); break;
      case QEvent::WindowDeactivate: window_->WidgetActivated(false); break;
      default: break;
    }
  }
  return QWidget::event(event);
}

void WindowWidget::paintEvent(QPaintEvent*) {
  // Each handler checks window_, so nothing reaches the NSWindow once the widget is detached.
  if (!window_) return;
  QPainter p(this);
  auto bg = window_->backgroundColor();
  // Light grey when no background colour is set.
  p.fillRect(rect(), bg ? bg->toQColor() : QColor(236, 236, 236));
}

void WindowWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (window_) window_->WidgetResized();
}

void WindowWidget::closeEvent(QCloseEvent* event) {
  // The desktop asked to close: do what the close box does.
  event->ignore();
  if (window_) window_->WidgetCloseRequested();
}

}  // namespace zk::appkit

std::shared_ptr<NSWindow> NSWindow::windowWithContentRect_styleMask(NSRect contentRect, NSWindowStyleMask style) {
  // The Private tag forces construction through here, so a shared_ptr owns the window before
  // AttachToWindow and shared_from_this run.
  auto window = std::make_shared<NSWindow>(Private{}, contentRect, style);
  window->contentView_->AttachToWindow(window);
  window->titleBar_->AttachToWindow(window);
  for (auto& b : window->buttons_) {
    if (!b) continue;
    b->setTarget(window);
  }
  // BuildTitleBar in the constructor filled all three slots, so these indices are non-null.
  window->buttons_[NSWindowCloseButton]->setAction(ZK_SEL(NSWindow, performClose));
  window->buttons_[NSWindowMiniaturizeButton]->setAction(ZK_SEL(NSWindow, miniaturize));
  window->buttons_[NSWindowZoomButton]->setAction(ZK_SEL(NSWindow, zoom));
  NSApplication::sharedApplication()->RegisterWindow(window);
  return window;
}

NSWindow::NSWindow(Private, NSRect contentRect, NSWindowStyleMask style) : style_(style) {
  // The toolkit must exist before the first widget is made.
  NSApplication::EnsureToolkit();
  widget_ = new WindowWidget(this);
  contentView_ = std::make_shared<NSView>(NSMakeRect(0, 0, contentRect.size.width, contentRect.size.height));
  contentView_->widget()->setParent(widget_);
  contentView_->widget()->show();
  BuildTitleBar();
  const double titleH = titleBarHeight();
  // The widget includes the strip: a titled 400 by 300 content rect gives a 400 by 328 widget.
  widget_->resize(int(std::lround(contentRect.size.width)), int(std::lround(contentRect.size.height + titleH)));
  const double screenH = ScreenHeight();
  // Flips to Qt's top-left y: with screen 1080, origin y 100, height 300 and strip 28, the
  // widget's y is 652.
  widget_->move(int(std::lround(contentRect.origin.x)),
                int(std::lround(screenH - contentRect.origin.y - contentRect.size.height - titleH)));
  LayoutContentView();
}

NSWindow::~NSWindow() {
  // The widget is detached first, then the views are released, and only then is it hidden and
  // deleted later.
  widget_->DetachWindow();
  contentView_.reset();
  titleBar_.reset();
  for (auto& b : buttons_) b.reset();
  widget_->hide();
  widget_->deleteLater();
}

void NSWindow::BuildTitleBar() {
  // The width of 100 is temporary; LayoutContentView stretches the strip across the window.
  titleBar_ = std::make_shared<TitleBarView>(this, NSMakeRect(0, 0, 100, kTitleBarHeight));
  titleBar_->widget()->setParent(widget_);
  const NSWindowButton kinds[3] = {NSWindowCloseButton, NSWindowMiniaturizeButton, NSWindowZoomButton};
  for (int i = 0; i < 3; ++i) {
    // Buttons are 14-point squares at x 8, 28 and 48, and y 7 centres them in the 28-point strip.
    buttons_[i] = std::make_shared<WindowButton>(NSMakeRect(8 + 20 * i, 7, 14, 14), kinds[i]);
    titleBar_->addSubview(buttons_[i]);
  }
  // Hidden buttons are still built, so standardWindowButton always returns them.
  buttons_[NSWindowCloseButton]->setHidden(!(style_ & NSWindowStyleMaskClosable));
  buttons_[NSWindowMiniaturizeButton]->setHidden(!(style_ & NSWindowStyleMaskMiniaturizable));
  buttons_[NSWindowZoomButton]->setHidden(!(style_ & NSWindowStyleMaskResizable));
  titleBar_->widget()->setVisible(style_ & NSWindowStyleMaskTitled);
}

QWidget* NSWindow::widget() const { return widget_; }

CGFloat NSWindow::titleBarHeight() const {
  // With full-size content, the content runs under the strip, so it takes no height.
  if (!(style_ & NSWindowStyleMaskTitled) || (style_ & NSWindowStyleMaskFullSizeContentView)) return 0;
  return kTitleBarHeight;
}

void NSWindow::LayoutContentView() {
  const QSize s = widget_->size();
  const double titleH = titleBarHeight();
  const double contentH = std::max(0.0, s.height() - titleH);
  // In Qt the content widget starts below the strip, while the view's own frame keeps a 0,0
  // origin.
  contentView_->widget()->setGeometry(0, int(std::lround(titleH)), s.width(), int(std::lround(contentH)));
  contentView_->setFrame(NSMakeRect(0, 0, s.width(), contentH));
  if (titleBar_) {
    titleBar_->widget()->setGeometry(0, 0, s.width(), int(kTitleBarHeight));
    titleBar_->setFrame(NSMakeRect(0, 0, s.width(), kTitleBarHeight));
    titleBar_->widget()->setVisible(style_ & NSWindowStyleMaskTitled);
    // Raised so the strip stays over content that runs underneath it.
    titleBar_->widget()->raise();
  }
}

void NSWindow::WidgetResized() {
  LayoutContentView();
  if (auto d = delegate()) d->windowDidResize(this);
  NSNotificationCenter::defaultCenter()->postNotificationName_object(NSWindowDidResizeNotification, this);
}

void NSWindow::setContentView(const std::shared_ptr<NSView>& view) {
  if (!view || view == contentView_) return;
  contentView_->widget()->hide();
  contentView_->widget()->setParent(nullptr);
  contentView_ = view;
  view->AttachToWindow(std::static_pointer_cast<NSWindow>(shared_from_this()));
  view->widget()->setParent(widget_);
  view->widget()->show();
  LayoutContentView();
  titleBar_->widget()->raise();
}

NSRect NSWindow::frame() const {
  const QRect g = widget_->geometry();
  // Flips back: a widget at y 652 with height 328 on a 1080 screen gives an origin y of 100.
  return NSMakeRect(g.x(), ScreenHeight() - g.y() - g.height(), g.width(), g.height());
}

void NSWindow::setFrame_display(NSRect f, bool display) {
  // The frame is the whole window, strip included, unlike windowWithContentRect_styleMask's
  // content rect.
  widget_->setGeometry(int(std::lround(f.origin.x)), int(std::lround(ScreenHeight() - f.origin.y - f.size.height)),
                       int(std::lround(f.size.width)), int(std::lround(f.size.height)));
  LayoutContentView();
  if (display) this->display();
}

void NSWindow::setFrameOrigin(NSPoint origin) {
  const NSRect f = frame();
  setFrame_display(NSMakeRect(origin.x, origin.y, f.size.width, f.size.height), false);
}

void NSWindow::setContentSize(NSSize size) {
  // The widget height adds the strip to the content height.
  widget_->resize(int(std::lround(size.width)), int(std::lround(size.height + titleBarHeight())));
  LayoutContentView();
}

void NSWindow::ApplySizeLimits() {
  const double t = titleBarHeight();
  // The limits apply to the widget, so the strip is added; the maximum is capped at 16000 points.
  widget_->setMinimumSize(int(std::lround(minSize_.width)), int(std::lround(minSize_.height + t)));
  widget_->setMaximumSize(int(std::lround(std::min(maxSize_.width, 16000.0))),
                          int(std::lround(std::min(maxSize_.height + t, 16000.0))));
}

void NSWindow::setContentMinSize(NSSize size) {
  minSize_ = size;
  ApplySizeLimits();
}

void NSWindow::setContentMaxSize(NSSize size) {
  maxSize_ = size;
  ApplySizeLimits();
}

void NSWindow::center() {
  QScreen* s = QGuiApplication::primaryScreen();
  if (!s) return;
  const QRect avail = s->availableGeometry();
  // Centred horizontally and placed a third of the way down the available area.
  widget_->move(avail.x() + (avail.width() - widget_->width()) / 2,
                avail.y() + (avail.height() - widget_->height()) / 3);
}

void NSWindow::setTitle(const std::string& title) {
  title_ = title;
  widget_->setWindowTitle(QString::fromStdString(title));
  titleBar_->setNeedsDisplay(true);
}

void NSWindow::setBackgroundColor(std::shared_ptr<NSColor> color) {
  backgroundColor_ = std::move(color);
  widget_->update();
}

void NSWindow::setTitlebarAppearsTransparent(bool on) {
  titlebarTransparent_ = on;
  titleBar_->setNeedsDisplay(true);
}

void NSWindow::setStyleMask(NSWindowStyleMask style) {
  style_ = style;
  // The strip height depends on the style, so the limits and the layout are both recomputed.
  ApplySizeLimits();
  LayoutContentView();
}

std::shared_ptr<NSButton> NSWindow::standardWindowButton(NSWindowButton which) const {
  // Values past the zoom button give nullptr.
  if (which > NSWindowZoomButton) return nullptr;
  return buttons_[which];
}

void NSWindow::display() {
  // Layout runs first, so the synchronous repaint shows the settled positions.
  layoutIfNeeded();
  widget_->repaint();
}

void NSWindow::layoutIfNeeded() {
  // Each round runs the marked views' drawRect; one that moves another view
  // (or itself) marks it again. A view that never settles stops here.
  for (int round = 0; round < 8 && layoutDirty_; ++round) {
    layoutDirty_ = false;
    contentView_->RunLayoutPass();
    titleBar_->RunLayoutPass();
  }
  // Cleared even after eight rounds, so only a new mark starts layout again.
  layoutDirty_ = false;
}

void NSWindow::orderFront(NSObject*) {
  auto self = std::static_pointer_cast<NSWindow>(shared_from_this());
  // Layout runs before showing, so the first paint has the settled positions.
  layoutIfNeeded();
  NSApplication::sharedApplication()->WindowShown(self);
  widget_->show();
  widget_->raise();
}

void NSWindow::makeKeyAndOrderFront(NSObject* sender) {
  orderFront(sender);
  makeKeyWindow();
}

void NSWindow::makeKeyWindow() {
  widget_->activateWindow();
  NSApplication::sharedApplication()->SetKeyWindow(std::static_pointer_cast<NSWindow>(shared_from_this()));
}

void NSWindow::orderOut(NSObject*) {
  auto self = std::static_pointer_cast<NSWindow>(shared_from_this());
  widget_->hide();
  NSApplication::sharedApplication()->WindowHidden(self);
}

void NSWindow::close() {
  // self keeps the window alive while the delegate and the notification observers run.
  auto self = std::static_pointer_cast<NSWindow>(shared_from_this());
  // A window neither visible nor listed by the application is already closed, so the delegate and
  // observers are not told again.
  if (!widget_->isVisible() && !NSApplication::sharedApplication()->IsListedVisible(this)) return;
  // The order is delegate, then notification, then hiding.
  if (auto d = delegate()) d->windowWillClose(this);
  NSNotificationCenter::defaultCenter()->postNotificationName_object(NSWindowWillCloseNotification, this);
  orderOut(nullptr);
}

void NSWindow::performClose(NSObject*) {
  auto self = shared_from_this();
  // The delegate can veto; without a delegate the window always closes.
  if (auto d = delegate(); d && !d->windowShouldClose(this)) return;
  close();
}

void NSWindow::miniaturize(NSObject*) { widget_->showMinimized(); }

void NSWindow::zoom(NSObject*) {
  if (widget_->isMaximized()) widget_->showNormal();
  else widget_->showMaximized();
}

// A minimised window counts as not visible.
bool NSWindow::isVisible() const { return widget_->isVisible() && !widget_->isMinimized(); }

bool NSWindow::isKeyWindow() const { return NSApplication::sharedApplication()->keyWindow().get() == this; }

bool NSWindow::isMainWindow() const { return NSApplication::sharedApplication()->mainWindow().get() == this; }

void NSWindow::WidgetActivated(bool active) {
  auto self = std::static_pointer_cast<NSWindow>(shared_from_this());
  // Deactivation changes nothing; the key window moves only when another window activates.
  if (active) NSApplication::sharedApplication()->SetKeyWindow(self);
}

void NSWindow::WidgetCloseRequested() {
  auto close = buttons_[NSWindowCloseButton];
  // Clicks the button rather than calling performClose, so a replaced target or action runs. Only
  // a closable style lets it happen.
  if (close && (style_ & NSWindowStyleMaskClosable)) close->performClick(nullptr);
}

void NSWindow::WillDeliverMouseDown(NSView*) {
  // A mouse down in a window that is not key makes it key first.
  if (!isKeyWindow()) makeKeyWindow();
}

std::shared_ptr<NSResponder> NSWindow::nextResponder() const { return windowController_.lock(); }

std::shared_ptr<NSResponder> NSWindow::firstResponder() const {
  // Walks up from the focused Qt widget to the first ViewWidget that has a view, stopping at the
  // window's widget.
  for (QWidget* w = widget_->focusWidget(); w && w != widget_; w = w->parentWidget()) {
    if (auto* vw = dynamic_cast<zk::appkit::ViewWidget*>(w); vw && vw->view())
      return std::static_pointer_cast<NSResponder>(vw->view()->shared_from_this());
  }
  // With no such view, the window itself is the first responder.
  return std::const_pointer_cast<NSWindow>(std::static_pointer_cast<const NSWindow>(shared_from_this()));
}

bool NSWindow::makeFirstResponder(const std::shared_ptr<NSResponder>& responder) {
  // Null or the window itself ends editing, leaving focus on the window's widget.
  if (!responder || responder.get() == this) {
    if (QWidget* focus = widget_->focusWidget()) focus->clearFocus();
    widget_->setFocus();
    return true;
  }
  auto view = std::dynamic_pointer_cast<NSView>(responder);
  // Refuses anything that is not a view, a view that declines focus, or a view in another window.
  if (!view || !view->acceptsFirstResponder() || view->window().get() != this) return false;
  // A view without a focus proxy is still accepted, though focus does not move.
  if (QWidget* w = view->focusProxyWidget()) w->setFocus(Qt::OtherFocusReason);
  return true;
}

bool NSWindow::performKeyEquivalent(NSEvent* event) {
  return contentView_->performKeyEquivalent(event);
}

bool NSWindow::cancelOperation(NSObject*) {
  // Only a window set to close on Escape and currently visible takes Escape.
  if (!closesOnEscape_ || !isVisible()) return false;
  WidgetCloseRequested();
  return true;
}

void NSWindow::BeginSheet(std::function<void()> open) {
  if (sheetUp_) {
    sheetQueue_.push_back(std::move(open));
    return;
  }
  // The flag is set before open runs, so a BeginSheet called from inside open is queued.
  sheetUp_ = true;
  open();
}

void NSWindow::EndSheet() {
  sheetUp_ = false;
  if (sheetQueue_.empty()) return;
  auto next = std::move(sheetQueue_.front());
  sheetQueue_.pop_front();
  // The next sheet opens on a later turn of the main loop, after the
  // completion of the one that ended.
  std::weak_ptr<NSObject> weak = weak_from_this();
  // A weak capture lets a window freed before that turn drop the queued sheet.
  DispatchQueue::Main()->async([weak, next = std::move(next)]() mutable {
    if (auto self = std::static_pointer_cast<NSWindow>(weak.lock())) self->BeginSheet(std::move(next));
  });
}
