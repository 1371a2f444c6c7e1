// The plain page window: loads an address, then shows itself.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/NSWindowController.h"
#include "platform/webkit/WebView.h"

class WebWindowController : public NSWindowController {
 public:
  static std::shared_ptr<WebWindowController> shareInstance();
  static void resetSharedInstance();  // tests only
  WebWindowController();

  void LoadURL_Showid(const std::string& url, NSObject* sender);
  std::shared_ptr<WebView> WebView_() const { return outletAs<WebView>("WebView"); }
};
