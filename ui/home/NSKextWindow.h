// The help window shown when the system refuses to load the disk-reading
// extension: four localised steps with a screenshot for the interface
// language, a button that opens the desktop's settings (shown only where a
// settings program is registered) and a button that opens a web page about
// another way to read the disk.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSImageView.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindowController.h"
#include "toolkit/ui/NSViewColor.h"

class NSKextWindow : public NSWindowController {
 public:
  static std::shared_ptr<NSKextWindow> shareInstance();
  static void resetSharedInstance();  // tests only
  NSKextWindow();

  void windowDidLoad() override;
  void UpdateLanguage();
  void OpenSetBtEvent(NSObject* sender);
  void OtheBtOtheBt(NSObject* sender);

  // The screenshot for a stored language index.
  static std::string ScreenshotName(int64_t language);
  // The page OtheBt opens.
  static std::string OtherWayURL();
  const std::string& screenshotName() const { return screenshotName_; }

  std::shared_ptr<NSViewColor> ContentView() const { return outletAs<NSViewColor>("ContentView"); }
  std::shared_ptr<NSTextField> TextTitle() const { return outletAs<NSTextField>("TextTitle"); }
  std::shared_ptr<NSImageView> InstructionsImage() const { return outletAs<NSImageView>("InstructionsImage"); }
  std::shared_ptr<NSTextField> TextInstructions(int i) const {
    return outletAs<NSTextField>("TextInstructions" + std::to_string(i));
  }
  std::shared_ptr<NSButton> OpenSetBt() const { return outletAs<NSButton>("OpenSetBt"); }
  std::shared_ptr<NSButton> OtheBt() const { return outletAs<NSButton>("OtheBt"); }

 private:
  std::string screenshotName_;
};
