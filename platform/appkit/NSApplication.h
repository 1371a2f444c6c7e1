// The application: Qt's application object, the main loop, the window list
// with the key and main windows, and actions sent along the responder chain.
//
// Qt's event loop drives the program's main run loop: the run loop's wake
// descriptor sits under a socket notifier, so a block posted to the main
// queue from any thread runs on the main thread, in order, between window
// events (also inside a modal alert's loop). Timers stay on zk::Clock, so
// tests keep the virtual clock.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/appkit/NSResponder.h"

class NSMenu;
class NSWindow;
class QWidget;

class NSApplicationDelegate {
 public:
  virtual ~NSApplicationDelegate() = default;
  virtual void applicationDidFinishLaunching() {}
  virtual void applicationWillTerminate() {}
  virtual bool applicationShouldTerminateAfterLastWindowClosed() { return false; }
};

// A modal alert, panel or sheet as it comes on screen (for the test driver).
struct NSModalSession {
  enum Kind { Alert, OpenPanel, SavePanel };
  Kind kind;
  NSObject* object;  // the NSAlert or panel
  QWidget* dialog;   // its dialog, on screen
  bool sheet;
};

class NSApplication : public NSResponder {
 public:
  static std::shared_ptr<NSApplication> sharedApplication();
  // Makes Qt's application object (once; main thread) and joins the main
  // run loop to Qt's event loop.
  static void EnsureToolkit();

  std::shared_ptr<NSApplicationDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<NSApplicationDelegate>& d) { delegate_ = d; }

  // Runs the event loop until stop(); tells the delegate first that the
  // program has started.
  void run();
  void stop(NSObject* sender);

  // The application menu. The windows have no menu bar here: its items are
  // reached through their key equivalents (Command is the Control key),
  // offered after the key window's own views have passed on the key.
  std::shared_ptr<NSMenu> mainMenu() const { return mainMenu_; }
  void setMainMenu(std::shared_ptr<NSMenu> menu) { mainMenu_ = std::move(menu); }

  std::shared_ptr<NSWindow> keyWindow() const { return keyWindow_.lock(); }
  std::shared_ptr<NSWindow> mainWindow() const { return mainWindow_.lock(); }
  // Every window made and still alive, in the order they were made.
  std::vector<std::shared_ptr<NSWindow>> windows() const;

  // Sends the action to the target, or with no target to the key window's
  // first responder and up its chain; false when nobody took it.
  bool sendAction_to_from(const SEL& action, NSObject* target, NSObject* sender);

  // Every alert, panel or sheet shown is reported here first (tests answer
  // them from a script); an empty observer clears it.
  using ModalObserver = std::function<void(const NSModalSession&)>;
  static void setModalObserver(ModalObserver observer);
  static void NotifyModalShown(const NSModalSession& session);

  // The layer's side.
  void RegisterWindow(const std::shared_ptr<NSWindow>& window);
  void WindowShown(const std::shared_ptr<NSWindow>& window);
  void WindowHidden(const std::shared_ptr<NSWindow>& window);
  void SetKeyWindow(const std::shared_ptr<NSWindow>& window);
  bool IsListedVisible(const NSWindow* window) const;
  // Runs what the main run loop has queued (called from Qt's loop).
  static void DrainMainRunLoop();

 private:
  std::weak_ptr<NSApplicationDelegate> delegate_;
  std::shared_ptr<NSMenu> mainMenu_;
  std::weak_ptr<NSWindow> keyWindow_;
  std::weak_ptr<NSWindow> mainWindow_;
  std::vector<std::weak_ptr<NSWindow>> windows_;
  // Windows on screen are kept alive, as the platform does.
  std::vector<std::shared_ptr<NSWindow>> visible_;
};

using NSApp_t = std::shared_ptr<NSApplication>;
inline std::shared_ptr<NSApplication> NSApp() { return NSApplication::sharedApplication(); }
