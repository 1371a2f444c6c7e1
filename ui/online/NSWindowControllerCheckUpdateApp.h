// The update window: opened from the main menu, it asks the edition's update
// server for the newest version (once per process, see UpdateCheck) and
// either offers the download link or says the application is current.
#pragma once

#include <memory>

#include "platform/appkit/NSWindowController.h"
#include "toolkit/ui/NSProgressHUD.h"

class NSWindowControllerCheckUpdateApp : public NSWindowController {
 public:
  static std::shared_ptr<NSWindowControllerCheckUpdateApp> shareInstance();
  static void resetSharedInstance();  // tests only
  NSWindowControllerCheckUpdateApp();

  void windowDidLoad() override;
  void Show(NSObject* sender);
  void CheckUpdate();
  void UpdateButtonEvent(NSObject* sender);
  void CloseButtonEvent(NSObject* sender);
  void UpdateLanguage();

 private:
  // Shows the check's result line and button.
  void ShowResult();
  std::shared_ptr<NSProgressHUD> busy_;
};
