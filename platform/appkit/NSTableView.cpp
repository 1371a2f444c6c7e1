/*
 * Implements a view-based table that keeps views only for the rows in the visible area. Recount
 * asks the data source for the row count and the delegate for a height. UpdateFrame sizes the
 * table to its columns and rows, never smaller than the clip view, and LayoutRows drops rows that
 * left view and asks the delegate for cells of rows that came in. Dropped cells with an identifier
 * go to a pool that makeViewWithIdentifier_owner hands back out. The selection is an index set
 * kept inside the row count; SetSelection with notify tells the delegate and posts
 * NSTableViewSelectionDidChangeNotification.
 */
#include "platform/appkit/NSTableView.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSGraphicsContext.h"
#include "platform/appkit/NSScrollView.h"

CGFloat NSTableViewDelegate::tableView_heightOfRow(NSTableView* tableView, NSInteger) {
  // The default height is the table's own rowHeight.
  return tableView->rowHeight();
}

NSTableView::NSTableView(NSRect frame)
    : NSControl(frame), headerView_(std::make_shared<NSTableHeaderView>()),
      background_(NSColor::whiteColor()) {}

NSTableView::~NSTableView() = default;

void NSTableView::LinkHeader() {
  // The header can learn of the table only once the table is owned by a shared_ptr, so several
  // entry points call this to link at the first chance. A header already linked, even to another
  // table, is left alone.
  if (headerView_ && !headerView_->tableView())
    if (auto self = std::dynamic_pointer_cast<NSTableView>(weak_from_this().lock())) headerView_->setTableView(self);
}

void NSTableView::setDataSource(const std::shared_ptr<NSTableViewDataSource>& source) {
  dataSource_ = source;
  // Both the data source and the delegate supply rows, so changing either reloads everything.
  reloadData();
}

void NSTableView::setDelegate(const std::shared_ptr<NSTableViewDelegate>& delegate) {
  delegate_ = delegate;
  reloadData();
}

// Columns.

void NSTableView::addTableColumn(const std::shared_ptr<NSTableColumn>& column) {
  if (!column) return;
  columns_.push_back(column);
  if (auto self = std::dynamic_pointer_cast<NSTableView>(weak_from_this().lock())) column->SetTableView(self);
  // Loaded rows get a cell slot for the new column, keeping one slot per column.
  for (auto& [index, row] : rows_) row.cells.resize(columns_.size());
  ColumnsDidChange();
  // Visible rows are reloaded so the delegate is asked for the new column's cells.
  ReloadVisibleRows();
}

void NSTableView::removeTableColumn(const std::shared_ptr<NSTableColumn>& column) {
  auto it = std::find(columns_.begin(), columns_.end(), column);
  if (it == columns_.end()) return;
  // Cell slots are indexed by column, so every loaded row is recycled before the column leaves;
  // LayoutRows then reloads the visible rows with the new indexes.
  for (auto& [index, row] : rows_) RecycleRow(row);
  rows_.clear();
  columns_.erase(it);
  // The removed column no longer reports its changes to this table.
  column->SetTableView(nullptr);
  ColumnsDidChange();
  LayoutRows();
}

NSInteger NSTableView::columnWithIdentifier(const std::string& identifier) const {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i]->identifier() == identifier) return NSInteger(i);
  return -1;
}

std::shared_ptr<NSTableColumn> NSTableView::tableColumnWithIdentifier(const std::string& identifier) const {
  const NSInteger i = columnWithIdentifier(identifier);
  return i < 0 ? nullptr : columns_[size_t(i)];
}

void NSTableView::setColumnAutoresizingStyle(NSTableViewColumnAutoresizingStyle style) { autoresizing_ = style; }

void NSTableView::setHeaderView(const std::shared_ptr<NSTableHeaderView>& header) {
  if (headerView_) headerView_->removeFromSuperview();
  headerView_ = header;
  LinkHeader();
  // The enclosing scroll view retiles so the new header is placed.
  if (auto scroll = enclosingScrollView()) scroll->tile();
}

CGFloat NSTableView::ColumnsWidth() const {
  CGFloat w = 0;
  for (auto& c : columns_)
    if (!c->isHidden()) w += c->width() + spacing_.width;
  return w;
}

NSRect NSTableView::rectOfColumn(NSInteger column) const {
  if (column < 0 || size_t(column) >= columns_.size()) return NSZeroRect;
  CGFloat x = 0;
  for (NSInteger i = 0; i < column; ++i)
    if (!columns_[size_t(i)]->isHidden()) x += columns_[size_t(i)]->width() + spacing_.width;
  const auto& c = columns_[size_t(column)];
  // A hidden column gets a zero-width rectangle at the x where it would start. Example: widths 100
  // and 80 with spacing 3 put column 1 at x 103, 83 wide.
  return NSMakeRect(x, 0, c->isHidden() ? 0 : c->width() + spacing_.width, frame().size.height);
}

NSInteger NSTableView::columnAtPoint(NSPoint point) const {
  CGFloat x = 0;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i]->isHidden()) continue;
    const CGFloat w = columns_[i]->width() + spacing_.width;
    // Each column owns the range from x up to x plus width plus spacing, so a point on a shared
    // edge belongs to the right-hand column. Points past the last column give -1.
    if (point.x >= x && point.x < x + w) return NSInteger(i);
    x += w;
  }
  return -1;
}

void NSTableView::ColumnsDidChange() {
  // Skipped while ApplyColumnAutoresizing sets a width. That call runs inside UpdateFrame before
  // lastClipWidth_ is updated, so entering UpdateFrame again from here would apply the same delta
  // again.
  if (adjustingColumns_) return;
  LinkHeader();
  UpdateFrame();
  for (auto& [index, row] : rows_) {
    // Row views take the new frame width, and each loaded cell takes its column's new x and width.
    row.view->setFrame(rectOfRow(index));
    for (size_t c = 0; c < row.cells.size(); ++c)
      if (row.cells[c]) row.cells[c]->setFrame(CellFrame(NSInteger(c), index));
  }
  if (headerView_) headerView_->setNeedsDisplay(true);
}

void NSTableView::ApplyColumnAutoresizing(CGFloat delta) {
  std::shared_ptr<NSTableColumn> target;
  // The whole clip-width change goes to one column: the first visible one for FirstColumnOnly, and
  // the last visible one for LastColumnOnly and also for Uniform. Any other style, or a target
  // without the autoresizing mask, changes nothing. The width stays clamped to the column's
  // limits, so part of the delta can go unused.
  if (autoresizing_ == NSTableViewFirstColumnOnlyAutoresizingStyle) {
    for (auto& c : columns_)
      if (!c->isHidden()) { target = c; break; }
  } else if (autoresizing_ == NSTableViewLastColumnOnlyAutoresizingStyle ||
             autoresizing_ == NSTableViewUniformColumnAutoresizingStyle) {
    for (auto it = columns_.rbegin(); it != columns_.rend(); ++it)
      if (!(*it)->isHidden()) { target = *it; break; }
  }
  if (!target || !(target->resizingMask() & NSTableColumnAutoresizingMask)) return;
  adjustingColumns_ = true;
  target->setWidth(target->width() + delta);
  adjustingColumns_ = false;
}

void NSTableView::HeaderClicked(NSInteger column) {
  if (column < 0 || size_t(column) >= columns_.size()) return;
  // keep holds the column alive through the delegate call, in case the delegate removes it.
  auto keep = columns_[size_t(column)];
  if (auto d = delegate()) d->tableView_didClickTableColumn(this, keep.get());
}

// Rows.

void NSTableView::setRowHeight(CGFloat height) {
  // Zero, negative and NaN heights are rejected; NaN fails the comparison.
  if (!(height > 0)) return;
  rowHeight_ = height;
  Recount();
  ReloadVisibleRows();
}

void NSTableView::setIntercellSpacing(NSSize spacing) {
  // Negative spacing becomes 0. Horizontal spacing moves columns and vertical spacing changes the
  // pitch, so this updates both, then recounts and reloads.
  spacing_ = {std::max(0.0, spacing.width), std::max(0.0, spacing.height)};
  ColumnsDidChange();
  Recount();
  ReloadVisibleRows();
}

NSInteger NSTableView::QueryRowCount() {
  auto source = dataSource();
  // A negative count from the data source is read as 0, and no data source means no rows.
  return source ? std::max<NSInteger>(0, source->numberOfRowsInTableView(this)) : 0;
}

CGFloat NSTableView::QueryRowHeight() {
  auto d = delegate();
  if (!d || rowCount_ == 0) return rowHeight_;
  // Only row 0's height is asked for, and it is used for every row. With no delegate, no rows, or
  // an answer that isn't positive and finite, rowHeight_ is kept. Recount stores the result in
  // rowHeight_, so a delegate's answer replaces the height set with setRowHeight.
  const CGFloat h = d->tableView_heightOfRow(this, 0);
  return h > 0 && std::isfinite(h) ? h : rowHeight_;
}

std::shared_ptr<NSView> NSTableView::QueryView(NSTableColumn* column, NSInteger row) {
  auto d = delegate();
  return d ? d->tableView_viewForTableColumn_row(this, column, row) : nullptr;
}

std::shared_ptr<NSTableRowView> NSTableView::QueryRowView(NSInteger row) {
  auto d = delegate();
  return d ? d->tableView_rowViewForRow(this, row) : nullptr;
}

bool NSTableView::QuerySelectionShouldChange() {
  auto d = delegate();
  return !d || d->selectionShouldChangeInTableView(this);
}

bool NSTableView::QueryShouldSelectRow(NSInteger row) {
  auto d = delegate();
  return !d || d->tableView_shouldSelectRow(this, row);
}

void NSTableView::NotifySelectionDidChange() {
  // keep holds the table alive while the delegate and observers run.
  auto keep = shared_from_this();
  NSNotification note{NSTableViewSelectionDidChangeNotification, this, {}};
  if (auto d = delegate()) d->tableViewSelectionDidChange(note);
  NSNotificationCenter::defaultCenter()->postNotification(note);
}

void NSTableView::Recount() {
  rowCount_ = QueryRowCount();
  rowHeight_ = QueryRowHeight();
  // The pitch is the row height plus vertical spacing, e.g. 20 + 2 = 22. Later layout relies on
  // rowCount_ and rowPitch_ being set here first.
  rowPitch_ = rowHeight_ + spacing_.height;
  UpdateFrame();
}

void NSTableView::reloadData() {
  auto keep = shared_from_this();
  Recount();
  NSIndexSet kept;
  // Selected rows at or past the new count are dropped.
  for (NSInteger r : selection_)
    if (r < rowCount_) kept.addIndex(r);
  ReloadVisibleRows();
  // The selection changes after the rows reload, so the delegate is notified with the new rows in
  // place; an unchanged selection sends nothing.
  if (!(kept == selection_)) SetSelection(kept, true);
}

void NSTableView::insertRowsAtIndexes_withAnimation(const NSIndexSet& indexes, NSTableViewAnimationOptions) {
  // An empty set changes nothing.
  if (indexes.count() == 0) return;
  auto keep = shared_from_this();
  // Selected rows move down past the new ones.
  std::vector<NSInteger> selected(selection_.begin(), selection_.end());
  // Each new index shifts every selected row at or after it. Example: with rows 2 and 5 selected
  // and inserts at 3 and 4, row 2 stays and row 5 becomes 6, then 7.
  for (NSInteger at : indexes)
    for (auto& s : selected)
      if (s >= at) ++s;
  NSIndexSet moved;
  for (NSInteger s : selected) moved.addIndex(s);
  // The shift is silent, with no selection notification.
  ReplaceSelectionSilently(moved);
  const NSInteger first = indexes.firstIndex();
  rowCount_ += NSInteger(indexes.count());
  // The data source has the last word: a count that disagrees means the
  // caller's indexes were wrong, so everything is read again.
  if (QueryRowCount() != rowCount_) {
    reloadData();
    return;
  }
  // If the table was empty before, the height is asked for now that row 0 exists, since
  // QueryRowHeight returns rowHeight_ for an empty table.
  if (rowCount_ == NSInteger(indexes.count())) rowHeight_ = QueryRowHeight(), rowPitch_ = rowHeight_ + spacing_.height;
  // Rows at or after the first new one show other rows now.
  for (auto it = rows_.lower_bound(first); it != rows_.end();) {
    RecycleRow(it->second);
    it = rows_.erase(it);
  }
  // The frame grows for the new rows before LayoutRows loads the rows now in view.
  UpdateFrame();
  LayoutRows();
}

NSRect NSTableView::rectOfRow(NSInteger row) const {
  if (row < 0 || row >= rowCount_) return NSZeroRect;
  // Row 0 sits at y 0 and each later row one pitch further, its rectangle spanning the full pitch,
  // spacing included. Example: a pitch of 22 puts row 3 at y 66.
  return NSMakeRect(0, row * rowPitch_, frame().size.width, rowPitch_);
}

NSRect NSTableView::CellFrame(NSInteger column, NSInteger) const {
  const NSRect c = rectOfColumn(column);
  // Cells are placed inside their row view, so y is relative to the row, and the row number is
  // unused. Half the spacing is kept on each side. Example: a column at x 103, 83 wide, with
  // spacing 3 by 2 gives (104.5, 1, 80, rowHeight).
  return NSMakeRect(c.origin.x + spacing_.width / 2, spacing_.height / 2, std::max(0.0, c.size.width - spacing_.width),
                    rowHeight_);
}

NSInteger NSTableView::rowAtPoint(NSPoint point) const {
  if (rowPitch_ <= 0 || point.y < 0) return -1;
  // Flooring y over the pitch makes a point in the spacing below a row still belong to it; e.g. y
  // 45 with pitch 22 is row 2.
  const NSInteger row = NSInteger(std::floor(point.y / rowPitch_));
  return row < rowCount_ ? row : -1;
}

std::shared_ptr<NSScrollView> NSTableView::enclosingScrollView() const {
  auto clip = superview();
  // Expects the table inside a clip view inside a scroll view; any other chain gives null.
  return clip ? std::dynamic_pointer_cast<NSScrollView>(clip->superview()) : nullptr;
}

void NSTableView::scrollRowToVisible(NSInteger row) {
  auto clip = std::dynamic_pointer_cast<NSClipView>(superview());
  if (!clip || row < 0 || row >= rowCount_) return;
  const NSRect r = rectOfRow(row);
  const NSRect v = clip->bounds();
  // Scrolls the least distance: a row above the visible area is brought to the top, a row below to
  // the bottom, and a fully visible row doesn't move.
  if (r.origin.y < v.origin.y) clip->scrollToPoint({v.origin.x, r.origin.y});
  else if (NSMaxY(r) > NSMaxY(v)) clip->scrollToPoint({v.origin.x, NSMaxY(r) - v.size.height});
}

NSRect NSTableView::VisibleRect() const {
  if (auto clip = std::dynamic_pointer_cast<NSClipView>(superview())) return clip->documentVisibleRect();
  // Outside a clip view the whole bounds count as visible, so every row is loaded.
  return bounds();
}

void NSTableView::UpdateFrame() {
  LinkHeader();
  auto clip = std::dynamic_pointer_cast<NSClipView>(superview());
  if (!clip) return;
  const NSSize cs = clip->frame().size;
  // While lastClipWidth_ is negative, only the clip width is recorded. Later width changes go to
  // the autoresizing column before the new size is worked out.
  if (lastClipWidth_ >= 0 && cs.width != lastClipWidth_) ApplyColumnAutoresizing(cs.width - lastClipWidth_);
  lastClipWidth_ = cs.width;
  // The table is never smaller than the clip view, so its background fills the visible area even
  // with few rows or narrow columns.
  const NSSize size{std::max(ColumnsWidth(), cs.width), std::max(rowCount_ * rowPitch_, cs.height)};
  const bool wider = size.width != frame().size.width;
  if (!(size == frame().size)) setFrameSize(size);
  if (headerView_ && headerView_->frame().size.width != size.width)
    headerView_->setFrameSize({size.width, headerView_->frame().size.height});
  // Row views span the table's width, so only a width change moves them.
  if (wider)
    for (auto& [index, row] : rows_) row.view->setFrame(rectOfRow(index));
}

void NSTableView::clipViewDidChangeVisibleRect(NSClipView&) {
  // The frame is brought up to date first, so LayoutRows works from the current size and visible
  // rectangle.
  UpdateFrame();
  LayoutRows();
}

void NSTableView::ReloadVisibleRows() {
  // Every loaded row is recycled, so each visible cell is asked for afresh.
  for (auto& [index, row] : rows_) RecycleRow(row);
  rows_.clear();
  LayoutRows();
}

void NSTableView::LayoutRows() {
  // laying_ blocks re-entry. Delegate calls or frame changes made while loading could otherwise
  // start LayoutRows inside itself and load a row twice.
  if (laying_) return;
  laying_ = true;
  // keep holds the table alive through delegate calls.
  auto keep = shared_from_this();
  const NSRect v = VisibleRect();
  NSInteger first = 0, last = -1;
  // With no rows, a zero pitch or an empty visible area, first 0 and last -1 drop every row and
  // load none.
  if (rowCount_ > 0 && rowPitch_ > 0 && v.size.height > 0 && v.size.width > 0) {
    first = std::max<NSInteger>(0, NSInteger(std::floor(v.origin.y / rowPitch_)));
    // The epsilon keeps out a row that begins exactly at the bottom edge. Example: origin 22,
    // height 110, pitch 22 gives rows 1 to 5, not row 6, which begins at 132.
    last = std::min<NSInteger>(rowCount_ - 1, NSInteger(std::floor((NSMaxY(v) - 1e-6) / rowPitch_)));
  }
  for (auto it = rows_.begin(); it != rows_.end();) {
    if (it->first < first || it->first > last) {
      RecycleRow(it->second);
      it = rows_.erase(it);
    } else {
      ++it;
    }
  }
  for (NSInteger r = first; r <= last; ++r)
    if (!rows_.count(r)) LoadRow(r);
  // The pool is trimmed after the row set is settled, since the cap depends on how many rows are
  // loaded.
  TrimPool();
  laying_ = false;
}

void NSTableView::LoadRow(NSInteger r) {
  Row row;
  row.view = QueryRowView(r);
  // The delegate may supply the row view; otherwise a plain NSTableRowView is made.
  if (!row.view) row.view = std::make_shared<NSTableRowView>();
  row.view->setFrame(rectOfRow(r));
  row.view->setSelectionHighlightStyle(highlightStyle_);
  row.view->setSelected(isRowSelected(r));
  addSubview(row.view);
  // There is one slot per column, hidden columns included, so slot indexes match column indexes
  // and hidden columns' slots stay null.
  row.cells.resize(columns_.size());
  // The columns may change while the delegate answers: keep them.
  const auto columns = columns_;
  for (size_t c = 0; c < columns.size(); ++c) {
    if (columns[c]->isHidden()) continue;
    auto view = QueryView(columns[c].get(), r);
    if (!view) continue;
    view->setFrame(CellFrame(NSInteger(c), r));
    row.view->addSubview(view);
    if (c < row.cells.size()) row.cells[c] = view;
  }
  auto& placed = rows_[r] = std::move(row);
  // The row is in rows_ before RowDidLoad is called with its view.
  RowDidLoad(r, *placed.view);
}

void NSTableView::RecycleRow(Row& row) {
  // Only cells with a non-empty identifier are pooled, and others are released. Row views are
  // never pooled, so each load asks for or makes a new one.
  for (auto& cell : row.cells) {
    if (!cell) continue;
    cell->removeFromSuperview();
    if (!cell->identifier().empty()) pool_[cell->identifier()].push_back(std::move(cell));
    cell.reset();
  }
  if (row.view) row.view->removeFromSuperview();
}

void NSTableView::TrimPool() {
  // A pool of about one screen of rows for each identifier.
  const size_t cap = std::max<size_t>(8, rows_.size() + 2);
  for (auto& [identifier, views] : pool_)
    if (views.size() > cap) views.resize(cap);
}

std::shared_ptr<NSView> NSTableView::makeViewWithIdentifier_owner(const std::string& identifier,
                                                                  const std::shared_ptr<NSObject>&) {
  // Hands out the most recently pooled view for the identifier, or null if none is pooled. The
  // owner argument is ignored.
  auto it = pool_.find(identifier);
  if (it == pool_.end() || it->second.empty()) return nullptr;
  auto view = std::move(it->second.back());
  it->second.pop_back();
  return view;
}

NSIndexSet NSTableView::VisibleRows() const {
  NSIndexSet s;
  for (auto& [index, row] : rows_) s.addIndex(index);
  return s;
}

size_t NSTableView::PooledViewCount() const {
  size_t n = 0;
  for (auto& [identifier, views] : pool_) n += views.size();
  return n;
}

std::shared_ptr<NSView> NSTableView::viewAtColumn_row_makeIfNecessary(NSInteger column, NSInteger row, bool make) {
  // With make, a row outside the loaded set is loaded even when it is off screen; the next
  // LayoutRows recycles it if it is still out of view. A hidden column's slot gives null.
  if (column < 0 || size_t(column) >= columns_.size() || row < 0 || row >= rowCount_) return nullptr;
  auto it = rows_.find(row);
  if (it == rows_.end()) {
    if (!make) return nullptr;
    LoadRow(row);
    it = rows_.find(row);
  }
  return size_t(column) < it->second.cells.size() ? it->second.cells[size_t(column)] : nullptr;
}

std::shared_ptr<NSTableRowView> NSTableView::rowViewAtRow_makeIfNecessary(NSInteger row, bool make) {
  if (row < 0 || row >= rowCount_) return nullptr;
  auto it = rows_.find(row);
  if (it == rows_.end()) {
    if (!make) return nullptr;
    LoadRow(row);
    it = rows_.find(row);
  }
  return it->second.view;
}

// Selection.

void NSTableView::ReplaceSelectionSilently(const NSIndexSet& rows) {
  // Updates loaded row views and the stored selection without asking or telling the delegate.
  for (auto& [index, row] : rows_) row.view->setSelected(rows.containsIndex(index));
  selection_ = rows;
}

void NSTableView::SetSelection(const NSIndexSet& wanted, bool notify) {
  NSIndexSet rows;
  for (NSInteger r : wanted)
    if (r >= 0 && r < rowCount_) rows.addIndex(r);
  // Indexes outside the rows are dropped. Without multiple selection only the last index is kept,
  // e.g. {1, 4, 7} becomes {7}. An unchanged result does nothing.
  if (!allowsMultiple_ && rows.count() > 1) rows = NSIndexSet{rows.lastIndex()};
  if (rows == selection_) return;
  ReplaceSelectionSilently(rows);
  if (notify) NotifySelectionDidChange();
}

void NSTableView::selectRowIndexes_byExtendingSelection(const NSIndexSet& indexes, bool extend) {
  // Selection from code doesn't consult the delegate's should-change or should-select; only user
  // actions in UserSelectRow and keyDown do.
  NSIndexSet rows = extend ? selection_ : NSIndexSet{};
  for (NSInteger r : indexes) rows.addIndex(r);
  SetSelection(rows, true);
}

void NSTableView::deselectRow(NSInteger row) {
  // A row that isn't selected changes nothing and sends no notification.
  if (!selection_.containsIndex(row)) return;
  NSIndexSet rows = selection_;
  rows.removeIndex(row);
  SetSelection(rows, true);
}

void NSTableView::deselectAll(NSObject*) { SetSelection({}, true); }

void NSTableView::setSelectionHighlightStyle(NSTableViewSelectionHighlightStyle style) {
  highlightStyle_ = style;
  for (auto& [index, row] : rows_) row.view->setSelectionHighlightStyle(style);
}

void NSTableView::UserSelectRow(NSInteger row) {
  if (row < 0) {
    // A click below the rows (row -1) clears the selection only if an empty selection is allowed,
    // something is selected and the delegate agrees.
    if (allowsEmpty_ && selection_.count() > 0 && QuerySelectionShouldChange()) SetSelection({}, true);
    return;
  }
  // Reselecting the only selected row asks nothing, so the second click of a double click is
  // quiet.
  if (selection_ == NSIndexSet{row}) return;
  if (!QuerySelectionShouldChange() || !QueryShouldSelectRow(row)) return;
  SetSelection({row}, true);
}

void NSTableView::mouseDown(NSEvent* event) {
  if (!isEnabled()) return;
  auto keep = shared_from_this();
  const NSPoint p = convertPoint_fromView(event->locationInWindow(), nullptr);
  clickedRow_ = rowAtPoint(p);
  // The clicked row and column stay set after the click, for the double action to read.
  clickedColumn_ = columnAtPoint(p);
  // Every click selects (the second of a double click finds its row
  // selected already); the second then sends the double action.
  UserSelectRow(clickedRow_);
  // The double action is skipped when hasTarget_ is set but target_ no longer locks.
  if (event->clickCount() >= 2 && doubleAction_ && !(hasTarget_ && !target_.lock()))
    sendAction_to(doubleAction_, target());
}

void NSTableView::keyDown(NSEvent* event) {
  if (!isEnabled()) {
    NSControl::keyDown(event);
    return;
  }
  auto keep = shared_from_this();
  const char32_t key = NSEventKeyCharacter(*event);
  if (key == NSUpArrowFunctionKey || key == NSDownArrowFunctionKey) {
    if (rowCount_ == 0) return;
    const bool up = key == NSUpArrowFunctionKey;
    const NSInteger current = selection_.count() == 0 ? -1 : (up ? selection_.firstIndex() : selection_.lastIndex());
    // Up moves from the first selected row and down from the last. With nothing selected, up
    // starts at the last row and down at the first, and clamping keeps the ends in place. Example:
    // rows 2 to 4 selected, up goes to 1.
    NSInteger next = current < 0 ? (up ? rowCount_ - 1 : 0) : current + (up ? -1 : 1);
    next = std::clamp<NSInteger>(next, 0, rowCount_ - 1);
    // Shift extends only when multiple selection is allowed and something is already selected. A
    // row that is already selected changes nothing.
    const bool extend = allowsMultiple_ && (event->modifierFlags() & NSEventModifierFlagShift);
    if (extend && current >= 0) {
      if (!selection_.containsIndex(next) && QuerySelectionShouldChange() && QueryShouldSelectRow(next)) {
        NSIndexSet rows = selection_;
        rows.addIndex(next);
        SetSelection(rows, true);
      }
    } else {
      UserSelectRow(next);
    }
    // The target row is scrolled into view even when the delegate refused the move.
    scrollRowToVisible(next);
    return;
  }
  // '\r' and character 3 send the double action for selectedRow, with no column marked as clicked.
  if (key == '\r' || key == 3) {
    if (doubleAction_ && selection_.count() > 0 && !(hasTarget_ && !target_.lock())) {
      clickedRow_ = selectedRow();
      clickedColumn_ = -1;
      sendAction_to(doubleAction_, target());
    }
    return;
  }
  // Other keys may scroll the clip view in steps of the row pitch; anything not handled goes to
  // NSControl.
  if (NSClipView::ScrollDocumentForKey(*this, key, false, RowPitch())) return;
  NSControl::keyDown(event);
}

void NSTableView::setBackgroundColor(std::shared_ptr<NSColor> color) {
  background_ = std::move(color);
  // The whole widget is repainted.
  widget()->update();
}

void NSTableView::drawRect(NSRect dirtyRect) {
  // A null background draws nothing.
  if (!background_) return;
  background_->setFill();
  NSRectFill(dirtyRect);
}
