/*
 * Builds the shared preview window layout and the helpers used while a preview loads.
 * BuildPreviewLayout makes a titled, closable, fixed-size window with the panel and, optionally, a
 * status line and a spinner, and records each as an outlet. RaiseLoadingViews adds the last two to
 * the panel afterwards.
 */
#include "ui/preview/PreviewWindowLayout.h"

#include "platform/appkit/NSFont.h"
#include "platform/foundation/Bundle.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/ui/NSTextField+NSTextFieldExpansion.h"

namespace zk::preview {

PreviewLayout BuildPreviewLayout(NSWindowController& owner, NSSize content, const char* panelName,
                                 const char* statusName, const char* spinnerName) {
  PreviewLayout l;
  l.window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(200, 200, content.width, content.height),
                                                       NSWindowStyleMaskTitled | NSWindowStyleMaskClosable);
  // Equal minimum and maximum content sizes keep the window from being resized.
  l.window->setContentMinSize(content);
  l.window->setContentMaxSize(content);
  l.window->center();
  // For 640×330 content the panel is 620×265 at (10, 55), which leaves a 55-point strip below it.
  const NSRect panelFrame = NSMakeRect(10, 55, content.width - 20, content.height - 65);
  l.panel = std::make_shared<NSViewColor>(panelFrame);
  l.window->contentView()->addSubview(l.panel);
  owner.setOutlet(panelName, l.panel);
  if (statusName) {
    // The status line is added to no view here; in a 265-high panel it sits at y = (265 − 40) / 2
    // − 30 = 82.5.
    l.status = std::make_shared<NSTextField>(NSMakeRect(0, (panelFrame.size.height - 40) / 2 - 30, panelFrame.size.width, 24));
    l.status->setEditable(false);
    l.status->setBezeled(false);
    l.status->setBordered(false);
    l.status->setDrawsBackground(false);
    l.status->setAlignment(NSTextAlignmentCenter);
    l.status->setFont(NSFont::systemFontOfSize(16));
    owner.setOutlet(statusName, l.status);
  }
  if (spinnerName) {
    l.spinner = std::make_shared<NSProgressIndicator>(
        NSMakeRect((panelFrame.size.width - 32) / 2, (panelFrame.size.height - 32) / 2 + 10, 32, 32));
    l.spinner->setStyle(NSProgressIndicatorStyleSpinning);
    l.spinner->setDisplayedWhenStopped(false);
    owner.setOutlet(spinnerName, l.spinner);
  }
  return l;
}

void RaiseLoadingViews(const PreviewLayout& l) {
  // Both status and spinner must be set, that is, the layout was built with both names; added
  // last, they lie over the caller's views.
  l.panel->addSubview(l.status);
  l.panel->addSubview(l.spinner);
}

void ShowLoading(NSTextField& text, NSProgressIndicator& spinner) {
  text.setHidden(false);
  text.setStringValue(LocalizedText("Loading"));
  text.setTextColor(NSColor::blackColor());
  spinner.setHidden(false);
  spinner.startAnimation(nullptr);
}

std::string ApplicationName() {
  auto bundle = NSBundle::mainBundle();
  const auto* v = bundle ? bundle->objectForInfoDictionaryKey("CFBundleName") : nullptr;
  // The bundle's name is used when it is present; otherwise a fixed name is returned.
  if (auto name = v ? v->stringValue() : std::nullopt) return *name;
  return "Zemvok";
}

std::shared_ptr<NSColor> ApplicationNameColor() {
  return NSColor::colorWithCalibratedRed_green_blue_alpha(118 / 255.0, 214 / 255.0, 1.0, 0.68);
}

}  // namespace zk::preview
