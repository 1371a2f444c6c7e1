/*
 * Runs the shared web login window. A lazily made single instance builds a window with two web
 * views, loads the login page into the first and sends pop-up pages to the hidden second. A bridge
 * message reaches the delegate only when the posting page passes IsTrustedPage.
 * LoadURL_Platform_sender must run before any answer, since it sets the delegate and the platform
 * kind that jsToNative forwards.
 */
#include "ui/account/WebViewLoginWindow.h"

#include <QUrl>
#include <mutex>

#include "account/AccountHosts.h"
#include <QGuiApplication>
#include <QScreen>

namespace {

std::shared_ptr<WebViewLoginWindow>& Shared() {
  // Heap-allocated and never freed, so the holder outlives static destruction; resetSharedInstance
  // only empties it.
  static auto* shared = new std::shared_ptr<WebViewLoginWindow>();
  return *shared;
}

// The cast throws std::bad_cast if the owner is not a WebViewLoginWindow; the second view starts
// hidden until a page opens a new window.
std::shared_ptr<NSWindow> BuildNib(NSWindowController& owner) {
  auto& controller = dynamic_cast<WebViewLoginWindow&>(owner);
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 520, 560),
                                                         NSWindowStyleMaskTitled | NSWindowStyleMaskClosable);
  window->center();
  auto content = window->contentView();
  auto web = std::make_shared<WebView>(content->bounds());
  auto web2 = std::make_shared<WebView>(content->bounds());
  web2->setHidden(true);
  content->addSubview(web);
  content->addSubview(web2);
  controller.setWeb(web);
  controller.setWeb2(web2);
  owner.setOutlet("web", web);
  owner.setOutlet("web2", web2);
  return window;
}

}  // namespace

std::shared_ptr<WebViewLoginWindow> WebViewLoginWindow::shareInstance() {
  auto& shared = Shared();
  if (!shared) shared = std::make_shared<WebViewLoginWindow>();
  return shared;
}

void WebViewLoginWindow::resetSharedInstance() {
  auto& shared = Shared();
  if (shared && shared->isWindowLoaded()) shared->window()->orderOut(nullptr);
  shared.reset();
}

WebViewLoginWindow::WebViewLoginWindow() : NSWindowController("WebViewLoginWindow") {
  static std::once_flag registered;
  // Registers once per process, so a controller made after resetSharedInstance reuses the same
  // builder.
  std::call_once(registered, [] { NSNib::registerBuilder("WebViewLoginWindow", &BuildNib); });
}

void WebViewLoginWindow::windowDidLoad() {
  auto self = std::static_pointer_cast<WebViewLoginWindow>(shared_from_this());
  web_->setFrameLoadDelegate(self);
  web_->setUIDelegate(self);
  // The bridge keeps only a weak pointer, so handlers held by views this controller owns do not
  // keep it alive; a message arriving after it is gone is dropped.
  std::weak_ptr<WebViewLoginWindow> weak = self;
  auto bridge = [weak](const std::string& text, const std::string& pageURL) {
    auto me = weak.lock();
    if (me && IsTrustedPage(pageURL)) me->jsToNative(text);
  };
  web_->setBridgeHandler(bridge);
  web2_->setBridgeHandler(bridge);
}

// The login pages are plain HTTP on the default port of the domestic site
// and account server; nothing else may answer in their place.
bool WebViewLoginWindow::IsTrustedPage(const std::string& pageURL) {
  const QUrl url(QString::fromStdString(pageURL));
  if (!url.isValid() || url.scheme() != "http" || url.port(80) != 80) return false;
  const std::string host = url.host().toLower().toStdString();
  return host == account_hosts::kDomestic || host == account_hosts::kDomesticSite;
}

void WebViewLoginWindow::LoadURL_Platform_sender(const std::string& url, uint64_t platform,
                                                 const std::shared_ptr<WebViewLoginWindowDelegate>& sender) {
  showWindow(nullptr);
  // Held weakly: if the sender is destroyed before the page answers, jsToNative only closes the
  // window.
  delegate_ = sender;
  RemoveCache(url);
  web_->loadRequest(url);
  web2_->setHidden(true);
  nLoginPlatform_ = platform;
}

void WebViewLoginWindow::RemoveCache(const std::string&) { WebView::RemoveCookiesAndCache(); }

void WebViewLoginWindow::jsToNative(const std::string& text) {
  close();
  if (auto d = delegate()) d->urlLoginInfo_Platform(text, nLoginPlatform_);
}

void WebViewLoginWindow::webView_didFinishLoadForFrame(WebView&) {}

std::shared_ptr<WebView> WebViewLoginWindow::webView_createWebViewWithRequest(WebView&, const std::string&) {
  // Every new-window request gets the same second view, shown over the first, with cookies wiped
  // again.
  WebView::RemoveCookiesAndCache();
  web2_->setHidden(false);
  web2_->setUIDelegate(std::static_pointer_cast<WebViewLoginWindow>(shared_from_this()));
  return web2_;
}

void WebViewLoginWindow::webViewShow(WebView&) {
  auto w = window();
  QScreen* s = QGuiApplication::primaryScreen();
  // With no primary screen both sizes are 0, so the window lands at (-400, -300).
  const double sw = s ? s->geometry().width() : 0, sh = s ? s->geometry().height() : 0;
  w->setFrame_display(NSMakeRect(static_cast<float>(sw / 2 - 400), static_cast<float>(sh / 2 - 300), 800, 600), true);
  const NSRect content = w->contentView()->bounds();
  web_->setFrame(content);
  web2_->setFrame(content);
}
