// The password change of a logged-in user: old password, new password
// twice; the passwords travel only as MD5 hashes.
#pragma once

#include <memory>

#include "platform/appkit/NSWindowController.h"

class ModifyPasswordWindow : public NSWindowController {
 public:
  static std::shared_ptr<ModifyPasswordWindow> shareInstance();
  static bool isShared();
  static void resetSharedInstance();  // tests only
  ModifyPasswordWindow();

  void windowDidLoad() override;
  void Show(NSObject* sender);
  void UpdateLanguage();
  void OKButtonEvent(NSObject* sender);
  void CancelButtonEvent(NSObject* sender);
};
