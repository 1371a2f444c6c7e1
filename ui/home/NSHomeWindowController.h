// The home window: navigation strip with the application's logo and name,
// the white content area that holds the scan wizard's pages, and the tool
// bar along the bottom. Made once by the application and kept for the run;
// its close button and the application's quit item run QuitApp.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSImageView.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindowController.h"
#include "toolkit/ui/NSViewColor.h"

class NSHomeWindowController : public NSWindowController {
 public:
  NSHomeWindowController();

  void windowDidLoad() override;
  void UpdateLanguage();
  // The quit path: asks on every page, then unloads the kernel extension
  // and ends the process.
  void QuitApp();
  void CloseBtEvent(NSObject* sender);

  int32_t View_W() const { return View_W_; }
  int32_t View_H() const { return View_H_; }
  int64_t eScanViewType() const { return eScanViewType_; }
  int64_t ScanMode() const { return ScanMode_; }

  std::shared_ptr<NSWindow> MainWindow() { return window(); }
  std::shared_ptr<NSViewColor> NavView() const { return outletAs<NSViewColor>("NavView"); }
  std::shared_ptr<NSViewColor> AppInfoView() const { return outletAs<NSViewColor>("AppInfoView"); }
  std::shared_ptr<NSImageView> AppLogo() const { return outletAs<NSImageView>("AppLogo"); }
  std::shared_ptr<NSTextField> AppName() const { return outletAs<NSTextField>("AppName"); }
  std::shared_ptr<NSViewColor> ContentView() const { return outletAs<NSViewColor>("ContentView"); }
  std::shared_ptr<NSViewColor> ToolView() const { return outletAs<NSViewColor>("ToolView"); }
  std::shared_ptr<NSButton> NextBt() const { return outletAs<NSButton>("NextBt"); }

 private:
  // Ends the run: the kernel extension is unloaded, then the process exits.
  static void LeaveApplication();

  int32_t View_W_ = 0;
  int32_t View_H_ = 0;
  int64_t eScanViewType_ = 0;
  int64_t ScanMode_ = 0;
  // Views made in code are kept here; the outlets are weak.
  std::vector<std::shared_ptr<NSView>> views_;
};
