/*
 * Keeps one shared controller for an 800 x 600 page window whose web view is built in code and
 * registered once as the window's nib builder. Each load first drops cached responses so the page
 * comes from the network, then shows the window and resets the retry count. A failed provisional
 * load arms a one-shot timer that reloads from origin after kReloadDelay seconds, at most
 * kMaxReloads times per load. The controller becomes the view's frame-load and UI delegate once
 * the window has loaded.
 */
#include "ui/online/WebViewLoginChilWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <mutex>

#include "platform/net/NSURLCache.h"

namespace {

// The holder is allocated once and never deleted, so it is not destroyed at program exit; only
// resetSharedInstance empties it.
std::shared_ptr<WebViewLoginChilWindow>& Shared() {
  static auto* shared = new std::shared_ptr<WebViewLoginChilWindow>();
  return *shared;
}

// Only the width and height of webViewFrame are used; center() then places the window.
std::shared_ptr<NSWindow> BuildNib(NSWindowController& owner) {
  const NSRect frame = WebViewLoginChilWindow::webViewFrame();
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, frame.size.width, frame.size.height),
                                                         NSWindowStyleMaskTitled | NSWindowStyleMaskClosable);
  window->center();
  auto web = std::make_shared<WebView>(window->contentView()->bounds());
  window->contentView()->addSubview(web);
  owner.setOutlet("web", web);
  return window;
}

}  // namespace

std::shared_ptr<WebViewLoginChilWindow> WebViewLoginChilWindow::shareInstance() {
  auto& shared = Shared();
  if (!shared) shared = std::make_shared<WebViewLoginChilWindow>();
  return shared;
}

void WebViewLoginChilWindow::resetSharedInstance() {
  auto& shared = Shared();
  // A loaded window is hidden before the reference goes, so it does not stay on screen.
  if (shared && shared->isWindowLoaded()) shared->window()->orderOut(nullptr);
  shared.reset();
}

WebViewLoginChilWindow::WebViewLoginChilWindow() : NSWindowController("WebViewLoginChilWindow") {
  static std::once_flag registered;
  // call_once keeps the builder registered a single time even when several controllers are
  // created.
  std::call_once(registered, [] { NSNib::registerBuilder("WebViewLoginChilWindow", &BuildNib); });
}

WebViewLoginChilWindow::~WebViewLoginChilWindow() {
  // Stops a waiting retry so its timer does not fire after the controller is gone.
  if (reloadTimer_) reloadTimer_->invalidate();
}

void WebViewLoginChilWindow::windowDidLoad() {
  // shared_from_this needs the controller to be owned by a shared_ptr, as shareInstance makes it.
  auto self = std::static_pointer_cast<WebViewLoginChilWindow>(shared_from_this());
  web()->setFrameLoadDelegate(self);
  web()->setUIDelegate(self);
}

std::shared_ptr<WebView> WebViewLoginChilWindow::Load_sender(const std::string& url, NSObject* sender) {
  auto cache = NSURLCache::sharedURLCache();
  cache->removeCachedResponseForRequest(NSURLRequest(NSURL::URLWithString(url)));
  cache->removeAllCachedResponses();
  showWindow(sender);
  // A new page gets its own retries; a retry still waiting is dropped.
  reloads_ = 0;
  if (reloadTimer_) reloadTimer_->invalidate();
  reloadTimer_.reset();
  auto view = web();
  view->loadRequest(url, true);
  return view;
}

void WebViewLoginChilWindow::webView_didFailProvisionalLoadWithError_forFrame(WebView& view, const std::string&) {
  // Example: with kMaxReloads 3, the fourth and later failures are ignored until the next
  // Load_sender resets the count.
  if (reloads_ >= kMaxReloads) return;
  ++reloads_;
  // The timer holds the view weakly: a view that is gone by then is simply not reloaded.
  std::weak_ptr<WebView> page = std::static_pointer_cast<WebView>(view.shared_from_this());
  reloadTimer_ = NSTimer::scheduledTimerWithTimeInterval_repeats_block(kReloadDelay, false, [page](NSTimer&) {
    if (auto v = page.lock()) v->reloadFromOrigin();
  });
}

NSRect WebViewLoginChilWindow::webViewFrame() {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QSize size = screen ? screen->size() : QSize(0, 0);
  // Example: a 1920 x 1080 screen gives the origin (560, 240); with no screen the origin is (-400,
  // -300).
  return NSMakeRect(static_cast<float>(size.width() / 2.0 - 400), static_cast<float>(size.height() / 2.0 - 300), 800,
                    600);
}
