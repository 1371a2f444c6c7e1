// The found-file browser as one model with views that follow it, over a
// fixed list of found files: the three trees, the list with its header tick
// and the grid with its select-all box, side by side in one window and
// wired as the scan page wires them. A tick made in any of them shows in
// all of them; a new shown list (from a pass on another thread too) and the
// files that join it reach the list and the grid.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/Configuration.h"
#include "app/NSLanguage.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSIndexSet.h"
#include "platform/appkit/NSWindow.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/dispatch/Clock.h"
#include "scan/FoundFileTrees.h"
#include "scan/NSPreViewFileListManager.h"
#include "tests/app/app_testing.h"
#include "tests/scan/helpers/found_files.h"
#include "ui/browser/NSFileListPreView.h"
#include "ui/browser/NSFilePathTreeView.h"
#include "ui/browser/NSFileThumbPreView.h"
#include "ui/browser/NSFileTimeTreeView.h"
#include "ui/browser/NSFileTreeCell.h"
#include "ui/browser/NSFileTypeTreeView.h"

namespace {

using FileList = NSPreViewFileListManager::FileList;

char Mark(NSControlStateValue state) {
  return state == NSControlStateValueOn ? '+' : state == NSControlStateValueMixed ? '~' : '-';
}

class BrowserModel : public ::testing::Test {
 protected:
  zktest::AppRoot root;
  zk::VirtualTimeScope clock;
  zktest::AppKitDriver driver;
  scantest::TimeZone zone{"UTC"};
  FoundFileTrees trees;
  std::shared_ptr<NSPreViewFileListManager> lists;
  std::shared_ptr<NSWindow> window;
  std::shared_ptr<NSFileTypeTreeView> types;
  std::shared_ptr<NSFilePathTreeView> paths;
  std::shared_ptr<NSFileTimeTreeView> times;
  std::shared_ptr<NSFileListPreView> list;
  std::shared_ptr<NSFileThumbPreView> grid;

  void SetUp() override {
    NSImage::resetNamedImages();
    NSLanguage::shareInstance();  // the texts of the column titles
    // No thumbnail requests: these tests are about ticks and rows.
    Configuration::shareInstance()->setIsShowThumbnail(false);
    NSPreViewFileListManager::resetSharedInstance();
    lists = NSPreViewFileListManager::shareInstance();
    struct Found {
      const char* name;
      const char* path;
      uint64_t size;
    };
    for (const Found& f : {Found{"a.jpg", "/Photos", 100}, Found{"b.png", "/Photos", 200},
                           Found{"c.jpg", "/Photos/Old", 300}, Found{"d.doc", "/Docs", 400},
                           Found{"e.txt", "/Docs", 500}})
      File(scantest::Deleted(f.name, f.path, "2021-03-05 10:00:00", f.size));
    window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 1250, 700), NSWindowStyleMaskTitled);
    types = NSFileTypeTreeView::initWithFrame(NSMakeRect(0, 350, 200, 350));
    paths = NSFilePathTreeView::initWithFrame(NSMakeRect(210, 350, 200, 350));
    times = NSFileTimeTreeView::initWithFrame(NSMakeRect(420, 350, 200, 350));
    list = NSFileListPreView::initWithFrame(NSMakeRect(0, 0, 600, 340));
    grid = NSFileThumbPreView::initWithFrame(NSMakeRect(620, 0, 630, 340));
    // As the scan page: a selected node becomes the shown one.
    types->handlerPreviewFileList = [this](const std::shared_ptr<NSFileTypeNode>& n) { lists->SetSelectTypeNode(n); };
    paths->handlerPreviewFileList = [this](const std::shared_ptr<NSFilePathNode>& n) { lists->SetSelectPathNode(n); };
    times->handlerPreviewFileList = [this](const std::shared_ptr<NSFileTimeNode>& n) { lists->SetSelectTimeNode(n); };
    for (const std::shared_ptr<NSView>& v : std::initializer_list<std::shared_ptr<NSView>>{types, paths, times, list, grid})
      window->contentView()->addSubview(v);
    window->makeKeyAndOrderFront(nullptr);
    types->setTypeTreeData(trees.TypeList());
    paths->setPathTreeData(trees.PathList());
    times->setTimeTreeData(trees.TimeList());
    for (NSFileTreeViewBase* t : {static_cast<NSFileTreeViewBase*>(types.get()), static_cast<NSFileTreeViewBase*>(paths.get()),
                                  static_cast<NSFileTreeViewBase*>(times.get())})
      for (NSInteger row = 0; row < t->OutlineView()->numberOfRows(); ++row)
        t->OutlineView()->expandItem_expandChildren(t->OutlineView()->itemAtRow(row), true);
    driver.Process();
  }

  void TearDown() override {
    lists->ClearData();
    driver.Process();
    window->orderOut(nullptr);
    types.reset();
    paths.reset();
    times.reset();
    list.reset();
    grid.reset();
    window.reset();
    NSPreViewFileListManager::resetSharedInstance();
  }

  // Files a found file the way the scan driver does.
  std::shared_ptr<NSFileData> File(const std::shared_ptr<NSFileData>& f) {
    trees.AddTypeList(f);
    trees.AddTimeList(f);
    trees.AddPathList(f, "/Volumes/FIX");
    return f;
  }

  std::shared_ptr<NSFileSelectTableCellView> Row(NSInteger row) {
    return std::dynamic_pointer_cast<NSFileSelectTableCellView>(
        list->FileListTableView()->viewAtColumn_row_makeIfNecessary(0, row, false));
  }
  std::shared_ptr<NSFileThumbPreViewCell> Item(NSInteger index) {
    return std::dynamic_pointer_cast<NSFileThumbPreViewCell>(
        grid->FileThumbnailListView()->itemAtIndexPath(NSIndexPath::indexPathForItem_inSection(index, 0)));
  }
  std::shared_ptr<NSFileTreeCell> TreeRow(NSFileTreeViewBase& tree, const std::string& label) {
    auto outline = tree.OutlineView();
    for (NSInteger row = 0; row < outline->numberOfRows(); ++row) {
      auto node = tree.NodeAtRow(row);
      if (node && node->Label() == label)
        return std::dynamic_pointer_cast<NSFileTreeCell>(outline->viewAtColumn_row_makeIfNecessary(0, row, false));
    }
    return nullptr;
  }

  // Names of the list's rows and of the grid's cells, in order.
  std::string Rows() {
    driver.Process();
    std::string s;
    for (NSInteger row = 0; row < list->FileListTableView()->numberOfRows(); ++row) {
      auto cell = Row(row);
      s += (s.empty() ? "" : " ") + (cell && cell->FileData() ? cell->FileData()->FileName() : "?");
    }
    s += " |";
    for (NSInteger i = 0; i < grid->FileThumbnailListView()->numberOfItemsInSection(0); ++i) {
      auto item = Item(i);
      s += " " + (item && item->FileData() ? item->FileData()->FileName() : "?");
    }
    return s;
  }

  // What every view shows of the ticks, read from the cells already on
  // screen (a cell made now would read the model afresh and hide a view
  // that was not told).
  std::string Ticks() {
    driver.Process();
    std::string s = "list";
    for (NSInteger row = 0; row < list->FileListTableView()->numberOfRows(); ++row) {
      auto cell = Row(row);
      s += " " + (cell ? cell->FileData()->FileName() + Mark(cell->SelectBt()->state()) : "?");
    }
    s += " " + list->SelectCell()->SelectImageName() + " | grid";
    for (NSInteger i = 0; i < grid->FileThumbnailListView()->numberOfItemsInSection(0); ++i) {
      auto item = Item(i);
      s += " " + (item ? item->FileData()->FileName() + Mark(item->FileNameBt()->state()) : "?");
    }
    s += std::string(" box") + Mark(grid->AllSelectBt()->state()) + " |";
    const std::pair<NSFileTreeViewBase*, std::vector<std::string>> rows[] = {
        {types.get(), {"所有类型", "图片", "文档"}}, {paths.get(), {"Photos", "Old", "Docs"}}, {times.get(), {"所有时间"}}};
    for (const auto& [tree, labels] : rows) {
      for (const auto& label : labels) {
        auto cell = TreeRow(*tree, label);
        s += " " + label + (cell ? std::string(1, Mark(cell->SelectBt()->state())) : "?");
      }
    }
    return s;
  }
};

TEST_F(BrowserModel, ATickMadeInAnyViewShowsInEveryView) {
  // The type tree took its root as the data came: every file is shown.
  ASSERT_EQ(lists->SelectTypeNode(), trees.TypeList()[0]);
  ASSERT_EQ(Rows(), "a.jpg b.png c.jpg d.doc e.txt | a.jpg b.png c.jpg d.doc e.txt");
  EXPECT_EQ(Ticks(), "list a.jpg- b.png- c.jpg- d.doc- e.txt- Check_NO | grid a.jpg- b.png- c.jpg- d.doc- e.txt- box- |"
                     " 所有类型- 图片- 文档- Photos- Old- Docs- 所有时间-");
  struct Step {
    const char* what;
    std::function<void()> act;
    const char* shown;
  };
  const Step steps[] = {
      {"a row of the list", [&] { driver.Click(*Row(0)->SelectBt()); },
       "list a.jpg+ b.png- c.jpg- d.doc- e.txt- Check | grid a.jpg+ b.png- c.jpg- d.doc- e.txt- box~ |"
       " 所有类型~ 图片~ 文档- Photos~ Old- Docs- 所有时间~"},
      {"a cell of the grid", [&] { driver.Click(*Item(2)->FileNameBt()); },
       "list a.jpg+ b.png- c.jpg+ d.doc- e.txt- Check | grid a.jpg+ b.png- c.jpg+ d.doc- e.txt- box~ |"
       " 所有类型~ 图片~ 文档- Photos~ Old+ Docs- 所有时间~"},
      {"the list's header", [&] {
         auto table = list->FileListTableView();
         list->tableView_didClickTableColumn(table.get(), table->tableColumns()[0].get());
       },
       "list a.jpg+ b.png+ c.jpg+ d.doc+ e.txt+ Check_YES | grid a.jpg+ b.png+ c.jpg+ d.doc+ e.txt+ box+ |"
       " 所有类型+ 图片+ 文档+ Photos+ Old+ Docs+ 所有时间+"},
      {"a box of the type tree", [&] { driver.Click(*TreeRow(*types, "图片")->SelectBt()); },
       "list a.jpg- b.png- c.jpg- d.doc+ e.txt+ Check | grid a.jpg- b.png- c.jpg- d.doc+ e.txt+ box~ |"
       " 所有类型~ 图片- 文档+ Photos- Old- Docs+ 所有时间~"},
      {"a box of the path tree", [&] { driver.Click(*TreeRow(*paths, "Old")->SelectBt()); },
       "list a.jpg- b.png- c.jpg+ d.doc+ e.txt+ Check | grid a.jpg- b.png- c.jpg+ d.doc+ e.txt+ box~ |"
       " 所有类型~ 图片~ 文档+ Photos~ Old+ Docs+ 所有时间~"},
      {"the grid's box, from some", [&] { driver.Click(*grid->AllSelectBt()); },
       "list a.jpg+ b.png+ c.jpg+ d.doc+ e.txt+ Check_YES | grid a.jpg+ b.png+ c.jpg+ d.doc+ e.txt+ box+ |"
       " 所有类型+ 图片+ 文档+ Photos+ Old+ Docs+ 所有时间+"},
      {"the grid's box, from all", [&] { driver.Click(*grid->AllSelectBt()); },
       "list a.jpg- b.png- c.jpg- d.doc- e.txt- Check_NO | grid a.jpg- b.png- c.jpg- d.doc- e.txt- box- |"
       " 所有类型- 图片- 文档- Photos- Old- Docs- 所有时间-"},
      {"the time tree's root", [&] { driver.Click(*TreeRow(*times, "所有时间")->SelectBt()); },
       "list a.jpg+ b.png+ c.jpg+ d.doc+ e.txt+ Check_YES | grid a.jpg+ b.png+ c.jpg+ d.doc+ e.txt+ box+ |"
       " 所有类型+ 图片+ 文档+ Photos+ Old+ Docs+ 所有时间+"},
      {"a row of the list, off", [&] { driver.Click(*Row(4)->SelectBt()); },
       "list a.jpg+ b.png+ c.jpg+ d.doc+ e.txt- Check | grid a.jpg+ b.png+ c.jpg+ d.doc+ e.txt- box~ |"
       " 所有类型~ 图片+ 文档~ Photos+ Old+ Docs~ 所有时间~"},
  };
  for (const auto& step : steps) {
    step.act();
    EXPECT_EQ(Ticks(), step.shown) << step.what;
  }
  // The byte total followed: a, b, c and d.
  EXPECT_EQ(lists->SelectFileSize(), 1000);
  zktest::AppKitDriver::SavePNG(driver.Grab(*window), "browser-model-ticks");
}

TEST_F(BrowserModel, NewShownListsAndNewFilesReachTheListAndTheGrid) {
  ASSERT_EQ(Rows(), "a.jpg b.png c.jpg d.doc e.txt | a.jpg b.png c.jpg d.doc e.txt");
  // A pass on another thread, as the page runs them: the views take the
  // new list on the main thread.
  std::thread([&] { lists->setESort(NSPreViewFileListManager::kSortSizeDescending); }).join();
  EXPECT_EQ(Rows(), "e.txt d.doc c.jpg b.png a.jpg | e.txt d.doc c.jpg b.png a.jpg");
  std::thread([&] { lists->SetSearch("jpg"); }).join();
  EXPECT_EQ(Rows(), "c.jpg a.jpg | c.jpg a.jpg");
  std::thread([&] { lists->SetSearch(""); }).join();

  // Everything ticked, then a file found for the shown node: it joins both
  // views at the end after the merge, and the header and the box show that
  // not all is ticked any more.
  auto table = list->FileListTableView();
  list->tableView_didClickTableColumn(table.get(), table->tableColumns()[0].get());
  File(scantest::Deleted("f.gif", "/Photos", "2021-03-05 10:00:00", 600));
  // The page hands the trees their lists again after every batch.
  types->setTypeTreeData(trees.TypeList());
  paths->setPathTreeData(trees.PathList());
  times->setTimeTreeData(trees.TimeList());
  driver.Advance(NSPreViewFileListManager::kMergeDelay);
  EXPECT_EQ(Rows(), "e.txt d.doc c.jpg b.png a.jpg f.gif | e.txt d.doc c.jpg b.png a.jpg f.gif");
  EXPECT_EQ(Ticks(), "list e.txt+ d.doc+ c.jpg+ b.png+ a.jpg+ f.gif- Check | grid e.txt+ d.doc+ c.jpg+ b.png+ a.jpg+ f.gif- "
                     "box~ | 所有类型~ 图片~ 文档+ Photos~ Old+ Docs+ 所有时间~");

  // Another node: its files only.
  auto outline = types->OutlineView();
  for (NSInteger row = 0; row < outline->numberOfRows(); ++row)
    if (types->NodeAtRow(row)->Label() == "文档")
      outline->selectRowIndexes_byExtendingSelection(NSIndexSet::indexSetWithIndex(row), false);
  EXPECT_EQ(Rows(), "e.txt d.doc | e.txt d.doc");
  EXPECT_EQ(list->SelectCell()->SelectImageName(), "Check_YES");

  // Dropped results empty both views and every tick.
  lists->ClearData();
  EXPECT_EQ(Rows(), " |");
  EXPECT_EQ(Ticks(), "list Check_NO | grid box- | 所有类型- 图片- 文档- Photos- Old- Docs- 所有时间-");
}

}  // namespace
