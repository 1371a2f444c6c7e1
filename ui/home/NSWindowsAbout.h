// The About window: the application's icon and name, its version, and a
// button with the product site's address that opens it. One controller for
// the whole run.
#pragma once

#include <memory>

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSImageView.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindowController.h"
#include "toolkit/ui/NSViewColor.h"

class NSWindowsAbout : public NSWindowController {
 public:
  static std::shared_ptr<NSWindowsAbout> shareInstance();
  // Tests only: the next shareInstance() makes a new controller.
  static void resetSharedInstance();

  NSWindowsAbout();
  void Show(void* sender);
  void windowDidLoad() override;
  void ShowContent();
  void UpdateLanguage() { ShowContent(); }
  void OfficialButtonEvent(NSObject* sender);
  static float widthForString_fontSize(const std::optional<std::string>& text, float fontSize);

  // Where the name and icon go on a card of width c, for a name measuring
  // nameWidth (before the 5 points of room) and an icon of width l.
  struct Placement {
    NSRect name;
    NSPoint icon;
  };
  static Placement PlaceNameAndIcon(float cardWidth, float nameWidth, float iconWidth);

  std::shared_ptr<NSViewColor> ContentView() const { return outletAs<NSViewColor>("ContentView"); }
  std::shared_ptr<NSImageView> Logo() const { return outletAs<NSImageView>("Logo"); }
  std::shared_ptr<NSTextField> AppName() const { return outletAs<NSTextField>("AppName"); }
  std::shared_ptr<NSTextField> ShowVersion() const { return outletAs<NSTextField>("ShowVersion"); }
  std::shared_ptr<NSButton> OfficialButton() const { return outletAs<NSButton>("OfficialButton"); }
};
