// Window controllers: the window is built on first use by the builder
// registered under the controller's nib name, then windowDidLoad runs once.
// close() hides the window; the controller and its window live on, and
// showWindow brings the same window back.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/appkit/NSResponder.h"
#include "platform/appkit/NSWindow.h"

class NSWindowController;

// A window layout: builds the window of the controller and fills the
// controller's outlets. Registered under the nib's name.
using NSNibBuilder = std::function<std::shared_ptr<NSWindow>(NSWindowController& owner)>;

class NSNib {
 public:
  // Registers (or replaces) the builder of a nib name; returns true so that
  // a namespace-scope registration can run at start-up.
  static bool registerBuilder(const std::string& nibName, NSNibBuilder builder);
  static NSNibBuilder builderNamed(const std::string& nibName);
};

class NSWindowController : public NSResponder {
 public:
  explicit NSWindowController(std::string windowNibName);
  ~NSWindowController() override;

  const std::string& windowNibName() const { return windowNibName_; }
  // Loads the window when needed (then windowDidLoad); nullptr when no
  // builder is registered under the nib name or it built nothing.
  std::shared_ptr<NSWindow> window();
  void setWindow(const std::shared_ptr<NSWindow>& window);
  bool isWindowLoaded() const { return static_cast<bool>(window_); }
  virtual void windowDidLoad() {}
  virtual void windowWillLoad() {}

  // Outlets by the name of the property that holds them: the layout (and
  // windowDidLoad, for views made in code) records each one here, so tools
  // and tests can find a view by its property name.
  void setOutlet(const std::string& name, const std::shared_ptr<NSObject>& object);
  std::shared_ptr<NSObject> outlet(const std::string& name) const;
  template <class T>
  std::shared_ptr<T> outletAs(const std::string& name) const {
    return std::dynamic_pointer_cast<T>(outlet(name));
  }

  // Loads the window, brings it to the front and makes it key.
  virtual void showWindow(NSObject* sender);
  // Hides the window.
  virtual void close();

 private:
  std::string windowNibName_;
  std::shared_ptr<NSWindow> window_;
  std::map<std::string, std::weak_ptr<NSObject>> outlets_;
  bool loading_ = false;
};
