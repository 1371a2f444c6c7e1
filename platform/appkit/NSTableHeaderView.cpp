/*
 * Draws and hit-tests a table's header strip by asking the table for column geometry.
 * headerRectOfColumn takes x and width from rectOfColumn and the height from this view, and
 * columnAtPoint looks only at x. The table is held weakly; without one the strip is only filled
 * and clicks are ignored.
 */
#include "platform/appkit/NSTableHeaderView.h"

#include "platform/appkit/NSGraphicsContext.h"
#include "platform/appkit/NSTableView.h"

NSTableHeaderView::NSTableHeaderView(NSRect frame) : NSView(frame) {}

NSRect NSTableHeaderView::headerRectOfColumn(NSInteger column) const {
  auto table = table_.lock();
  if (!table) return NSZeroRect;
  const NSRect r = table->rectOfColumn(column);
  return NSMakeRect(r.origin.x, 0, r.size.width, frame().size.height);
}

NSInteger NSTableHeaderView::columnAtPoint(NSPoint point) const {
  auto table = table_.lock();
  // y is dropped, since the strip is one header tall and only x picks the column.
  return table ? table->columnAtPoint({point.x, 0}) : -1;
}

void NSTableHeaderView::drawRect(NSRect) {
  auto table = table_.lock();
  NSColor(0.97, 0.97, 0.97, 1).setFill();
  NSRectFill(NSMakeRect(0, 0, frame().size.width, frame().size.height));
  if (!table) return;
  const auto& columns = table->tableColumns();
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i]->isHidden()) continue;
    // Each header cell draws inside its own saved graphics state, so colours it sets don't carry
    // into the next header.
    NSGraphicsContext::saveGraphicsState();
    columns[i]->headerCell()->drawWithFrame_inView(headerRectOfColumn(NSInteger(i)), this);
    NSGraphicsContext::restoreGraphicsState();
  }
}

void NSTableHeaderView::mouseDown(NSEvent* event) {
  auto table = table_.lock();
  if (!table) return;
  const NSPoint p = convertPoint_fromView(event->locationInWindow(), nullptr);
  const NSInteger column = columnAtPoint(p);
  // Clicks between or past the columns give -1 and are not reported.
  if (column >= 0) table->HeaderClicked(column);
}
