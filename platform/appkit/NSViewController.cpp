/*
 * Makes the view lazily, falling back to a plain view, then calls viewDidLoad.
 */
#include "platform/appkit/NSViewController.h"

std::shared_ptr<NSView> NSViewController::view() {
  if (!view_) {
    loadView();
    if (!view_) view_ = std::make_shared<NSView>();
    viewDidLoad();
  }
  return view_;
}

void NSViewController::loadView() { view_ = std::make_shared<NSView>(); }
