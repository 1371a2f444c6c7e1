/*
 * Holds a column's identifier, header cell, width limits and hidden flag. After each change that
 * affects layout or the header, it tells the owning table through Changed. The table is held
 * weakly, so a column outside any table only stores its values.
 */
#include "platform/appkit/NSTableColumn.h"

#include <algorithm>
#include <cmath>

#include "platform/appkit/NSTableView.h"

NSTableColumn::NSTableColumn(const std::string& identifier)
    : identifier_(identifier), headerCell_(std::make_shared<NSTableHeaderCell>()) {}

void NSTableColumn::setTitle(const std::string& title) {
  headerCell_->setStringValue(title);
  Changed();
}

void NSTableColumn::setHeaderCell(std::shared_ptr<NSTableHeaderCell> cell) {
  if (!cell) return;
  // The new cell takes over the current title, so swapping cells keeps the column's title.
  cell->setStringValue(headerCell_->stringValue());
  headerCell_ = std::move(cell);
  Changed();
}

void NSTableColumn::setWidth(CGFloat width) {
  if (!std::isfinite(width)) return;
  // If the maximum is below the minimum, the minimum wins: with min 50 and max 30, every width
  // becomes 50. Non-finite widths are ignored, and an unchanged width notifies no one.
  const CGFloat w = std::clamp(width, minWidth_, std::max(minWidth_, maxWidth_));
  if (w == width_) return;
  width_ = w;
  Changed();
}

void NSTableColumn::setMinWidth(CGFloat w) {
  // Negative limits become 0, and the width is pulled inside only when it now lies outside.
  minWidth_ = std::max(0.0, w);
  if (width_ < minWidth_) setWidth(minWidth_);
}

void NSTableColumn::setMaxWidth(CGFloat w) {
  maxWidth_ = std::max(0.0, w);
  if (width_ > maxWidth_) setWidth(maxWidth_);
}

void NSTableColumn::setHidden(bool hidden) {
  hidden_ = hidden;
  Changed();
}

void NSTableColumn::Changed() {
  if (auto t = table_.lock()) t->ColumnsDidChange();
}
