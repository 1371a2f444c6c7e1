// Windows: a top-level Qt window holding a content view, under a title
// strip drawn by the layer (the window is frameless, so the strip, its close
// box and the background colour look the same on every desktop).
//
// The close box is a button: its target and action can be replaced, and a
// click then runs that action instead of closing. A close request from the
// desktop (the window manager's close) clicks the close box too.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/appkit/NSColor.h"
#include "platform/appkit/NSResponder.h"
#include "platform/appkit/NSView.h"

class NSButton;
class NSWindow;
class NSWindowController;
namespace zk::appkit {
class WindowWidget;
}

class NSWindowDelegate {
 public:
  virtual ~NSWindowDelegate() = default;
  virtual bool windowShouldClose(NSWindow*) { return true; }
  virtual void windowWillClose(NSWindow*) {}
  virtual void windowDidResize(NSWindow*) {}
  virtual void windowDidBecomeKey(NSWindow*) {}
  virtual void windowDidResignKey(NSWindow*) {}
};

inline const char* const NSWindowWillCloseNotification = "NSWindowWillCloseNotification";
inline const char* const NSWindowDidBecomeKeyNotification = "NSWindowDidBecomeKeyNotification";
inline const char* const NSWindowDidResignKeyNotification = "NSWindowDidResignKeyNotification";
inline const char* const NSWindowDidResizeNotification = "NSWindowDidResizeNotification";

class NSWindow : public NSResponder {
  struct Private {};

 public:
  // The height of the title strip of a titled window, in points.
  static constexpr CGFloat kTitleBarHeight = 28;

  static std::shared_ptr<NSWindow> windowWithContentRect_styleMask(NSRect contentRect, NSWindowStyleMask style);
  NSWindow(Private, NSRect contentRect, NSWindowStyleMask style);
  ~NSWindow() override;

  std::shared_ptr<NSView> contentView() const { return contentView_; }
  void setContentView(const std::shared_ptr<NSView>& view);

  // Screen coordinates, bottom-left origin.
  NSRect frame() const;
  void setFrame_display(NSRect frame, bool display);
  void setFrameOrigin(NSPoint origin);
  NSSize contentSize() const { return contentView_->frame().size; }
  void setContentSize(NSSize size);
  NSSize contentMinSize() const { return minSize_; }
  void setContentMinSize(NSSize size);
  NSSize contentMaxSize() const { return maxSize_; }
  void setContentMaxSize(NSSize size);
  void center();
  // The strip's height over the content (0 when the content runs under it).
  CGFloat titleBarHeight() const;

  const std::string& title() const { return title_; }
  void setTitle(const std::string& title);
  std::shared_ptr<NSColor> backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::shared_ptr<NSColor> color);
  bool titlebarAppearsTransparent() const { return titlebarTransparent_; }
  void setTitlebarAppearsTransparent(bool on);
  NSWindowStyleMask styleMask() const { return style_; }
  void setStyleMask(NSWindowStyleMask style);
  // Close, miniaturise and zoom buttons of the title strip.
  std::shared_ptr<NSButton> standardWindowButton(NSWindowButton which) const;

  void makeKeyAndOrderFront(NSObject* sender);
  void orderFront(NSObject* sender);
  void orderOut(NSObject* sender);
  // Hides the window (it is not destroyed).
  void close();
  // As the close box of a window whose box was not replaced: asks the
  // delegate, then closes.
  void performClose(NSObject* sender);
  void miniaturize(NSObject* sender);
  void zoom(NSObject* sender);
  bool isVisible() const;
  bool isKeyWindow() const;
  bool isMainWindow() const;
  virtual bool canBecomeMainWindow() const { return true; }
  void makeKeyWindow();

  // The view that has the keyboard (a field being edited), else the window.
  std::shared_ptr<NSResponder> firstResponder() const;
  // nullptr ends editing; false when the responder refuses.
  bool makeFirstResponder(const std::shared_ptr<NSResponder>& responder);

  std::shared_ptr<NSWindowController> windowController() const { return windowController_.lock(); }
  void setWindowController(const std::shared_ptr<NSWindowController>& c) { windowController_ = c; }
  std::shared_ptr<NSWindowDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<NSWindowDelegate>& d) { delegate_ = d; }
  std::shared_ptr<NSResponder> nextResponder() const override;
  bool performKeyEquivalent(NSEvent* event) override;
  // Escape that no view took as its key equivalent: a window that closes on
  // Escape (a panel) closes as through its close box; true when it did.
  virtual bool cancelOperation(NSObject* sender);
  bool closesOnEscape() const { return closesOnEscape_; }
  void setClosesOnEscape(bool on) { closesOnEscape_ = on; }

  // Sheets: one at a time; a sheet asked for while another is up opens
  // once it has gone.
  void BeginSheet(std::function<void()> open);
  void EndSheet();
  bool hasAttachedSheet() const { return sheetUp_; }

  // The layer's side.
  QWidget* widget() const;
  void MarkLayoutDirty() { layoutDirty_ = true; }
  // Runs the draw-time layout of every marked view, until nothing moves.
  void layoutIfNeeded();
  void LayoutContentView();
  void WillDeliverMouseDown(NSView* view);
  void WidgetResized();
  void WidgetActivated(bool active);
  void WidgetCloseRequested();
  void display();

 private:
  void BuildTitleBar();
  void ApplySizeLimits();

  zk::appkit::WindowWidget* widget_;
  std::shared_ptr<NSView> contentView_;
  std::shared_ptr<NSView> titleBar_;
  std::shared_ptr<NSButton> buttons_[3];
  std::weak_ptr<NSWindowController> windowController_;
  std::weak_ptr<NSWindowDelegate> delegate_;
  std::string title_;
  std::shared_ptr<NSColor> backgroundColor_;
  bool titlebarTransparent_ = false;
  NSWindowStyleMask style_;
  NSSize minSize_{0, 0};
  NSSize maxSize_{16000, 16000};
  bool layoutDirty_ = true;
  bool sheetUp_ = false;
  bool closesOnEscape_ = false;
  std::deque<std::function<void()>> sheetQueue_;
};
