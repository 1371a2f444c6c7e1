// The holder of the disk page on the home window: a top-left-origin view
// that makes the page at its own size, forwards the page's two callbacks
// to the home window and hands language changes on.
//
// It clips the page to its bounds; scrolling comes with the scroll views of
// the window layer.
#pragma once

#include <functional>
#include <memory>

#include "platform/appkit/NSView.h"
#include "ui/home/NSSelectScanDiskView.h"

class NSSelectScanDiskScrollView : public NSView {
 public:
  static std::shared_ptr<NSSelectScanDiskScrollView> Create(NSRect frame);
  explicit NSSelectScanDiskScrollView(NSRect frame) : NSView(frame) {}
  bool isFlipped() const override { return true; }

  std::function<void(std::shared_ptr<NSDiskModel>)> handlerSelectScanDisk;
  std::function<void()> handlerSelectCell;

  std::shared_ptr<NSSelectScanDiskView> SelectScanDiskView() const { return SelectScanDiskView_; }
  void UpdateLanguage() { SelectScanDiskView_->UpdateLanguage(); }
  void setFrame(NSRect frame) override;

 private:
  std::shared_ptr<NSSelectScanDiskView> SelectScanDiskView_;
};
