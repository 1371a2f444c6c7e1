/*
 * Keeps one shared controller for a resizable 900 x 640 page window whose web view is built in
 * code and registered under the controller's name. LoadURL_Showid starts the load, then shows the
 * window; unlike the auxiliary window it leaves the cache alone and makes no retries.
 */
#include "ui/online/WebWindowController.h"

#include <mutex>

namespace {

std::shared_ptr<WebWindowController>& Shared() {
  // Allocated once and never deleted, so the holder survives program exit; only
  // resetSharedInstance empties it.
  static auto* shared = new std::shared_ptr<WebWindowController>();
  return *shared;
}

std::shared_ptr<NSWindow> BuildNib(NSWindowController& owner) {
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 900, 640),
                                                         NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                                                             NSWindowStyleMaskResizable);
  window->center();
  auto web = std::make_shared<WebView>(window->contentView()->bounds());
  window->contentView()->addSubview(web);
  owner.setOutlet("WebView", web);
  return window;
}

}  // namespace

std::shared_ptr<WebWindowController> WebWindowController::shareInstance() {
  auto& shared = Shared();
  if (!shared) shared = std::make_shared<WebWindowController>();
  return shared;
}

void WebWindowController::resetSharedInstance() {
  auto& shared = Shared();
  // A loaded window is hidden before the reference is dropped.
  if (shared && shared->isWindowLoaded()) shared->window()->orderOut(nullptr);
  shared.reset();
}

WebWindowController::WebWindowController() : NSWindowController("WebWindowController") {
  static std::once_flag registered;
  // call_once registers the builder a single time however many controllers are made.
  std::call_once(registered, [] { NSNib::registerBuilder("WebWindowController", &BuildNib); });
}

void WebWindowController::LoadURL_Showid(const std::string& url, NSObject* sender) {
  (void)window();  // the page view comes with the window
  // Without the window() call above, the "WebView" outlet is not set yet and this view would be
  // empty on the first load.
  WebView_()->loadRequest(url);
  showWindow(sender);
}
