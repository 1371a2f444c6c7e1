// An outline of 1,000 expanded folders filled by 100 batches of 1,000 new
// files (100,000 rows at the end), reloaded after each batch as the scan
// page does; then scrolled through from top to bottom. Prints the time per
// reload, the memory, and the time per scrolled frame (layout and paint).
// Run by hand:
//   QT_QPA_PLATFORM=offscreen build/release/bench/windows/zk_outline_bench
// It prints figures; it asserts nothing.
#include <QImage>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSGraphicsContext.h"
#include "platform/appkit/NSOutlineView.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSTableCellView.h"
#include "platform/appkit/NSWindow.h"

namespace {

// Builds an outline of 1,000 expanded folders, fills them with 100 batches of 1,000 files, and
// times each reload and layout; then it scrolls from top to bottom in 2,000 steps, timing layout
// plus a grab of the whole window. Tree is both the data source and the delegate: the outline asks
// it for child counts and children through Of, and for a Cell per row, reusing views by
// identifier. Memory is the growth of VmRSS across the batches, read here from /proc/self/status
// in kibibytes, with -1 when that line is absent.
long RssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Milliseconds from a to b, positive when b is later.
double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// One row item; only items with folder set are expandable, so files never show children.
class Node : public NSObject {
 public:
  explicit Node(std::string n) : name(std::move(n)) {}
  std::string name;
  std::vector<std::shared_ptr<Node>> children;
  bool folder = false;
};

// Reused row view; the delegate sets text before each use.
class Cell : public NSTableCellView {
 public:
  std::string text;
  // Draws nothing when there is no current graphics context; otherwise draws the text left-aligned
  // and vertically centred in 13-point system font.
  void drawRect(NSRect) override {
    if (auto* c = NSGraphicsContext::currentContext())
      c->drawText(text, NSFont::systemFontOfSize(13)->toQFont(), NSColor(0, 0, 0, 1), bounds(),
                  Qt::AlignLeft | Qt::AlignVCenter);
  }
};

class Tree : public NSObject, public NSOutlineViewDataSource, public NSOutlineViewDelegate {
 public:
  std::vector<std::shared_ptr<Node>> roots;
  long cellsMade = 0;
  // A null item stands for the top level, so roots are returned; any other item is cast to Node,
  // so every item handed to the outline must be a Node.
  const std::vector<std::shared_ptr<Node>>& Of(const id& item) {
    return item ? static_cast<Node*>(item.get())->children : roots;
  }
  NSInteger outlineView_numberOfChildrenOfItem(NSOutlineView*, const id& item) override {
    return NSInteger(Of(item).size());
  }
  id outlineView_child_ofItem(NSOutlineView*, NSInteger i, const id& item) override { return Of(item)[size_t(i)]; }
  bool outlineView_isItemExpandable(NSOutlineView*, const id& item) override {
    return static_cast<Node*>(item.get())->folder;
  }
  // Every row is 30 points high, so the outline's height follows from its row count alone.
  CGFloat outlineView_heightOfRowByItem(NSOutlineView*, const id&) override { return 30; }
  std::shared_ptr<NSView> outlineView_viewForTableColumn_item(NSOutlineView* o, NSTableColumn*, const id& item) override {
    // A view stored under the identifier is reused; cellsMade counts only the new ones, so
    // comparing it with the row count at the end shows how much reuse happened.
    auto cell = std::static_pointer_cast<Cell>(o->makeViewWithIdentifier_owner("NSFileTreeCell", nullptr));
    if (!cell) {
      cell = std::make_shared<Cell>();
      cell->setIdentifier("NSFileTreeCell");
      ++cellsMade;
    }
    cell->text = static_cast<Node*>(item.get())->name;
    return cell;
  }
};

}  // namespace

int main() {
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  NSApplication::EnsureToolkit();
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 600, 700), NSWindowStyleMaskTitled);
  auto scroll = std::make_shared<NSScrollView>(NSMakeRect(0, 0, 600, 700));
  scroll->setHasVerticalScroller(true);
  auto outline = std::make_shared<NSOutlineView>();
  outline->setHeaderView(nullptr);
  auto column = NSTableColumn::initWithIdentifier("Name");
  column->setWidth(580);
  outline->addTableColumn(column);
  scroll->setDocumentView(outline);
  window->contentView()->addSubview(scroll);
  window->orderFront(nullptr);
  auto tree = std::make_shared<Tree>();
  for (int f = 0; f < 1000; ++f) {
    auto folder = std::make_shared<Node>("folder " + std::to_string(f));
    folder->folder = true;
    tree->roots.push_back(folder);
  }
  outline->setDataSource(tree);
  outline->setDelegate(tree);
  // Folders are expanded while still empty; the row count printed after the batches shows whether
  // they stay open as files arrive.
  for (auto& f : tree->roots) outline->expandItem(f);
  // Row 0 is selected so that, after the 100 reloads, the printout shows which item the selection
  // sits on.
  outline->selectRowIndexes_byExtendingSelection({0}, false);
  const long rss0 = RssKiB();

  std::vector<double> reloads;
  long file = 0;
  for (int batch = 0; batch < 100; ++batch) {
    for (int i = 0; i < 1000; ++i, ++file) {
      // 7919 shares no factor with 1,000, so each run of 1,000 files visits every folder exactly
      // once: file 1 goes to folder 919, file 2 to 838, and every folder ends with 100 files.
      auto& folder = tree->roots[size_t((file * 7919) % 1000)];
      folder->children.push_back(std::make_shared<Node>("file " + std::to_string(file)));
    }
    auto a = std::chrono::steady_clock::now();
    outline->reloadData();
    // Layout is inside the timed span, so each figure is a reload plus the layout it causes.
    window->layoutIfNeeded();
    reloads.push_back(Ms(a, std::chrono::steady_clock::now()));
  }
  const long rss1 = RssKiB();
  std::printf("rows                     %lld (1,000 folders, 100 batches of 1,000 files)\n",
              (long long)outline->numberOfRows());
  std::printf("reload after a batch     first %.2f ms, last %.2f ms, median %.2f ms\n", reloads.front(),
              reloads.back(), [&] {
                auto r = reloads;
                // Partial sort of a copy, so reloads keeps batch order for first and last; element
                // 50 of 100 is the upper median.
                std::nth_element(r.begin(), r.begin() + 50, r.end());
                return r[50];
              }());
  std::printf("selection kept           row %lld is \"%s\"\n", (long long)outline->selectedRow(),
              static_cast<Node*>(outline->itemAtRow(outline->selectedRow()).get())->name.c_str());
  std::printf("memory for the files     %.1f MiB (RSS growth, the data source's nodes included)\n",
              (rss1 - rss0) / 1024.0);

  // Scrolling: 90 px a frame (3 rows), layout and a full paint of the window.
  const double height = outline->frame().size.height;
  const int frames = 2000;
  // The scroll spans the document height minus the 700-point viewport; with 101,000 rows of 30
  // points that is 3,029,300 points over 2,000 frames, about 1,514.65 a frame.
  const double step = (height - 700) / frames;
  double total = 0, worst = 0;
  for (int f = 0; f < frames; ++f) {
    auto a = std::chrono::steady_clock::now();
    scroll->contentView()->scrollToPoint({0, f * step});
    window->layoutIfNeeded();
    // grab renders the whole window widget, so the frame time includes painting every visible
    // cell, not just the layout.
    QImage image = window->widget()->grab().toImage();
    const double ms = Ms(a, std::chrono::steady_clock::now());
    total += ms;
    worst = std::max(worst, ms);
    if (image.isNull()) std::printf("paint failed\n");
  }
  std::printf("scroll frame             mean %.2f ms, worst %.2f ms (%d frames of %.0f points)\n", total / frames,
              worst, frames, step);
  std::printf("cell views made          %ld for %lld rows; rows with views now %llu\n", tree->cellsMade,
              (long long)outline->numberOfRows(), (unsigned long long)outline->VisibleRows().count());
  std::printf("memory at the end        %.1f MiB RSS\n", RssKiB() / 1024.0);
  return 0;
}
