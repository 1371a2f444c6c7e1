// The window that shows a WeChat or QQ login page and hands the page's
// answer (window.external.jsToNative) to the login window that opened it.
//
// Only a top-level page of the domestic web site or account server may
// answer: a call from any other page is ignored, so a page from elsewhere
// (or one the login page framed or navigated to) cannot log anybody in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/appkit/NSWindowController.h"
#include "platform/webkit/WebView.h"

class WebViewLoginWindowDelegate {
 public:
  virtual ~WebViewLoginWindowDelegate() = default;
  virtual void urlLoginInfo_Platform(const std::string& info, uint64_t platform) = 0;
};

class WebViewLoginWindow : public NSWindowController, public WebFrameLoadDelegate, public WebUIDelegate {
 public:
  static std::shared_ptr<WebViewLoginWindow> shareInstance();
  static void resetSharedInstance();  // tests only

  WebViewLoginWindow();

  void windowDidLoad() override;
  // Shows the window, makes the sender the delegate, wipes cookies and
  // cache, loads the page and keeps the kind.
  void LoadURL_Platform_sender(const std::string& url, uint64_t platform,
                               const std::shared_ptr<WebViewLoginWindowDelegate>& sender);
  void RemoveCache(const std::string& url);
  // The page's answer: closes the window and tells the delegate.
  void jsToNative(const std::string& text);
  // Whether a page at this address may answer.
  static bool IsTrustedPage(const std::string& pageURL);

  void webView_didFinishLoadForFrame(WebView& view) override;
  std::shared_ptr<WebView> webView_createWebViewWithRequest(WebView& view, const std::string& url) override;
  void webViewShow(WebView& view) override;

  std::shared_ptr<WebView> web() const { return web_; }
  std::shared_ptr<WebView> web2() const { return web2_; }
  void setWeb(std::shared_ptr<WebView> v) { web_ = std::move(v); }
  void setWeb2(std::shared_ptr<WebView> v) { web2_ = std::move(v); }
  uint64_t nLoginPlatform() const { return nLoginPlatform_; }
  std::shared_ptr<WebViewLoginWindowDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<WebViewLoginWindowDelegate>& d) { delegate_ = d; }

 private:
  std::shared_ptr<WebView> web_;
  std::shared_ptr<WebView> web2_;
  uint64_t nLoginPlatform_ = 0;
  std::weak_ptr<WebViewLoginWindowDelegate> delegate_;
};
