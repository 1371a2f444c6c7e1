// View-based tables. The data source gives the number of rows; the delegate
// gives, for each visible row, a row view and one cell view per column.
// Only the rows inside the enclosing clip view's visible rectangle have
// views: rows that scroll out give their cell views back to a pool keyed by
// the views' identifiers, and makeViewWithIdentifier_owner hands them out
// again, so a table of any length keeps about one screen of views.
//
// Rows are of one height: the delegate's height for the first row (or
// rowHeight without a delegate answer), plus the vertical intercell
// spacing. Row views are made anew for every row that comes into view.
//
// The user selects by clicking a row (the delegate may refuse); code
// selects with selectRowIndexes_byExtendingSelection. Both tell the
// delegate through tableViewSelectionDidChange, as does a reload or a
// that drops selected rows. A double click sends the double action
// to the target. A click gives the table the keyboard: the arrows walk the
// rows, and Return sends the double action too.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/appkit/NSClipView.h"
#include "platform/appkit/NSControl.h"
#include "platform/appkit/NSIndexSet.h"
#include "platform/appkit/NSTableColumn.h"
#include "platform/appkit/NSTableHeaderView.h"
#include "platform/appkit/NSTableRowView.h"
#include "platform/dispatch/NSNotificationCenter.h"

class NSTableView;
class NSScrollView;

inline const char* const NSTableViewSelectionDidChangeNotification = "NSTableViewSelectionDidChangeNotification";

class NSTableViewDataSource {
 public:
  virtual ~NSTableViewDataSource() = default;
  virtual NSInteger numberOfRowsInTableView(NSTableView*) { return 0; }
};

class NSTableViewDelegate {
 public:
  virtual ~NSTableViewDelegate() = default;
  virtual std::shared_ptr<NSView> tableView_viewForTableColumn_row(NSTableView*, NSTableColumn*, NSInteger) {
    return nullptr;
  }
  virtual CGFloat tableView_heightOfRow(NSTableView* tableView, NSInteger row);
  // nullptr: a plain row view.
  virtual std::shared_ptr<NSTableRowView> tableView_rowViewForRow(NSTableView*, NSInteger) { return nullptr; }
  virtual void tableView_didClickTableColumn(NSTableView*, NSTableColumn*) {}
  virtual bool selectionShouldChangeInTableView(NSTableView*) { return true; }
  virtual bool tableView_shouldSelectRow(NSTableView*, NSInteger) { return true; }
  virtual void tableViewSelectionDidChange(const NSNotification&) {}
};

enum NSTableViewAnimationOptions : NSUInteger {
  NSTableViewAnimationEffectNone = 0,
  NSTableViewAnimationEffectFade = 1,
};

enum NSTableViewColumnAutoresizingStyle : NSUInteger {
  NSTableViewNoColumnAutoresizing = 0,
  NSTableViewUniformColumnAutoresizingStyle = 1,
  NSTableViewLastColumnOnlyAutoresizingStyle = 4,
  NSTableViewFirstColumnOnlyAutoresizingStyle = 5,
};

class NSTableView : public NSControl, public NSClipViewDocument {
 public:
  explicit NSTableView(NSRect frame = {});
  ~NSTableView() override;

  std::shared_ptr<NSTableViewDataSource> dataSource() const { return dataSource_.lock(); }
  // Setting either reads the rows again.
  void setDataSource(const std::shared_ptr<NSTableViewDataSource>& source);
  std::shared_ptr<NSTableViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<NSTableViewDelegate>& delegate);

  // Columns.
  void addTableColumn(const std::shared_ptr<NSTableColumn>& column);
  void removeTableColumn(const std::shared_ptr<NSTableColumn>& column);
  const std::vector<std::shared_ptr<NSTableColumn>>& tableColumns() const { return columns_; }
  NSInteger columnWithIdentifier(const std::string& identifier) const;
  std::shared_ptr<NSTableColumn> tableColumnWithIdentifier(const std::string& identifier) const;
  NSTableViewColumnAutoresizingStyle columnAutoresizingStyle() const { return autoresizing_; }
  void setColumnAutoresizingStyle(NSTableViewColumnAutoresizingStyle style);
  bool allowsColumnResizing() const { return allowsColumnResizing_; }
  void setAllowsColumnResizing(bool on) { allowsColumnResizing_ = on; }
  std::shared_ptr<NSTableHeaderView> headerView() const { return headerView_; }
  void setHeaderView(const std::shared_ptr<NSTableHeaderView>& header);

  // Rows.
  NSInteger numberOfRows() const { return rowCount_; }
  CGFloat rowHeight() const { return rowHeight_; }
  void setRowHeight(CGFloat height);
  NSSize intercellSpacing() const { return spacing_; }
  void setIntercellSpacing(NSSize spacing);
  virtual void reloadData();
  // Rows added at these indexes (the data source already counts them); the
  // rows already shown keep their views unless they move.
  void insertRowsAtIndexes_withAnimation(const NSIndexSet& indexes, NSTableViewAnimationOptions options);

  // Geometry (flipped: row 0 at the top).
  NSRect rectOfRow(NSInteger row) const;
  NSRect rectOfColumn(NSInteger column) const;
  NSInteger rowAtPoint(NSPoint point) const;
  NSInteger columnAtPoint(NSPoint point) const;
  void scrollRowToVisible(NSInteger row);
  std::shared_ptr<NSScrollView> enclosingScrollView() const;

  // Views of the visible rows (nullptr for a row out of view unless asked
  // to make it).
  std::shared_ptr<NSView> viewAtColumn_row_makeIfNecessary(NSInteger column, NSInteger row, bool make);
  std::shared_ptr<NSTableRowView> rowViewAtRow_makeIfNecessary(NSInteger row, bool make);
  // A cell view given back earlier under this identifier, or nullptr.
  std::shared_ptr<NSView> makeViewWithIdentifier_owner(const std::string& identifier,
                                                       const std::shared_ptr<NSObject>& owner);
  // The rows that have views now, and every view the table holds (shown
  // cells and the pool).
  NSIndexSet VisibleRows() const;
  size_t PooledViewCount() const;

  // Selection.
  NSInteger selectedRow() const { return selection_.firstIndex(); }
  const NSIndexSet& selectedRowIndexes() const { return selection_; }
  NSInteger numberOfSelectedRows() const { return NSInteger(selection_.count()); }
  bool isRowSelected(NSInteger row) const { return selection_.containsIndex(row); }
  void selectRowIndexes_byExtendingSelection(const NSIndexSet& indexes, bool extend);
  void deselectRow(NSInteger row);
  void deselectAll(NSObject* sender);
  bool allowsEmptySelection() const { return allowsEmpty_; }
  void setAllowsEmptySelection(bool on) { allowsEmpty_ = on; }
  bool allowsMultipleSelection() const { return allowsMultiple_; }
  void setAllowsMultipleSelection(bool on) { allowsMultiple_ = on; }
  NSTableViewSelectionHighlightStyle selectionHighlightStyle() const { return highlightStyle_; }
  void setSelectionHighlightStyle(NSTableViewSelectionHighlightStyle style);

  // Clicks.
  const SEL& doubleAction() const { return doubleAction_; }
  void setDoubleAction(SEL action) { doubleAction_ = std::move(action); }
  NSInteger clickedRow() const { return clickedRow_; }
  NSInteger clickedColumn() const { return clickedColumn_; }

  std::shared_ptr<NSColor> backgroundColor() const { return background_; }
  void setBackgroundColor(std::shared_ptr<NSColor> color);

  bool isFlipped() const override { return true; }
  void drawRect(NSRect dirtyRect) override;
  void mouseDown(NSEvent* event) override;
  // The keyboard: the up and down arrows move the selection (with Shift
  // they extend it where several rows may be chosen), Home and End scroll
  // to the ends, Page Up and Page Down by a page, Return sends the double
  // action for the selected row.
  bool acceptsFirstResponder() const override { return true; }
  void keyDown(NSEvent* event) override;
  void clipViewDidChangeVisibleRect(NSClipView& clip) override;

  // From the columns and the header.
  void ColumnsDidChange();
  void HeaderClicked(NSInteger column);

 protected:
  // What an outline view answers differently.
  virtual NSInteger QueryRowCount();
  virtual CGFloat QueryRowHeight();
  virtual std::shared_ptr<NSView> QueryView(NSTableColumn* column, NSInteger row);
  virtual std::shared_ptr<NSTableRowView> QueryRowView(NSInteger row);
  virtual bool QuerySelectionShouldChange();
  virtual bool QueryShouldSelectRow(NSInteger row);
  virtual void NotifySelectionDidChange();
  // The cell's frame inside its row view.
  virtual NSRect CellFrame(NSInteger column, NSInteger row) const;
  // A row's views were just made.
  virtual void RowDidLoad(NSInteger, NSTableRowView&) {}

  // Drops every row's views and lays out again (counts already known).
  void ReloadVisibleRows();
  // Recounts rows and height, sizes the table, lays out the visible rows.
  void Recount();
  // Sets the selection as code, telling the delegate when it changed.
  void SetSelection(const NSIndexSet& rows, bool notify);
  // The selection without telling anyone (rows moved, not changed).
  void ReplaceSelectionSilently(const NSIndexSet& rows);
  void UserSelectRow(NSInteger row);
  NSInteger rowCount_ = 0;

 private:
  struct Row {
    std::shared_ptr<NSTableRowView> view;
    std::vector<std::shared_ptr<NSView>> cells;
  };
  void UpdateFrame();
  void LinkHeader();
  void LayoutRows();
  void LoadRow(NSInteger row);
  void RecycleRow(Row& row);
  void TrimPool();
  void ApplyColumnAutoresizing(CGFloat width);
  NSRect VisibleRect() const;
  CGFloat RowPitch() const { return rowPitch_; }
  CGFloat ColumnsWidth() const;

  std::weak_ptr<NSTableViewDataSource> dataSource_;
  std::weak_ptr<NSTableViewDelegate> delegate_;
  std::vector<std::shared_ptr<NSTableColumn>> columns_;
  std::shared_ptr<NSTableHeaderView> headerView_;
  NSTableViewColumnAutoresizingStyle autoresizing_ = NSTableViewLastColumnOnlyAutoresizingStyle;
  bool allowsColumnResizing_ = true;
  CGFloat rowHeight_ = 17;
  CGFloat rowPitch_ = 19;
  NSSize spacing_{3, 2};
  std::map<NSInteger, Row> rows_;
  std::unordered_map<std::string, std::vector<std::shared_ptr<NSView>>> pool_;
  NSIndexSet selection_;
  bool allowsEmpty_ = true;
  bool allowsMultiple_ = false;
  NSTableViewSelectionHighlightStyle highlightStyle_ = NSTableViewSelectionHighlightStyleRegular;
  SEL doubleAction_;
  NSInteger clickedRow_ = -1;
  NSInteger clickedColumn_ = -1;
  std::shared_ptr<NSColor> background_;
  bool laying_ = false;
  bool adjustingColumns_ = false;
  CGFloat lastClipWidth_ = -1;
};
