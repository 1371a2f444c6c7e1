/*
 * Keeps a process-wide table from nib names to builder functions, and builds a controller's window
 * from it on first use. window() looks up the builder, wraps the build in windowWillLoad and
 * windowDidLoad, and attaches the result through setWindow, which also points the window back at
 * its controller. Outlets are held weakly, so looking one up gives null once nothing else keeps
 * its object.
 */
#include "platform/appkit/NSWindowController.h"

#include <map>
#include <mutex>

#include "platform/foundation/Log.h"

namespace {
std::mutex& NibMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, NSNibBuilder>& Builders() {
  // The map is allocated on the heap and never deleted, so registrations made during static
  // initialisation stay usable and no destructor runs at exit.
  static auto* builders = new std::map<std::string, NSNibBuilder>();
  return *builders;
}
}  // namespace

bool NSNib::registerBuilder(const std::string& nibName, NSNibBuilder builder) {
  std::lock_guard<std::mutex> lock(NibMutex());
  // Registering a name a second time replaces the earlier builder.
  Builders()[nibName] = std::move(builder);
  return true;
}

NSNibBuilder NSNib::builderNamed(const std::string& nibName) {
  std::lock_guard<std::mutex> lock(NibMutex());
  auto it = Builders().find(nibName);
  return it == Builders().end() ? NSNibBuilder() : it->second;
}

NSWindowController::NSWindowController(std::string windowNibName) : windowNibName_(std::move(windowNibName)) {}

NSWindowController::~NSWindowController() {
  if (window_) window_->setWindowController(nullptr);
}

std::shared_ptr<NSWindow> NSWindowController::window() {
  // While loading_ is set, a nested call from windowWillLoad or the builder gets the current
  // window_, which stays null unless setWindow was called, instead of building again.
  if (window_ || loading_) return window_;
  auto builder = NSNib::builderNamed(windowNibName_);
  if (!builder) {
    zk::LogLine("Could not load the window layout " + windowNibName_ + ": no such layout");
    return nullptr;
  }
  loading_ = true;
  windowWillLoad();
  auto window = builder(*this);
  loading_ = false;
  if (!window) {
    zk::LogLine("The window layout " + windowNibName_ + " built no window");
    return nullptr;
  }
  setWindow(window);
  windowDidLoad();
  return window_;
}

void NSWindowController::setWindow(const std::shared_ptr<NSWindow>& window) {
  if (window_) window_->setWindowController(nullptr);
  window_ = window;
  // shared_from_this needs the controller to be owned by a shared_ptr by the time a window is
  // attached.
  if (window_) window_->setWindowController(std::static_pointer_cast<NSWindowController>(shared_from_this()));
}

void NSWindowController::showWindow(NSObject* sender) {
  if (auto w = window()) w->makeKeyAndOrderFront(sender);
}

void NSWindowController::close() {
  if (window_) window_->close();
}

void NSWindowController::setOutlet(const std::string& name, const std::shared_ptr<NSObject>& object) {
  outlets_[name] = object;
}

std::shared_ptr<NSObject> NSWindowController::outlet(const std::string& name) const {
  auto it = outlets_.find(name);
  return it == outlets_.end() ? nullptr : it->second.lock();
}
