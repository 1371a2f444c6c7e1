/*
 * Shows the list manager's shown list of found files in a six-column table. Rows come from a
 * FoundFileRows copy: a replaced list invalidates it and reloads the table, an appended batch
 * inserts just its rows at the end, and tick changes refresh the tick cells this view has handed
 * out. The header's tick cell follows the manager on its own, showing whether all, none or some
 * files are ticked, and a click on it ticks or unticks every file. shareInstance answers the last
 * view built through initWithFrame, which is held only weakly.
 */
#include "ui/browser/NSFileListPreView.h"

#include <algorithm>
#include <cmath>

#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSIndexSet.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "scan/NSFileData.h"
#include "scan/NSPreViewFileListManager.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/NSString+MyExtensions.h"
#include "toolkit/ui/NSString+MyExtensionsMeasure.h"
#include "toolkit/ui/BDTableRowView.h"

namespace {

std::weak_ptr<NSFileListPreView>& Last() {
  // The weak pointer is allocated once and never freed, so it stays usable during exit; it does
  // not keep any view alive.
  static auto* last = new std::weak_ptr<NSFileListPreView>();
  return *last;
}

struct ColumnSpec {
  const char* identifier;
  const char* titleKey;  // nullptr: no title
  double width, min, max;  // 0: the table's default
};
// The order matters: UpdateLanguage pairs kColumns[i] with columns_[i], and drawRect resizes
// columns_[3], the path column.
constexpr ColumnSpec kColumns[] = {
    {"FileSelect", nullptr, 30, 30, 30},        {"FileName", "SelecAllNameBt", 0, 0, 300},
    {"FileSize", "ListSizeTitle", 70, 50, 100}, {"FilePath", "PathBt", 200, 0, 0},
    {"FileModifyTime", "ListTimeTitle", 130, 80, 200}, {"FilePreView", "ListPreviewTitle", 0, 30, 180},
};

}  // namespace

void NSSelectTableHeaderCell::DefaultSelect() {
  // The tick starts hidden with none ticked; Build shows it again right after.
  SelectHidden_ = true;
  setSelect(0);
}

void NSSelectTableHeaderCell::setSelect(int32_t select) { Select_ = select; }

void NSSelectTableHeaderCell::Follow(const std::shared_ptr<NSPreViewFileListManager>& lists,
                                     std::function<void()> redraw) {
  std::weak_ptr<NSObject> weak = weak_from_this();
  std::weak_ptr<NSPreViewFileListManager> weakLists = lists;
  following_ = FileListFollower::Follow(
      lists, [weak, weakLists, redraw = std::move(redraw)](const FileListFollower::Change& change,
                                                           FileListFollower::Prepared*) {
        // A new search, filter or sort is followed by its pass.
        if (change.kind == FileListFollower::Change::kSortFilter) return;
        // The cell and the manager are captured weakly, so a change that arrives after either is
        // gone does nothing.
        auto self = std::static_pointer_cast<NSSelectTableHeaderCell>(weak.lock());
        auto lists = weakLists.lock();
        if (!self || !lists) return;
        // The manager's answer is stored as Select_, which SelectImageName maps as 0 to unticked,
        // 1 to ticked and any other value to the third image.
        self->setSelect(lists->isAllSelectPreViewFile());
        if (redraw) redraw();
      });
}

std::string NSSelectTableHeaderCell::SelectImageName() const {
  return Select_ == 0 ? "Check_NO" : Select_ == 1 ? "Check_YES" : "Check";
}

void NSSelectTableHeaderCell::drawWithFrame_inView(NSRect cellFrame, NSView* controlView) {
  NSTableHeaderCell::drawWithFrame_inView(cellFrame, controlView);
  // The header draws its title first. The tick image is then centred over it, but only when it is
  // not hidden and the image is found.
  if (SelectHidden_) return;
  auto image = NSImage::imageNamed(SelectImageName());
  if (!image) return;
  const NSSize s = image->size();
  image->drawInRect(NSMakeRect(cellFrame.origin.x + (cellFrame.size.width - s.width) * 0.5,
                               cellFrame.origin.y + (cellFrame.size.height - s.height) * 0.5, s.width, s.height));
}

std::shared_ptr<NSFileListPreView> NSFileListPreView::initWithFrame(NSRect frame) {
  auto list = std::make_shared<NSFileListPreView>(frame);
  // Build runs before the view is published, so shareInstance never answers a half-built view.
  list->Build(NSPreViewFileListManager::shareInstance());
  Last() = list;
  return list;
}

std::shared_ptr<NSFileListPreView> NSFileListPreView::shareInstance() { return Last().lock(); }

NSFileListPreView::NSFileListPreView(NSRect frame) : NSView(frame) {}

void NSFileListPreView::Build(std::shared_ptr<NSPreViewFileListManager> lists) {
  const NSSize s = frame().size;
  // Build needs the view already owned by a shared_ptr, which initWithFrame provides. Every
  // callback captures it weakly, so neither follower token keeps it alive.
  std::weak_ptr<NSFileListPreView> weak = std::static_pointer_cast<NSFileListPreView>(shared_from_this());
  rows_.Follow(lists);
  following_ = FileListFollower::Follow(
      lists, [weak](const FileListFollower::Change& change, FileListFollower::Prepared* prepared) {
        if (auto self = weak.lock()) self->ListChanged(change, prepared);
      });
  SelectCell_ = std::make_shared<NSSelectTableHeaderCell>();
  SelectCell_->setStringValue("");
  SelectCell_->DefaultSelect();
  SelectCell_->setSelectHidden(false);
  // This callback reads FileListTableView_ when it runs, not when it is made.
  SelectCell_->Follow(lists, [weak] {
    auto self = weak.lock();
    if (!self) return;
    if (auto header = self->FileListTableView_->headerView()) header->setNeedsDisplay(true);
  });
  FileListTableView_ = std::make_shared<NSTableView>(NSMakeRect(0, 0, s.width, s.height));
  for (const auto& c : kColumns) {
    auto column = std::make_shared<NSTableColumn>(c.identifier);
    // A width of 0 leaves the table's default width.
    if (c.width > 0) column->setWidth(c.width);
    // The size column starts wide enough for its widest text (a size just
    // under a step, "1000.00byte"), with the label's insets and the
    // spacing between cells, within its largest width.
    if (std::string(c.identifier) == "FileSize")
      column->setWidth(std::min(c.max, std::max(c.width, std::ceil(double(NSString_MyExtensions::WidthForString(
                                                                      NSString_MyExtensions::byte(1000), 13)) +
                                                                  4 + FileListTableView_->intercellSpacing().width))));
    // The name column starts wide enough for a name the deep scan makes
    // ("F" and nine digits, with the longest extensions it writes).
    if (std::string(c.identifier) == "FileName") {
      double widest = 0;
      for (const char* ext : {".docx", ".xlsx", ".pptx", ".webp", ".heic", ".jpeg", ".tiff"})
        widest = std::max(widest, double(NSString_MyExtensions::WidthForString(
                                      NSString_MyExtensions::CreateFileName(ext, 888888888), 13)));
      // This only widens the column, and the maximum of 300 set below applies afterwards.
      column->setWidth(std::max(column->width(), std::ceil(widest) + 4 + FileListTableView_->intercellSpacing().width));
    }
    if (c.min > 0) column->setMinWidth(c.min);
    if (c.max > 0) column->setMaxWidth(c.max);
    if (c.titleKey) column->setTitle(LocalizedText(c.titleKey));
    else column->setHeaderCell(SelectCell_);
    FileListTableView_->addTableColumn(column);
    columns_.push_back(column);
  }
  FileListTableView_->setAllowsEmptySelection(true);
  // The view is its table's target, delegate and data source; a double click runs FileSelectEvent.
  FileListTableView_->setTarget(shared_from_this());
  FileListTableView_->setDoubleAction(ZK_SEL(NSFileListPreView, FileSelectEvent));
  auto self = std::static_pointer_cast<NSFileListPreView>(shared_from_this());
  FileListTableView_->setDelegate(std::static_pointer_cast<NSTableViewDelegate>(self));
  FileListTableView_->setDataSource(std::static_pointer_cast<NSTableViewDataSource>(self));
  FileListTableScrollView_ = std::make_shared<NSScrollView>(NSMakeRect(0, 0, s.width, s.height));
  FileListTableScrollView_->setBorderType(NSNoBorder);
  FileListTableScrollView_->setDrawsBackground(false);
  FileListTableScrollView_->setDocumentView(FileListTableView_);
  FileListTableScrollView_->setHasVerticalScroller(true);
  FileListTableScrollView_->setHasHorizontalScroller(true);
  FileListTableScrollView_->setAutohidesScrollers(true);
  addSubview(FileListTableScrollView_);
  // Two white squares cover the scroller corners; drawRect keeps them at the right edge.
  VerticalView_ = std::make_shared<NSViewColor>(NSMakeRect(s.width - 16, s.height - 27, 16, 27));
  HorizontalView_ = std::make_shared<NSViewColor>(NSMakeRect(s.width - 16, 0, 16, 16));
  for (auto& v : {VerticalView_, HorizontalView_}) {
    v->setBackgroundColor(NSColor::whiteColor());
    addSubview(v);
  }
}

std::shared_ptr<NSFileData> NSFileListPreView::FileAt(NSInteger row) const {
  // A negative row, or a row past the copy, answers nullptr.
  return row >= 0 ? rows_.At(size_t(row)) : nullptr;
}

NSInteger NSFileListPreView::numberOfRowsInTableView(NSTableView*) {
  // Each row count lets the copy refresh itself first, so a reloadData after RefreshData takes the
  // shown list anew.
  return NSInteger(rows_.Count());
}

std::shared_ptr<NSView> NSFileListPreView::tableView_viewForTableColumn_row(NSTableView* table, NSTableColumn* column,
                                                                            NSInteger row) {
  auto file = FileAt(row);
  if (!file || !column) return nullptr;
  const std::string& id = column->identifier();
  auto owner = shared_from_this();
  if (id == "FileSelect") {
    auto cell = ListCell<NSFileSelectTableCellView>(table, "NSFileSelectTableCellView", owner, 30);
    cell->setFileData(file);
    // A reused cell is moved to the end rather than listed twice, so CellViewArr_ holds each tick
    // cell once; ListChanged compares its size with a batch's size.
    CellViewArr_.erase(std::remove(CellViewArr_.begin(), CellViewArr_.end(), cell), CellViewArr_.end());
    CellViewArr_.push_back(cell);
    std::weak_ptr<NSFileListPreView> weak = std::static_pointer_cast<NSFileListPreView>(shared_from_this());
    // The handler is replaced on each reuse. The file comes from the cell, so the tick goes to the
    // file the cell shows now.
    cell->handlerSelect = [weak](const std::shared_ptr<NSFileData>& f, bool ticked) {
      if (auto self = weak.lock()) self->RowTicked(f, ticked);
    };
    return cell;
  }
  std::string text;
  std::string cls;
  if (id == "FileName") text = NSFileListTexts::Name(*file), cls = "NSFileNameTableCellView";
  else if (id == "FileSize") text = NSFileListTexts::Size(*file), cls = "NSFileSizeTableCellView";
  else if (id == "FilePath") text = NSFileListTexts::Path(*file), cls = "NSFilePathTableCellView";
  else if (id == "FileModifyTime") text = NSFileListTexts::ModifyTime(*file), cls = "NSFileModifyTimeTableCellView";
  // Each text column reuses cells under its own identifier, all of the same class.
  if (!cls.empty()) {
    auto cell = ListCell<NSFileTextTableCellView>(table, cls, owner, 15);
    cell->setText(text);
    return cell;
  }
  if (id == "FilePreView") {
    auto cell = ListCell<NSFilePreViewTableCellView>(table, "NSFilePreViewTableCellView", owner, 30);
    cell->PreViewFile = file;
    std::weak_ptr<NSFileListPreView> weak = std::static_pointer_cast<NSFileListPreView>(shared_from_this());
    cell->handlerPreView = [weak](const std::shared_ptr<NSFileData>& f) {
      auto self = weak.lock();
      if (self && self->handlerPreView) self->handlerPreView(f);
    };
    return cell;
  }
  return nullptr;
}

// Every row gets a new BDTableRowView; row views are not reused.
std::shared_ptr<NSTableRowView> NSFileListPreView::tableView_rowViewForRow(NSTableView*, NSInteger) {
  return std::make_shared<BDTableRowView>(NSMakeRect(0, 0, 0, 0));
}

void NSFileListPreView::ListChanged(const FileListFollower::Change& change, FileListFollower::Prepared* prepared) {
  using Change = FileListFollower::Change;
  switch (change.kind) {
    case Change::kShownReplaced:
      // A copy made off the main thread is handed to the rows before the reload, so Count can take
      // it instead of copying the list.
      if (prepared) PrepareRows(std::move(prepared->rows), prepared->version);
      RefreshData();
      break;
    case Change::kShownAppended:
      AppendRows(change.files);
      break;
    case Change::kTicks:
      // A few files: their cells; many: every tick cell (there are only as
      // many as rows fit on screen).
      if (change.everyFile || change.files.size() > CellViewArr_.size()) {
        CheckCellsSelectState();
      } else {
        for (const auto& f : change.files) CheckCellSelectState(f);
      }
      break;
    case Change::kSortFilter:
      break;
  }
}

void NSFileListPreView::RowTicked(const std::shared_ptr<NSFileData>& file, bool ticked) {
  if (!file) return;
  // The clicked cell has already set its own image; only the manager is told here.
  rows_.Tick(file, ticked);
}

void NSFileListPreView::tableView_didClickTableColumn(NSTableView*, NSTableColumn* column) {
  if (!column) return;
  if (column->identifier() == "FileSelect") {
    // From all, none; from none or some, all. The header shows what was
    // asked for.
    const bool untick = SelectCell_->Select() == 1;
    if (untick) rows_.Lists()->AllNoSelectPreViewFile();
    else rows_.Lists()->AllSelectPreViewFile();
    SelectCell_->setSelect(untick ? 0 : 1);
    if (auto header = FileListTableView_->headerView()) header->setNeedsDisplay(true);
    return;
  }
  // Any other column asks for a sort by its identifier.
  if (handlerSort) handlerSort(column->identifier());
}

void NSFileListPreView::FileSelectEvent(NSObject*) {
  const NSInteger row = FileListTableView_->selectedRow();
  // The row is looked up in a fresh copy of the manager's shown list, not in the rows copy. A row
  // outside that list is logged with the list's length and the row.
  const auto shownNow = rows_.Lists()->FilterPreViewFileList();
  if (row >= 0 && size_t(row) < shownNow.size()) {
    if (handlerPreView) handlerPreView(shownNow[size_t(row)]);
    return;
  }
  zk::LogLine(zk::Format("【日志】异常 - 文件列表双击预览文件[总数量:%lu][选中:%lu]", uint64_t(shownNow.size()),
                         uint64_t(row)));
}

void NSFileListPreView::RefreshData() {
  // Invalidate must come first so that the row count the reload asks for takes the list whole.
  rows_.Invalidate();
  FileListTableView_->reloadData();
}

void NSFileListPreView::AppendRows(const FoundFileRows::FileList& files) {
  if (files.empty()) return;
  const NSInteger before = FileListTableView_->numberOfRows();
  // The new files went to the end of the shown list: the rows take them on
  // in the same order, at the cost of the batch alone.
  rows_.Append(files);
  const NSInteger count = NSInteger(rows_.size());
  // Example: the table had 100 rows and a batch of 10 brings the rows to 110, so rows 100 to 109
  // fade in. If the list was taken whole and only 105 rows remain, n is 5 and rows 100 to 104 are
  // inserted.
  const NSInteger n = std::min<NSInteger>(NSInteger(files.size()), count - before);
  if (n <= 0) return;
  FileListTableView_->insertRowsAtIndexes_withAnimation(NSIndexSet::indexSetWithIndexesInRange(count - n, n),
                                                       NSTableViewAnimationEffectFade);
}

void NSFileListPreView::ClearData() {
  RefreshData();
  // Tick cells handed out before the clear are no longer refreshed by tick changes.
  CellViewArr_.clear();
}

void NSFileListPreView::CheckAllSelectState() {
  SelectCell_->setSelect(rows_.Lists()->isAllSelectPreViewFile());
  if (auto header = FileListTableView_->headerView()) header->setNeedsDisplay(true);
}

void NSFileListPreView::CheckCellSelectState(const std::shared_ptr<NSFileData>& file) {
  const auto& lists = rows_.Lists();
  for (auto& cell : CellViewArr_)
    if (cell->FileData() == file) cell->SetSelectState(lists->CheckPreViewFileSelectState(file));
  CheckAllSelectState();
}

void NSFileListPreView::CheckCellsSelectState() {
  const auto& lists = rows_.Lists();
  for (auto& cell : CellViewArr_)
    if (auto file = cell->FileData()) cell->SetSelectState(lists->CheckPreViewFileSelectState(file));
  CheckAllSelectState();
}

void NSFileListPreView::UpdateLanguage() {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (kColumns[i].titleKey) columns_[i]->setTitle(LocalizedText(kColumns[i].titleKey));
  FileListTableView_->reloadData();
}

void NSFileListPreView::drawRect(NSRect dirtyRect) {
  NSView::drawRect(dirtyRect);
  const NSSize s = frame().size;
  if (FileListTableScrollView_->frame().size != s) FileListTableScrollView_->setFrame(NSMakeRect(0, 0, s.width, s.height));
  // Below 600 points the columns keep their widths. Above that, the path column takes the whole
  // difference between the view's width and the columns' widths plus 120, and never drops below
  // 10. Example: columns summing 700 in a 900-point view give T = 820 and delta = 80, so the path
  // column grows by 80.
  if (std::floor(s.width) >= 600) {
    double sum = 0;
    for (const auto& c : columns_) sum += c->width();
    const double T = std::floor(sum + 120);
    const double delta = s.width - T;
    if (std::abs(delta) >= 1) columns_[3]->setWidth(std::max(10.0, columns_[3]->width() + delta));
  }
  // The corner squares keep their sizes at the right edge: one ends at the view's height and the
  // other starts at y = 0.
  VerticalView_->setFrameOrigin({s.width - VerticalView_->frame().size.width, s.height - VerticalView_->frame().size.height});
  HorizontalView_->setFrameOrigin({s.width - HorizontalView_->frame().size.width, 0});
}
