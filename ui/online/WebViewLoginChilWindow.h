// The auxiliary page window: every load comes fresh from the network, and a
// page that fails to load is tried again a bounded number of times, each
// after a pause, so an unreachable address is not requested forever.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/NSWindowController.h"
#include "platform/dispatch/NSTimer.h"
#include "platform/webkit/WebView.h"

class WebViewLoginChilWindow : public NSWindowController, public WebFrameLoadDelegate, public WebUIDelegate {
 public:
  static constexpr int kMaxReloads = 3;
  static constexpr double kReloadDelay = 2.0;

  static std::shared_ptr<WebViewLoginChilWindow> shareInstance();
  static void resetSharedInstance();  // tests only
  WebViewLoginChilWindow();
  ~WebViewLoginChilWindow() override;

  void windowDidLoad() override;
  std::shared_ptr<WebView> Load_sender(const std::string& url, NSObject* sender);
  void webView_didFailProvisionalLoadWithError_forFrame(WebView& view, const std::string& error) override;
  // An 800 x 600 frame centred on the main screen.
  static NSRect webViewFrame();

  std::shared_ptr<WebView> web() const { return outletAs<WebView>("web"); }
  int reloads() const { return reloads_; }

 private:
  int reloads_ = 0;
  std::shared_ptr<NSTimer> reloadTimer_;
};
