// The profile window of a logged-in user: mobile number and e-mail address,
// confirmed by the current password (sent as its MD5 hash).
#pragma once

#include <memory>

#include "platform/appkit/NSWindowController.h"

class ModifyInfoWindow : public NSWindowController {
 public:
  static std::shared_ptr<ModifyInfoWindow> shareInstance();
  static void resetSharedInstance();  // tests only
  ModifyInfoWindow();

  void windowDidLoad() override;
  void Show(NSObject* sender);
  void OKButtonEvent(NSObject* sender);
  void CancelButtonEvent(NSObject* sender);
};
