// The holder of the disk page on the home window: a scroll view that makes
// the page at its own size as its document, forwards the page's two
// callbacks to the home window and hands language changes on. The page
// grows with its tiles; the scroll view scrolls over exactly the content.
#pragma once

#include <functional>
#include <memory>

#include "platform/appkit/NSDragging.h"
#include "platform/appkit/NSScrollView.h"
#include "ui/home/NSSelectScanDiskView.h"

class NSSelectScanDiskScrollView : public NSScrollView {
 public:
  static std::shared_ptr<NSSelectScanDiskScrollView> Create(NSRect frame);
  explicit NSSelectScanDiskScrollView(NSRect frame) : NSScrollView(frame) {}

  std::function<void(std::shared_ptr<NSDiskModel>)> handlerSelectScanDisk;
  std::function<void()> handlerSelectCell;

  std::shared_ptr<NSSelectScanDiskView> SelectScanDiskView() const { return SelectScanDiskView_; }
  void UpdateLanguage() { SelectScanDiskView_->UpdateLanguage(); }
  void setFrame(NSRect frame) override;

  // The radius of the rounded clip; 0 draws the page square.
  float cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(float radius) {
    cornerRadius_ = radius;
    setNeedsDisplay(true);
  }
  // Paints the page's white ground (inside the rounded clip when set).
  void drawRect(NSRect dirtyRect) override;
  // A drag of files is offered a link; the drop itself is only logged.
  uint64_t draggingEntered(NSDraggingInfo* info) override;
  bool prepareForDragOperation(NSDraggingInfo* info) override;

 private:
  std::shared_ptr<NSSelectScanDiskView> SelectScanDiskView_;
  float cornerRadius_ = 0;
};
