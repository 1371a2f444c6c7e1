// Short feedback over a window: a toast (a text in a light rounded box,
// removed after a few seconds), a busy message (the same box with a
// spinner, until the caller hides it), and alerts with one localised OK.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/appkit/NSProgressIndicator.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/NSTimer.h"
#include "toolkit/ui/NSViewColor.h"

// The full-window overlay: dims what is below and takes every click.
class NSProgressHUDView : public NSView {
 public:
  using NSView::NSView;
  std::shared_ptr<NSColor> backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::shared_ptr<NSColor> c) { backgroundColor_ = std::move(c); }
  void drawRect(NSRect dirtyRect) override;
  void mouseDown(NSEvent*) override {}  // swallowed: never reaches the window below

 private:
  std::shared_ptr<NSColor> backgroundColor_;
};

class NSProgressHUD : public NSObject {
 public:
  // Toast for 2 seconds over the window (nil: the key window).
  static void ShowInfo_Window(const std::string& text, const std::shared_ptr<NSWindow>& window);
  // Busy message; the caller keeps the HUD and sends it Hidden.
  static std::shared_ptr<NSProgressHUD> ShowMessage_Window(const std::string& text,
                                                           const std::shared_ptr<NSWindow>& window);
  // Application-modal alerts with one localised "确定" button (answers 1000).
  static void ShowAlert(const std::string& text);
  static void ShowAlertTitle_Message(const std::string& title, const std::string& text);
  // The same as sheets on the window; the handler (may be empty) gets the answer.
  static void ShowAlert_window_handler(const std::string& text, const std::shared_ptr<NSWindow>& window,
                                       std::function<void(NSModalResponse)> handler);
  static void ShowAlertTitle_window_handler(const std::string& title, const std::shared_ptr<NSWindow>& window,
                                            std::function<void(NSModalResponse)> handler);

  void initWindow(const std::shared_ptr<NSWindow>& window);
  void sTitle(const std::string& text);
  void Show(float seconds);
  void ShowMessage();
  void Hidden();

  std::shared_ptr<NSProgressHUDView> MainView() const { return MainView_; }
  std::shared_ptr<NSViewColor> backgroundColor() const { return backgroundColor_; }
  std::shared_ptr<NSTextField> Title() const { return Title_; }
  std::shared_ptr<NSWindow> Window() const { return Window_; }
  std::shared_ptr<NSTimer> CloseTimer() const { return CloseTimer_; }
  std::shared_ptr<NSProgressIndicator> LoadAnimation() const { return LoadAnimation_; }

 private:
  // w, h of the label's text (wrapped at 400 points).
  void Measure(double& w, double& h) const;
  void Present();

  std::shared_ptr<NSProgressHUDView> MainView_;
  std::shared_ptr<NSViewColor> backgroundColor_;
  std::shared_ptr<NSTextField> Title_;
  std::shared_ptr<NSWindow> Window_;
  std::shared_ptr<NSTimer> CloseTimer_;
  std::shared_ptr<NSProgressIndicator> LoadAnimation_;
};
