// The strip above a table's rows: each column's header cell draws its part;
// a click on a header reports the column to the table.
#pragma once

#include <memory>

#include "platform/appkit/NSView.h"

class NSTableView;

class NSTableHeaderView : public NSView {
 public:
  explicit NSTableHeaderView(NSRect frame = NSMakeRect(0, 0, 100, 23));

  std::shared_ptr<NSTableView> tableView() const { return table_.lock(); }
  void setTableView(const std::shared_ptr<NSTableView>& table) { table_ = table; }
  // The header rectangle of a column (flipped coordinates).
  NSRect headerRectOfColumn(NSInteger column) const;
  NSInteger columnAtPoint(NSPoint point) const;

  bool isFlipped() const override { return true; }
  void drawRect(NSRect dirtyRect) override;
  void mouseDown(NSEvent* event) override;

 private:
  std::weak_ptr<NSTableView> table_;
};
