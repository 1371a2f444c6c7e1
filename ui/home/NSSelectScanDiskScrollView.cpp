#include "ui/home/NSSelectScanDiskScrollView.h"

std::shared_ptr<NSSelectScanDiskScrollView> NSSelectScanDiskScrollView::Create(NSRect frame) {
  auto holder = std::make_shared<NSSelectScanDiskScrollView>(frame);
  holder->SelectScanDiskView_ = NSSelectScanDiskView::Create(NSMakeRect(0, 0, frame.size.width, frame.size.height));
  std::weak_ptr<NSObject> weak = holder->weak_from_this();
  holder->SelectScanDiskView_->handlerSelectScanDisk = [weak](std::shared_ptr<NSDiskModel> disk) {
    if (auto h = std::dynamic_pointer_cast<NSSelectScanDiskScrollView>(weak.lock()))
      if (h->handlerSelectScanDisk) h->handlerSelectScanDisk(std::move(disk));
  };
  holder->SelectScanDiskView_->handlerSelectCell = [weak] {
    if (auto h = std::dynamic_pointer_cast<NSSelectScanDiskScrollView>(weak.lock()))
      if (h->handlerSelectCell) h->handlerSelectCell();
  };
  holder->setDrawsBackground(false);
  holder->setHasVerticalScroller(true);
  holder->setAutohidesScrollers(true);
  holder->setDocumentView(holder->SelectScanDiskView_);
  return holder;
}

void NSSelectScanDiskScrollView::setFrame(NSRect frame) {
  NSScrollView::setFrame(frame);
  if (!SelectScanDiskView_) return;
  // The page keeps the holder's width; its height follows its tiles.
  NSRect page = SelectScanDiskView_->frame();
  page.size.width = frame.size.width;
  SelectScanDiskView_->setFrame(page);
  SelectScanDiskView_->DiskItemAdapter();
}
