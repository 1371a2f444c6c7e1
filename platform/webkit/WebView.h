// A web view in a window: one page shown by Qt WebEngine, with the frame-load
// and UI delegate calls the windows listen to, the "window.external" script
// bridge, and the profile-wide wipe of cookies and cache.
//
// The bridge: every page loaded into the main frame gets, before its own
// scripts run, a "window.external" object whose "jsToNative(text)" hands the
// text to the view's bridge handler together with the address of the
// top-level page. Calls made before the channel is up are queued and sent
// in order. Only the main frame is heard: sub-frames get no bridge, and a
// call that reaches the channel from anywhere else (a frame of another
// origin talking to it directly) lacks the view's key and is dropped. The
// handler decides which pages to trust.
//
// In a run closed off from the network (test transport, hermetic host map)
// pages obey the URL session's table, as it is when the first view is made:
// its hosts go to their loopback ports, every other name fails unlooked-up.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/appkit/NSView.h"

class WebView;
class QWebEngineView;

namespace zk::webkit {
class WebPage;
class ScriptBridge;
}  // namespace zk::webkit

// Load progress of the main frame.
class WebFrameLoadDelegate {
 public:
  virtual ~WebFrameLoadDelegate() = default;
  // The page's script environment has been (re)made, before its scripts run.
  virtual void webView_didClearWindowObject(WebView& /*view*/) {}
  virtual void webView_didFinishLoadForFrame(WebView& /*view*/) {}
  // The page could not be loaded (no connection, refused, bad address).
  virtual void webView_didFailProvisionalLoadWithError_forFrame(WebView& /*view*/, const std::string& /*error*/) {}
};

// Windows that pages open.
class WebUIDelegate {
 public:
  virtual ~WebUIDelegate() = default;
  // The page opens a new window; the view returned shows it (nullptr: none).
  virtual std::shared_ptr<WebView> webView_createWebViewWithRequest(WebView& /*view*/, const std::string& /*url*/) {
    return nullptr;
  }
  // The new window's page asks to be shown.
  virtual void webViewShow(WebView& /*view*/) {}
};

class WebView : public NSView {
 public:
  explicit WebView(NSRect frame = {});
  ~WebView() override;

  // Call before the window system starts (the first window): web views need
  // shared GL contexts, and the engine refuses to run as root without its
  // sandbox switched off, which is done only for root.
  static void Prepare();

  void setFrameLoadDelegate(const std::shared_ptr<WebFrameLoadDelegate>& d) { frameLoadDelegate_ = d; }
  void setUIDelegate(const std::shared_ptr<WebUIDelegate>& d) { uiDelegate_ = d; }
  std::shared_ptr<WebFrameLoadDelegate> frameLoadDelegate() const { return frameLoadDelegate_.lock(); }
  std::shared_ptr<WebUIDelegate> UIDelegate() const { return uiDelegate_.lock(); }

  // Loads the address into the main frame; `bypassCache` fetches everything
  // from the network.
  void loadRequest(const std::string& url, bool bypassCache = false);
  // Loads the page again from its origin, past every cache.
  void reloadFromOrigin();
  // The address of the page in the main frame (the requested one while it
  // loads), empty before the first load.
  std::string mainFrameURL() const;
  bool isLoading() const { return loading_; }
  // Loads finished (either way) since the view was made.
  int finishedLoads() const { return finishedLoads_; }

  // Receives what page scripts pass to window.external.jsToNative, with the
  // top-level page's address.
  using BridgeHandler = std::function<void(const std::string& text, const std::string& pageURL)>;
  void setBridgeHandler(BridgeHandler h) { bridge_ = std::move(h); }

  // Runs a script in the page's main world; the result as text to `done`.
  void evaluateJavaScript(const std::string& script, std::function<void(const std::string&)> done = {});

  // Deletes every cookie of the web views and of the application's URL
  // session, and empties both HTTP caches.
  static void RemoveCookiesAndCache();

  // The engine's view (tests and the layer only).
  QWebEngineView* engineView() const { return view_; }

  void sizeDidChange() override;

  // Called by the page and the bridge.
  void PageLoadStarted();
  void PageLoadFinished(bool ok);
  void BridgeCalled(const std::string& text, const std::string& key, const std::string& documentURL);
  QWebEngineView* CreatePopup();

 private:
  QWebEngineView* view_ = nullptr;
  zk::webkit::WebPage* page_ = nullptr;
  zk::webkit::ScriptBridge* bridgeObject_ = nullptr;
  std::weak_ptr<WebFrameLoadDelegate> frameLoadDelegate_;
  std::weak_ptr<WebUIDelegate> uiDelegate_;
  BridgeHandler bridge_;
  std::string bridgeKey_;
  std::string requested_;
  bool loading_ = false;
  int finishedLoads_ = 0;
  std::shared_ptr<WebView> pendingShow_;
};
