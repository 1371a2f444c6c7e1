// The simple feedback form: the problem and optional contact details, sent
// through the statistics client's suggestion report.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/NSWindowController.h"

class NSWindowControllerFeedback : public NSWindowController {
 public:
  static std::shared_ptr<NSWindowControllerFeedback> shareInstance();
  static void resetSharedInstance();  // tests only
  NSWindowControllerFeedback();

  void windowDidLoad() override;
  void Show(NSObject* sender);
  void UpdateLanguage();
  void SubmitButtonEvent(NSObject* sender);
  void CloesButtonEvent(NSObject* sender);
  static void ShowMessageInfo(const std::string& text);
};
