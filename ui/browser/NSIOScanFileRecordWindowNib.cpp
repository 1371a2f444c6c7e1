/*
 * Builds the scan-record window: a titled, closable 460 by 170 window, centered, holding a 440 by
 * 85 panel with a 14-point progress label above a progress bar. Each piece goes to the controller
 * through its setter and is also registered as a named outlet.
 */
#include "ui/browser/NSIOScanFileRecordWindowNib.h"

#include "toolkit/ui/NSTextField+NSTextFieldExpansion.h"
#include "ui/browser/NSIOScanFileRecordWindow.h"

std::shared_ptr<NSWindow> BuildIOScanFileRecordWindowNib(NSWindowController& owner) {
  auto& controller = dynamic_cast<NSIOScanFileRecordWindow&>(owner);
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(300, 300, 460, 170),
                                                          NSWindowStyleMaskTitled | NSWindowStyleMaskClosable);
  window->center();
  auto panel = std::make_shared<NSViewColor>(NSMakeRect(10, 55, 440, 85));
  window->contentView()->addSubview(panel);
  controller.setContentView(panel);
  owner.setOutlet("ContentView", panel);

  auto text = NSTextFieldExpansion::CreateLabel(NSMakeRect(15, 48, 410, 20));
  text->setFont(NSFont::systemFontOfSize(14));
  panel->addSubview(text);
  controller.setProgressText(text);
  owner.setOutlet("ProgressText", text);

  auto bar = std::make_shared<NSProgressIndicator>(NSMakeRect(15, 18, 410, 16));
  // A determinate bar, so the range and value the controller sets show as a filled part.
  bar->setIndeterminate(false);
  panel->addSubview(bar);
  controller.setProgress(bar);
  owner.setOutlet("Progress", bar);
  return window;
}
