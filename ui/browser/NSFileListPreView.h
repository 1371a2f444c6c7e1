// The list mode of the scan page: a table of the files the list manager
// shows for the selected tree node (tick, name, size, path, modification
// time, preview). A row's tick selects its file for recovery, the tick
// column's header ticks or clears every shown file, the other headers ask
// the page to sort, a double click or the preview button asks it to preview.
// Files found while a scan runs are appended as rows.
#pragma once

#include "ui/browser/FoundFileRows.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSTableColumn.h"
#include "platform/appkit/NSTableHeaderCell.h"
#include "platform/appkit/NSTableView.h"
#include "toolkit/ui/NSViewColor.h"
#include "ui/browser/NSFileListCells.h"

class NSFileData;

// The tick column's header: the tick of every shown file.
class NSSelectTableHeaderCell : public NSTableHeaderCell {
 public:
  void DefaultSelect();
  // 1 all, 0 none, anything else some.
  void setSelect(int32_t select);
  int32_t Select() const { return Select_; }
  void setSelectHidden(bool hidden) { SelectHidden_ = hidden; }
  std::string SelectImageName() const;
  void drawWithFrame_inView(NSRect cellFrame, NSView* controlView) override;

 private:
  bool SelectHidden_ = true;
  int32_t Select_ = 0;
};

class NSFileListPreView : public NSView, public NSTableViewDataSource, public NSTableViewDelegate {
 public:
  static std::shared_ptr<NSFileListPreView> initWithFrame(NSRect frame);
  // The list made last, or nullptr.
  static std::shared_ptr<NSFileListPreView> shareInstance();
  explicit NSFileListPreView(NSRect frame);

  std::function<void(const std::shared_ptr<NSFileData>&)> handlerPreView;
  std::function<void(const std::string& column)> handlerSort;

  void RefreshData();
  // Hands the rows a copy of the shown list made on another thread, for the
  // next RefreshData to take instead of copying it on the main thread.
  void PrepareRows(FoundFileRows::FileList rows, uint64_t version) { rows_.Prepare(std::move(rows), version); }
  void ClearData();
  void CheckAllSelectState();
  void CheckCellSelectState(const std::shared_ptr<NSFileData>& file);
  void UpdateLanguage();
  void FileSelectEvent(NSObject* sender);

  NSInteger numberOfRowsInTableView(NSTableView*) override;
  CGFloat tableView_heightOfRow(NSTableView*, NSInteger) override { return 30; }
  std::shared_ptr<NSView> tableView_viewForTableColumn_row(NSTableView*, NSTableColumn* column, NSInteger row) override;
  std::shared_ptr<NSTableRowView> tableView_rowViewForRow(NSTableView*, NSInteger) override;
  void tableView_didClickTableColumn(NSTableView*, NSTableColumn* column) override;
  void drawRect(NSRect dirtyRect) override;

  std::shared_ptr<NSTableView> FileListTableView() const { return FileListTableView_; }
  std::shared_ptr<NSScrollView> FileListTableScrollView() const { return FileListTableScrollView_; }
  std::shared_ptr<NSSelectTableHeaderCell> SelectCell() const { return SelectCell_; }
  size_t CellCount() const { return CellViewArr_.size(); }

 private:
  void Build();
  void RowTicked(const std::shared_ptr<NSFileData>& file, bool ticked);
  std::shared_ptr<NSFileData> FileAt(NSInteger row) const;

  std::shared_ptr<NSScrollView> FileListTableScrollView_;
  std::shared_ptr<NSTableView> FileListTableView_;
  std::vector<std::shared_ptr<NSFileSelectTableCellView>> CellViewArr_;
  std::shared_ptr<NSSelectTableHeaderCell> SelectCell_;
  std::vector<std::shared_ptr<NSTableColumn>> columns_;
  std::shared_ptr<NSViewColor> VerticalView_, HorizontalView_;
  // The shown list as the table reads it.
  FoundFileRows rows_;
};
