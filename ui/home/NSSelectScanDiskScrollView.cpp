/*
 * Hosts the disk page in a scroll view. Create builds the page at the holder's size, forwards its
 * two selection callbacks to the holder's own, and makes it the document view. setFrame keeps the
 * page as wide as the holder and leaves the height to the page's layout. Drawing and file drags
 * are handled here.
 */
#include "ui/home/NSSelectScanDiskScrollView.h"

#include <algorithm>

#include "platform/appkit/NSBezierPath.h"
#include "platform/appkit/NSColor.h"
#include "platform/appkit/NSGraphicsContext.h"
#include "platform/foundation/Log.h"

std::shared_ptr<NSSelectScanDiskScrollView> NSSelectScanDiskScrollView::Create(NSRect frame) {
  auto holder = std::make_shared<NSSelectScanDiskScrollView>(frame);
  holder->SelectScanDiskView_ = NSSelectScanDiskView::Create(NSMakeRect(0, 0, frame.size.width, frame.size.height));
  std::weak_ptr<NSObject> weak = holder->weak_from_this();
  // The page's closures hold the holder weakly, since the holder owns the page. The holder's
  // handlers are read at each call, so they may be set after Create.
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
  holder->setHasHorizontalScroller(true);
  holder->setAutohidesScrollers(true);
  holder->setDocumentView(holder->SelectScanDiskView_);
  holder->registerForDraggedTypes({NSFilenamesPboardType});
  return holder;
}

void NSSelectScanDiskScrollView::setFrame(NSRect frame) {
  NSScrollView::setFrame(frame);
  if (!SelectScanDiskView_) return;
  // The page keeps the holder's width; its height follows its tiles.
  NSRect page = SelectScanDiskView_->frame();
  page.size.width = frame.size.width;
  SelectScanDiskView_->setFrame(page);
  // Re-lays out the tiles for the new width, which also sets the page's height.
  SelectScanDiskView_->DiskItemAdapter();
}

void NSSelectScanDiskScrollView::drawRect(NSRect dirtyRect) {
  NSScrollView::drawRect(dirtyRect);
  if (cornerRadius_ > 0)
    NSBezierPath::bezierPathWithRoundedRect_xRadius_yRadius(bounds(), cornerRadius_, cornerRadius_)->addClip();
  NSColor::whiteColor()->setFill();
  NSRectFill(bounds());
}

uint64_t NSSelectScanDiskScrollView::draggingEntered(NSDraggingInfo* info) {
  const auto& types = info->draggingPasteboard()->types();
  const bool files = std::find(types.begin(), types.end(), NSFilenamesPboardType) != types.end();
  return files ? NSDragOperationLink : NSDragOperationNone;
}

bool NSSelectScanDiskScrollView::prepareForDragOperation(NSDraggingInfo* info) {
  auto board = info->draggingPasteboard();
  if (board->itemCount() <= 1) {
    NSLog("拖拽url:%@", board->URL());
    // Only a drop of at most one item is logged. Paths /a and /b print as ( "/a", "/b" ) over four
    // lines, or as "(null)" when there are none.
    std::string list;
    for (const auto& path : board->propertyListForType(NSFilenamesPboardType))
      list += (list.empty() ? "(\n    \"" : ",\n    \"") + path + "\"";
    NSLog("拖拽url-list:%@", list.empty() ? std::string("(null)") : list + "\n)");
  }
  // Accepted whatever the count, so the drop goes ahead even when nothing was logged.
  return true;
}
