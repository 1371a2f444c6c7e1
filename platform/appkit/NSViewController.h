// A controller of one view: the view is made on first use (loadView, then
// viewDidLoad once); viewWillAppear runs each time it is about to show.
#pragma once

#include <memory>

#include "platform/appkit/NSView.h"

class NSViewController : public NSResponder {
 public:
  NSViewController() = default;

  std::shared_ptr<NSView> view();
  void setView(const std::shared_ptr<NSView>& view) { view_ = view; }
  bool isViewLoaded() const { return view_ != nullptr; }
  // Makes a plain view; subclasses build their own.
  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear() {}
  virtual void viewDidAppear() {}

 private:
  std::shared_ptr<NSView> view_;
};
