// The list mode of the scan page: a table of the files the list manager
// shows for the selected tree node (tick, name, size, path, modification
// time, preview). A row's tick selects its file for recovery, the tick
// column's header ticks or clears every shown file, the other headers ask
// the page to sort, a double click or the preview button asks it to preview.
// Files found while a scan runs are appended as rows.
//
// The list follows the list manager: a new shown list reloads it, new files
// become rows, and a tick made anywhere (a row, the grid, a tree's box, a
// header) re-reads the tick cells; the header tick follows it on its own.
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
#include "ui/browser/FileListFollower.h"
#include "ui/browser/NSFileListCells.h"

class NSFileData;
class NSPreViewFileListManager;

// The tick column's header: the tick of every shown file.
class NSSelectTableHeaderCell : public NSTableHeaderCell {
 public:
  void DefaultSelect();
  // 1 all, 0 none, anything else some.
  void setSelect(int32_t select);
  int32_t Select() const { return Select_; }
  void setSelectHidden(bool hidden) { SelectHidden_ = hidden; }
  // Follows the list manager's ticks and shown list: the tick shows whether
  // all, some or none of the shown files are ticked; `redraw` runs after
  // each change.
  void Follow(const std::shared_ptr<NSPreViewFileListManager>& lists, std::function<void()> redraw);
  std::string SelectImageName() const;
  void drawWithFrame_inView(NSRect cellFrame, NSView* controlView) override;

 private:
  bool SelectHidden_ = true;
  int32_t Select_ = 0;
  std::shared_ptr<void> following_;
};

class NSFileListPreView : public NSView, public NSTableViewDataSource, public NSTableViewDelegate {
 public:
  // A list that follows the shared list manager.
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
  // Every tick cell handed out takes its file's tick again.
  void CheckCellsSelectState();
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
  void Build(std::shared_ptr<NSPreViewFileListManager> lists);
  void ListChanged(const FileListFollower::Change& change, FileListFollower::Prepared* prepared);
  void AppendRows(const FoundFileRows::FileList& files);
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
  std::shared_ptr<void> following_;
};
