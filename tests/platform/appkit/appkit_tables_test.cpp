// Tables and outlines over fake data sources in real windows: views only
// for visible rows and reused by identifier, insertion at the end, the
// selection by click and by code, and an outline that keeps its expanded
// and selected items across reloads.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/appkit/NSGraphicsContext.h"
#include "platform/appkit/NSOutlineView.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSTableCellView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/appkit/testing/AppKitDriver.h"

namespace {

class RowCell : public NSTableCellView {
 public:
  using NSTableCellView::NSTableCellView;
  NSInteger row = -1;
  std::string text;
  void drawRect(NSRect) override {
    if (auto* c = NSGraphicsContext::currentContext())
      c->drawText(text, NSFont::systemFontOfSize(13)->toQFont(), NSColor(0, 0, 0, 1), bounds(),
                  Qt::AlignLeft | Qt::AlignVCenter);
  }
};

class FakeTable : public NSObject, public NSTableViewDataSource, public NSTableViewDelegate {
 public:
  NSInteger rows = 0;
  int made = 0;      // cells made new
  int asked = 0;     // cells asked for
  int selectionChanges = 0;
  int doubleClicks = 0;
  NSInteger doubleClickedRow = -2;
  bool refuseSelection = false;
  std::vector<std::string> clickedColumns;

  NSInteger numberOfRowsInTableView(NSTableView*) override { return rows; }
  CGFloat tableView_heightOfRow(NSTableView*, NSInteger) override { return 30; }
  std::shared_ptr<NSView> tableView_viewForTableColumn_row(NSTableView* table, NSTableColumn* column,
                                                           NSInteger row) override {
    ++asked;
    auto cell = std::dynamic_pointer_cast<RowCell>(table->makeViewWithIdentifier_owner(column->identifier(), nullptr));
    if (!cell) {
      cell = std::make_shared<RowCell>(NSMakeRect(0, 0, 100, 30));
      cell->setIdentifier(column->identifier());
      ++made;
    }
    cell->row = row;
    cell->text = column->identifier() + std::to_string(row);
    return cell;
  }
  bool tableView_shouldSelectRow(NSTableView*, NSInteger) override { return !refuseSelection; }
  void tableViewSelectionDidChange(const NSNotification&) override { ++selectionChanges; }
  void tableView_didClickTableColumn(NSTableView*, NSTableColumn* column) override {
    clickedColumns.push_back(column->identifier());
  }
  void DoubleClicked(NSObject* sender) {
    ++doubleClicks;
    doubleClickedRow = static_cast<NSTableView*>(sender)->clickedRow();
  }
};

struct TableWindow {
  std::shared_ptr<NSWindow> window;
  std::shared_ptr<NSScrollView> scroll;
  std::shared_ptr<NSTableView> table;
  std::shared_ptr<FakeTable> data = std::make_shared<FakeTable>();

  explicit TableWindow(NSInteger rows, std::shared_ptr<NSTableView> t = std::make_shared<NSTableView>()) {
    table = std::move(t);
    window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 400, 323), NSWindowStyleMaskBorderless);
    scroll = std::make_shared<NSScrollView>(NSMakeRect(0, 0, 400, 323));
    scroll->setHasVerticalScroller(true);
    scroll->setAutohidesScrollers(true);
    for (const char* id : {"Name", "Size"}) {
      auto column = NSTableColumn::initWithIdentifier(id);
      column->setTitle(id);
      column->setWidth(150);
      table->addTableColumn(column);
    }
    scroll->setDocumentView(table);
    window->contentView()->addSubview(scroll);
    data->rows = rows;
    table->setDataSource(data);
    table->setDelegate(data);
    window->makeKeyAndOrderFront(nullptr);
  }
  // Cells shown now, by row.
  std::map<NSInteger, std::shared_ptr<RowCell>> Shown(NSInteger column = 0) {
    std::map<NSInteger, std::shared_ptr<RowCell>> shown;
    for (NSInteger r : table->VisibleRows())
      shown[r] = std::dynamic_pointer_cast<RowCell>(table->viewAtColumn_row_makeIfNecessary(column, r, false));
    return shown;
  }
};

TEST(AppKitTables, OnlyVisibleRowsHaveViewsAndScrollingReusesThem) {
  zktest::AppKitDriver driver;
  TableWindow t(100000);
  EXPECT_EQ(t.table->numberOfRows(), 100000);
  // 300 points under a 23-point header, rows 32 apart (30 + spacing).
  auto clip = t.scroll->contentView();
  EXPECT_EQ(clip->frame().size.height, 300);
  EXPECT_EQ(t.table->frame().size.height, 100000 * 32);
  EXPECT_EQ(t.table->VisibleRows().count(), 10u);  // 300 / 32 = 9.4
  auto shown = t.Shown();
  ASSERT_EQ(shown.size(), 10u);
  for (auto& [row, cell] : shown) {
    ASSERT_TRUE(cell) << row;
    EXPECT_EQ(cell->row, row);
    EXPECT_EQ(cell->text, "Name" + std::to_string(row));
  }
  const int madeAtStart = t.data->made;
  EXPECT_EQ(madeAtStart, 20);

  // Scroll through 2,000 rows in small and large steps: the views made stay
  // about one screen, whatever the distance.
  for (int y = 0; y < 2000 * 32; y += 97) clip->scrollToPoint({0, double(y)});
  clip->scrollToPoint({0, 50000.0 * 32});
  EXPECT_LE(t.data->made, madeAtStart + 4);
  EXPECT_LE(t.table->PooledViewCount(), 2 * (t.table->VisibleRows().count() + 2));
  shown = t.Shown(1);
  EXPECT_EQ(shown.begin()->first, 50000);
  EXPECT_EQ(shown.begin()->second->text, "Size50000");
  // Every cell held is shown in exactly one row.
  std::set<RowCell*> distinct;
  for (auto& [row, cell] : shown) distinct.insert(cell.get());
  EXPECT_EQ(distinct.size(), shown.size());

  // The scroller follows, and the end stops at the last row.
  EXPECT_NEAR(t.scroll->verticalScroller()->doubleValue(), 50000.0 * 32 / (100000 * 32 - 300), 1e-6);
  clip->scrollToPoint({0, 1e12});
  EXPECT_EQ(t.table->VisibleRows().lastIndex(), 99999);
  EXPECT_EQ(t.scroll->verticalScroller()->doubleValue(), 1.0);
  EXPECT_FALSE(zktest::AppKitDriver::SavePNG(driver.Grab(*t.window), "table").empty());
}

TEST(AppKitTables, RowsInsertedAtTheEndAskOnlyForWhatShows) {
  zktest::AppKitDriver driver;
  TableWindow t(5);
  EXPECT_EQ(t.table->VisibleRows().count(), 5u);
  t.table->selectRowIndexes_byExtendingSelection({3}, false);
  const int asked = t.data->asked;
  // Appending 1,000 rows: rows 5 to 9 come into view; nothing else is asked.
  t.data->rows = 1005;
  t.table->insertRowsAtIndexes_withAnimation(NSIndexSet::indexSetWithIndexesInRange(5, 1000),
                                             NSTableViewAnimationEffectFade);
  EXPECT_EQ(t.table->numberOfRows(), 1005);
  EXPECT_EQ(t.data->asked - asked, 2 * 5);
  EXPECT_EQ(t.table->selectedRow(), 3);
  // Another batch, with the end out of view: no cell is asked for at all.
  t.data->rows = 2005;
  t.table->insertRowsAtIndexes_withAnimation(NSIndexSet::indexSetWithIndexesInRange(1005, 1000),
                                             NSTableViewAnimationEffectFade);
  EXPECT_EQ(t.data->asked - asked, 2 * 5);
  EXPECT_EQ(t.table->frame().size.height, 2005 * 32);
  // An insertion whose count disagrees with the data source reads all again.
  t.table->insertRowsAtIndexes_withAnimation({0}, NSTableViewAnimationEffectNone);
  EXPECT_EQ(t.table->numberOfRows(), 2005);
}

TEST(AppKitTables, ClicksSelectAndDoubleClicksSendTheDoubleAction) {
  zktest::AppKitDriver driver;
  TableWindow t(20);
  t.table->setTarget(t.data);
  t.table->setDoubleAction(ZK_SEL(FakeTable, DoubleClicked));
  auto row2 = t.table->rowViewAtRow_makeIfNecessary(2, false);
  ASSERT_TRUE(row2);
  driver.Click(*row2);
  EXPECT_EQ(t.table->selectedRow(), 2);
  EXPECT_TRUE(row2->isSelected());
  EXPECT_EQ(t.data->selectionChanges, 1);
  driver.Click(*row2);  // the same row again: no change
  EXPECT_EQ(t.data->selectionChanges, 1);

  driver.DoubleClick(*t.table->viewAtColumn_row_makeIfNecessary(1, 4, false));
  EXPECT_EQ(t.data->doubleClicks, 1);
  EXPECT_EQ(t.data->doubleClickedRow, 4);
  EXPECT_EQ(t.table->selectedRow(), 4);

  // Selecting from code tells the delegate too; the delegate may refuse a
  // click but not code.
  t.table->selectRowIndexes_byExtendingSelection({7}, false);
  EXPECT_EQ(t.data->selectionChanges, 3);
  t.data->refuseSelection = true;
  driver.Click(*t.table->rowViewAtRow_makeIfNecessary(1, false));
  EXPECT_EQ(t.table->selectedRow(), 7);
  // A reload that drops the selected row reports it.
  t.data->rows = 5;
  t.table->reloadData();
  EXPECT_EQ(t.table->selectedRow(), -1);
  EXPECT_EQ(t.data->selectionChanges, 4);

  // Header clicks report their column.
  auto header = t.table->headerView();
  ASSERT_TRUE(header && header->window());
  driver.Click(*header, {200, 10});
  driver.Click(*header, {10, 10});
  EXPECT_EQ(t.data->clickedColumns, (std::vector<std::string>{"Size", "Name"}));
}

// A tree of folders holding files; folders and files are objects told apart
// by identity.
class Entry : public NSObject {
 public:
  explicit Entry(std::string n) : name(std::move(n)) {}
  std::string name;
  std::vector<std::shared_ptr<Entry>> children;
  bool folder = false;
};

class FakeTree : public NSObject, public NSOutlineViewDataSource, public NSOutlineViewDelegate {
 public:
  std::vector<std::shared_ptr<Entry>> roots;
  int selectionChanges = 0;
  int childCalls = 0;

  const std::vector<std::shared_ptr<Entry>>& Of(const id& item) {
    return item ? std::static_pointer_cast<Entry>(item)->children : roots;
  }
  NSInteger outlineView_numberOfChildrenOfItem(NSOutlineView*, const id& item) override {
    return NSInteger(Of(item).size());
  }
  id outlineView_child_ofItem(NSOutlineView*, NSInteger index, const id& item) override {
    ++childCalls;
    return Of(item).at(size_t(index));
  }
  bool outlineView_isItemExpandable(NSOutlineView*, const id& item) override {
    return std::static_pointer_cast<Entry>(item)->folder;
  }
  CGFloat outlineView_heightOfRowByItem(NSOutlineView*, const id&) override { return 30; }
  std::shared_ptr<NSView> outlineView_viewForTableColumn_item(NSOutlineView* outline, NSTableColumn*,
                                                              const id& item) override {
    auto cell = std::dynamic_pointer_cast<RowCell>(outline->makeViewWithIdentifier_owner("NSFileTreeCell", nullptr));
    if (!cell) {
      cell = std::make_shared<RowCell>();
      cell->setIdentifier("NSFileTreeCell");
    }
    cell->text = std::static_pointer_cast<Entry>(item)->name;
    return cell;
  }
  void outlineViewSelectionDidChange(const NSNotification&) override { ++selectionChanges; }

  std::shared_ptr<Entry> Folder(const std::string& name, int files) {
    auto f = std::make_shared<Entry>(name);
    f->folder = true;
    for (int i = 0; i < files; ++i) f->children.push_back(std::make_shared<Entry>(name + "/" + std::to_string(i)));
    return f;
  }
};

std::vector<std::string> Names(NSOutlineView& outline) {
  std::vector<std::string> names;
  for (NSInteger r = 0; r < outline.numberOfRows(); ++r)
    names.push_back(std::static_pointer_cast<Entry>(outline.itemAtRow(r))->name);
  return names;
}

TEST(AppKitOutlines, ReloadKeepsExpandedAndSelectedItemsWhereverTheyMove) {
  zktest::AppKitDriver driver;
  auto outline = std::make_shared<NSOutlineView>();
  TableWindow t(0, outline);
  auto tree = std::make_shared<FakeTree>();
  auto a = tree->Folder("a", 2), b = tree->Folder("b", 3);
  b->children[1]->folder = true;  // an empty folder inside b
  tree->roots = {a, b};
  outline->setDataSource(tree);
  outline->setDelegate(tree);
  EXPECT_EQ(Names(*outline), (std::vector<std::string>{"a", "b"}));

  outline->expandItem(outline->itemAtRow(1));
  outline->expandItem(a);
  EXPECT_EQ(Names(*outline), (std::vector<std::string>{"a", "a/0", "a/1", "b", "b/0", "b/1", "b/2"}));
  EXPECT_EQ(outline->levelForRow(4), 1);
  EXPECT_EQ(outline->rowForItem(b->children[2]), 6);
  EXPECT_EQ(outline->parentForItem(b->children[2]), b);
  // Expanding an expanded item changes nothing.
  outline->expandItem(a);
  EXPECT_EQ(outline->numberOfRows(), 7);

  // Selecting from code tells the delegate.
  outline->selectRowIndexes_byExtendingSelection({5}, false);
  EXPECT_EQ(tree->selectionChanges, 1);
  const id selected = outline->itemAtRow(5);

  // New files arrive in both folders and a new folder comes first: after the
  // reload both folders are still open and b/1 is still selected, three rows
  // lower, with no selection change reported.
  for (int i = 2; i < 5; ++i) a->children.push_back(std::make_shared<Entry>("a/" + std::to_string(i)));
  b->children.insert(b->children.begin(), std::make_shared<Entry>("b/new"));
  tree->roots.insert(tree->roots.begin(), tree->Folder("0", 1));
  outline->reloadData();
  EXPECT_EQ(Names(*outline), (std::vector<std::string>{"0", "a", "a/0", "a/1", "a/2", "a/3", "a/4", "b", "b/new", "b/0",
                                                       "b/1", "b/2"}));
  EXPECT_TRUE(outline->isItemExpanded(a));
  EXPECT_TRUE(outline->isItemExpanded(b));
  EXPECT_EQ(outline->selectedRow(), 10);
  EXPECT_EQ(outline->itemAtRow(10), selected);
  EXPECT_EQ(tree->selectionChanges, 1);

  // The selected file goes away: the reload reports the change.
  b->children.erase(b->children.begin() + 2);
  outline->reloadData();
  EXPECT_EQ(outline->selectedRow(), -1);
  EXPECT_EQ(tree->selectionChanges, 2);
  // A folder that goes away takes its expansion with it.
  tree->roots.erase(tree->roots.begin() + 1);
  outline->reloadData();
  EXPECT_FALSE(outline->isItemExpanded(a));
  EXPECT_EQ(Names(*outline), (std::vector<std::string>{"0", "b", "b/new", "b/0", "b/2"}));

  // Collapsing a folder with its selected file inside drops the selection.
  outline->selectRowIndexes_byExtendingSelection({3}, false);
  EXPECT_EQ(tree->selectionChanges, 3);
  outline->collapseItem(b);
  EXPECT_EQ(outline->numberOfRows(), 2);
  EXPECT_EQ(outline->selectedRow(), -1);
  EXPECT_EQ(tree->selectionChanges, 4);
}

TEST(AppKitOutlines, AReloadAsksOnlyForExpandedItemsAndVisibleRows) {
  zktest::AppKitDriver driver;
  auto outline = std::make_shared<NSOutlineView>();
  TableWindow t(0, outline);
  auto tree = std::make_shared<FakeTree>();
  for (int f = 0; f < 100; ++f) tree->roots.push_back(tree->Folder("f" + std::to_string(f), 100));
  outline->setDataSource(tree);
  outline->setDelegate(tree);
  for (auto& f : tree->roots) outline->expandItem(f);
  EXPECT_EQ(outline->numberOfRows(), 100 * 101);
  outline->scrollRowToVisible(5000);
  const auto folder = outline->itemAtRow(outline->VisibleRows().firstIndex());
  // A batch of new files in every folder; the reload checks each expanded
  // folder once and asks for the visible rows, not for 10,000 rows.
  for (auto& f : tree->roots) f->children.push_back(std::make_shared<Entry>(f->name + "/new"));
  tree->childCalls = 0;
  outline->reloadData();
  EXPECT_EQ(outline->numberOfRows(), 100 * 102);
  EXPECT_LT(tree->childCalls, 100 + 3 * 12);
  EXPECT_EQ(std::static_pointer_cast<Entry>(outline->itemAtRow(101))->name, "f0/new");
  EXPECT_EQ(std::static_pointer_cast<Entry>(outline->itemAtRow(102))->name, "f1");
  EXPECT_FALSE(zktest::AppKitDriver::SavePNG(driver.Grab(*t.window), "outline").empty());
}

}  // namespace

TEST(AppKitKeyboard, ArrowsWalkTheRowsPagesScrollAndReturnSendsTheDoubleAction) {
  zktest::AppKitDriver driver;
  TableWindow t(50);
  t.table->setTarget(t.data);
  t.table->setDoubleAction(ZK_SEL(FakeTable, DoubleClicked));
  driver.Click(*t.table->viewAtColumn_row_makeIfNecessary(0, 2, false));  // a click gives the table the keys
  EXPECT_EQ(t.window->firstResponder(), t.table);
  EXPECT_EQ(t.table->selectedRow(), 2);
  driver.Key(*t.table, Qt::Key_Down);
  driver.Key(*t.table, Qt::Key_Down);
  EXPECT_EQ(t.table->selectedRow(), 4);
  driver.Key(*t.table, Qt::Key_Up);
  EXPECT_EQ(t.table->selectedRow(), 3);
  EXPECT_EQ(t.data->selectionChanges, 4);  // each move told the delegate
  driver.Key(*t.table, Qt::Key_Return);
  EXPECT_EQ(t.data->doubleClicks, 1);
  EXPECT_EQ(t.data->doubleClickedRow, 3);

  // Walking past the bottom of the view scrolls the new row into view.
  auto clip = t.scroll->contentView();
  for (int i = 0; i < 12; ++i) driver.Key(*t.table, Qt::Key_Down);
  EXPECT_EQ(t.table->selectedRow(), 15);
  EXPECT_TRUE(t.table->VisibleRows().containsIndex(15));
  EXPECT_GT(clip->bounds().origin.y, 0);
  // Home and End scroll to the ends, the pages by about a screen, and none
  // of them moves the selection.
  driver.Key(*t.table, Qt::Key_End);
  EXPECT_TRUE(t.table->VisibleRows().containsIndex(49));
  driver.Key(*t.table, Qt::Key_Home);
  EXPECT_EQ(clip->bounds().origin.y, 0);
  driver.Key(*t.table, Qt::Key_PageDown);
  EXPECT_NEAR(clip->bounds().origin.y, 300 - 32, 1);
  driver.Key(*t.table, Qt::Key_PageUp);
  EXPECT_EQ(clip->bounds().origin.y, 0);
  EXPECT_EQ(t.table->selectedRow(), 15);
  // At the last row Down stays there; the delegate may refuse a move.
  t.table->selectRowIndexes_byExtendingSelection({49}, false);
  driver.Key(*t.table, Qt::Key_Down);
  EXPECT_EQ(t.table->selectedRow(), 49);
  t.data->refuseSelection = true;
  driver.Key(*t.table, Qt::Key_Up);
  EXPECT_EQ(t.table->selectedRow(), 49);
}

TEST(AppKitKeyboard, RightOpensAFolderAndStepsInLeftClosesItOrGoesToItsParent) {
  zktest::AppKitDriver driver;
  auto outline = std::make_shared<NSOutlineView>();
  TableWindow t(0, outline);
  auto tree = std::make_shared<FakeTree>();
  auto a = tree->Folder("a", 2), b = tree->Folder("b", 1);
  tree->roots = {a, b};
  outline->setDataSource(tree);
  outline->setDelegate(tree);
  driver.Process();
  driver.Click(*outline->rowViewAtRow_makeIfNecessary(0, false));
  EXPECT_EQ(outline->selectedRow(), 0);
  driver.Key(*outline, Qt::Key_Right);  // opens a
  EXPECT_TRUE(outline->isItemExpanded(a));
  EXPECT_EQ(outline->selectedRow(), 0);
  driver.Key(*outline, Qt::Key_Right);  // steps into it
  EXPECT_EQ(outline->itemAtRow(outline->selectedRow()), a->children[0]);
  driver.Key(*outline, Qt::Key_Down);
  EXPECT_EQ(outline->itemAtRow(outline->selectedRow()), a->children[1]);
  driver.Key(*outline, Qt::Key_Left);  // a file: to its folder
  EXPECT_EQ(outline->selectedRow(), 0);
  driver.Key(*outline, Qt::Key_Left);  // an open folder: closes
  EXPECT_FALSE(outline->isItemExpanded(a));
  EXPECT_EQ(Names(*outline), (std::vector<std::string>{"a", "b"}));
  driver.Key(*outline, Qt::Key_Down);
  EXPECT_EQ(outline->selectedRow(), 1);
}
