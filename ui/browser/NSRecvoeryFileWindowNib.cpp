/*
 * Builds the recovery window: a titled, closable 520 by 230 window centred on screen, holding one
 * 500 by 130 card that the controller receives both through its setter and as its ContentView
 * outlet.
 */
#include "ui/browser/NSRecvoeryFileWindowNib.h"

#include "ui/browser/NSRecvoeryFileWindow.h"

std::shared_ptr<NSWindow> BuildRecvoeryFileWindowNib(NSWindowController& owner) {
  // The owner must be an NSRecvoeryFileWindow; a reference dynamic_cast throws std::bad_cast for
  // any other controller.
  auto& controller = dynamic_cast<NSRecvoeryFileWindow&>(owner);
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(300, 300, 520, 230),
                                                          NSWindowStyleMaskTitled | NSWindowStyleMaskClosable);
  window->center();
  auto card = std::make_shared<NSViewColor>(NSMakeRect(10, 60, 500, 130));
  window->contentView()->addSubview(card);
  controller.setContentView(card);
  owner.setOutlet("ContentView", card);
  return window;
}
