/*
 * Builds the filter dialog's window: a titled, closable 570 by 430 window, centered, holding a 550
 * by 335 panel that goes to the controller through its setter and as the "ContentView" outlet.
 */
#include "ui/browser/NSFilterWindowNib.h"

#include "ui/browser/NSFilterWindow.h"

std::shared_ptr<NSWindow> BuildFilterWindowNib(NSWindowController& owner) {
  // The reference cast throws std::bad_cast if the owner is not an NSFilterWindow.
  auto& controller = dynamic_cast<NSFilterWindow&>(owner);
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(300, 300, 570, 430),
                                                          NSWindowStyleMaskTitled | NSWindowStyleMaskClosable);
  window->center();
  // A panel: Escape closes it as its close box does, changing nothing.
  window->setClosesOnEscape(true);
  auto panel = std::make_shared<NSViewColor>(NSMakeRect(10, 65, 550, 335));
  window->contentView()->addSubview(panel);
  controller.setContentView(panel);
  owner.setOutlet("ContentView", panel);
  return window;
}
