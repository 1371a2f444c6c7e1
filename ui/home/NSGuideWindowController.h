// The first-launch guide: asks whether the user recovers from a computer or
// a phone. The computer choice runs handlerComplete (the application opens
// the home window) and closes the guide; the phone choice opens the
// phone-recovery page and leaves the guide open.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindowController.h"

class NSGuideWindowController : public NSWindowController {
 public:
  NSGuideWindowController();

  void windowDidLoad() override;
  void UpdateLanguage() {}
  void RecoveryPCBtEvent(NSObject* sender);
  void RecoveryiPhoneBtEvent(NSObject* sender);

  // The page the phone choice opens.
  static std::string PhoneRecoveryURL();

  std::function<void()> handlerComplete() const;
  void sethandlerComplete(std::function<void()> block);

  std::shared_ptr<NSTextField> TextTitle() const { return outletAs<NSTextField>("TextTitle"); }
  std::shared_ptr<NSTextField> TextPCTitle() const { return outletAs<NSTextField>("TextPCTitle"); }
  std::shared_ptr<NSTextField> TextPCTitle2() const { return outletAs<NSTextField>("TextPCTitle2"); }
  std::shared_ptr<NSTextField> TextiPhoneTitle() const { return outletAs<NSTextField>("TextiPhoneTitle"); }
  std::shared_ptr<NSTextField> TextiPhoneTitle2() const { return outletAs<NSTextField>("TextiPhoneTitle2"); }

 private:
  mutable std::mutex lock_;
  std::function<void()> handlerComplete_;
  // The layout keeps its views alive through the window; the outlets above
  // are weak, as the window's own views are.
};
