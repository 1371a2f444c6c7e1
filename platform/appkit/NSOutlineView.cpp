/*
 * Keeps a sparse tree of the expanded items only. Each Node records how many children the data
 * source reports and, as prefix sums, how many rows its expanded children's subtrees add. With
 * these, a row number becomes a parent and child index (Locate) and back (RowOfChild) by binary
 * searches down the expanded levels. Refresh asks the data source again and rematches expanded
 * children by identity; Expand and collapse edit the tree, then RecomputeUp fixes the sums of
 * every ancestor. Each structural change saves the selection as items first, and
 * StructureDidChange clears the row caches and puts the selection back on the items' new rows.
 */
#include "platform/appkit/NSOutlineView.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

#include "platform/appkit/NSBezierPath.h"
#include "platform/appkit/NSGraphicsContext.h"

namespace {

// Horizontal room before the outline column's content: CellFrame shifts the cell by it, and
// RowDidLoad puts the triangle in the gap.
constexpr CGFloat kDisclosureWidth = 16;

// The triangle left of an expandable item: right while collapsed, down
// while expanded; a click opens or closes the item.
class DisclosureView : public NSView {
 public:
  // The outline is held weakly, so a row's triangle does not keep the outline alive. expanded is
  // fixed here, so the shape shows the state from when the row was loaded.
  DisclosureView(NSRect frame, std::weak_ptr<NSOutlineView> outline, id item, bool expanded)
      : NSView(frame), outline_(std::move(outline)), item_(std::move(item)), expanded_(expanded) {}
  bool isFlipped() const override { return true; }
  void drawRect(NSRect) override {
    const NSSize s = frame().size;
    const CGFloat cx = s.width / 2, cy = s.height / 2;
    auto path = NSBezierPath::bezierPath();
    // Because the view is flipped, y grows downward: the expanded triangle's apex at cy + 3 points
    // down, and the collapsed one's apex at cx + 3 points right.
    if (expanded_) {
      path->moveToPoint({cx - 4, cy - 2});
      path->lineToPoint({cx + 4, cy - 2});
      path->lineToPoint({cx, cy + 3});
    } else {
      path->moveToPoint({cx - 2, cy - 4});
      path->lineToPoint({cx + 3, cy});
      path->lineToPoint({cx - 2, cy + 4});
    }
    path->closePath();
    NSColor(0.45, 0.45, 0.45, 1).setFill();
    path->fill();
  }
  void mouseDown(NSEvent*) override {
    // Once the outline is gone, a click does nothing.
    if (auto outline = outline_.lock()) outline->ToggleFromUser(item_);
  }

 private:
  std::weak_ptr<NSOutlineView> outline_;
  id item_;
  bool expanded_;
};

}  // namespace

// Default: every row is as tall as the table's rowHeight.
CGFloat NSOutlineViewDelegate::outlineView_heightOfRowByItem(NSOutlineView* outlineView, const id&) {
  return outlineView->rowHeight();
}

NSOutlineView::NSOutlineView(NSRect frame) : NSTableView(frame) { root_.count = 0; }

NSOutlineView::~NSOutlineView() = default;

// Only a weak reference is kept, so the caller must keep the source alive; the reload rebuilds the
// tree from it at once.
void NSOutlineView::setDataSource(const std::shared_ptr<NSOutlineViewDataSource>& source) {
  source_ = source;
  reloadData();
}

void NSOutlineView::setDelegate(const std::shared_ptr<NSOutlineViewDelegate>& delegate) {
  delegate_ = delegate;
  reloadData();
}

std::shared_ptr<NSTableColumn> NSOutlineView::outlineTableColumn() const {
  if (auto c = outlineColumn_.lock()) return c;
  return tableColumns().empty() ? nullptr : tableColumns().front();
}

void NSOutlineView::setIndentationPerLevel(CGFloat points) {
  // Negative amounts become 0. Only the visible rows are laid out again; the tree itself is
  // untouched.
  indentation_ = std::max(0.0, points);
  ReloadVisibleRows();
}

// With no data source, every child is nullptr.
id NSOutlineView::ChildOf(const Node& parent, NSInteger index) {
  auto source = dataSource();
  return source ? source->outlineView_child_ofItem(this, index, parent.item) : nullptr;
}

bool NSOutlineView::isExpandable(const id& item) {
  auto source = dataSource();
  return item && source && source->outlineView_isItemExpandable(this, item);
}

// Only items with a Node in expanded_ count. Forget always removes whole branches, so an item
// stays expanded only while its ancestors are.
bool NSOutlineView::isItemExpanded(const id& item) const { return item && expanded_.count(item.get()); }

// nullptr stands for the root. Any other item has a Node only while it is expanded; otherwise this
// returns nullptr.
NSOutlineView::Node* NSOutlineView::NodeFor(const NSObject* item) {
  if (!item) return &root_;
  auto it = expanded_.find(item);
  return it == expanded_.end() ? nullptr : it->second;
}

// The tree.

void NSOutlineView::Recompute(Node& node) {
  // before has one entry more than kids, and before[k] is the sum of rows of kids 0..k-1. Example:
  // count 3 with expanded kids at index 0 (2 rows) and index 2 (1 row) gives before = {0, 2, 3}
  // and rows = 3 + 3 = 6.
  node.before.assign(node.kids.size() + 1, 0);
  for (size_t k = 0; k < node.kids.size(); ++k) node.before[k + 1] = node.before[k] + node.kids[k]->rows;
  node.rows = node.count + node.before.back();
}

void NSOutlineView::RecomputeUp(Node* node) {
  // Walks all the way to the root, because a change in one subtree changes the rows, and so the
  // prefix sums, of every ancestor.
  for (; node; node = node->parent) Recompute(*node);
}

// Unregisters the node and its whole branch from expanded_. The Nodes are freed only when their
// owning unique_ptr is dropped, so this must run before that happens.
void NSOutlineView::Forget(Node& node) {
  for (auto& kid : node.kids) Forget(*kid);
  if (node.item) expanded_.erase(node.item.get());
}

void NSOutlineView::Refresh(Node& node) {
  auto source = dataSource();
  // A negative count from the source is treated as 0.
  node.count = source ? std::max<NSInteger>(0, source->outlineView_numberOfChildrenOfItem(this, node.item)) : 0;
  // Each expanded child is looked for where it was; only a parent whose
  // children moved is searched through.
  std::unordered_map<const NSObject*, NSInteger> where;
  bool searched = false;
  std::vector<std::unique_ptr<Node>> kept;
  for (auto& kid : node.kids) {
    NSInteger at = -1;
    // The cheap check comes first: one ChildOf call at the old index.
    if (kid->index < node.count) {
      auto child = ChildOf(node, kid->index);
      if (child.get() == kid->item.get()) at = kid->index;
    }
    if (at < 0) {
      if (!searched) {
        // The map is built at most once per Refresh; emplace keeps the first index of an item that
        // is listed twice.
        for (NSInteger i = 0; i < node.count; ++i)
          if (auto child = ChildOf(node, i)) where.emplace(child.get(), i);
        searched = true;
      }
      auto it = where.find(kid->item.get());
      if (it != where.end()) at = it->second;
    }
    // Kids that vanished or stopped being expandable are forgotten and never moved into kept, so
    // they are destroyed when node.kids is replaced.
    if (at < 0 || !isExpandable(kid->item)) {
      Forget(*kid);
      continue;
    }
    kid->index = at;
    kept.push_back(std::move(kid));
  }
  // Matched kids may have changed order. Locate and RowOfChild binary-search kids by index, so
  // kids must stay sorted.
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a->index < b->index; });
  // The same item twice under one parent: keep its first place.
  kept.erase(std::unique(kept.begin(), kept.end(),
                         [&](const auto& a, const auto& b) {
                           if (a->index != b->index) return false;
                           Forget(*b);
                           return true;
                         }),
             kept.end());
  node.kids = std::move(kept);
  // Children are refreshed before this node's sums, because Recompute reads each kid's rows.
  for (auto& kid : node.kids) Refresh(*kid);
  Recompute(node);
}

std::optional<NSOutlineView::Loc> NSOutlineView::Locate(NSInteger row) const {
  // Inside the loop, r is always a row offset counted from the first child row of node.
  if (row < 0 || row >= root_.rows) return std::nullopt;
  const Node* node = &root_;
  NSInteger r = row;
  for (;;) {
    // The last expanded child whose own row is at or before r.
    const auto& kids = node->kids;
    size_t lo = 0, hi = kids.size();
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      // A kid's own row is its index plus the rows of the expanded subtrees before it.
      if (kids[mid]->index + node->before[mid] <= r) lo = mid + 1;
      else hi = mid;
    }
    // No expanded kid lies at or before r, so every row up to r is a plain child and r is the
    // index.
    if (lo == 0) return Loc{const_cast<Node*>(node), r};
    const size_t k = lo - 1;
    const NSInteger own = kids[k]->index + node->before[k];
    if (r == own) return Loc{const_cast<Node*>(node), kids[k]->index};
    // r lies inside that kid's subtree, so the search restarts one level down, relative to the
    // kid's first child row.
    if (r <= own + kids[k]->rows) {
      r -= own + 1;
      node = kids[k].get();
      continue;
    }
    // r lies past that subtree, so the subtree rows before it are subtracted. Example from above:
    // row 3 finds kid 0 (own row 0), lies past its rows 1..2, and gives index 3 - 0 - 2 = 1. Row 5
    // reaches kid 2 (own row 4) and descends as row 0 inside it.
    return Loc{const_cast<Node*>(node), r - node->before[k] - kids[k]->rows};
  }
}

NSInteger NSOutlineView::RowOfChild(const Node& parent, NSInteger index) const {
  // Recurses once per level up to the root to find the row just below the parent item.
  const NSInteger start = parent.parent ? RowOfChild(*parent.parent, parent.index) + 1 : 0;
  const auto& kids = parent.kids;
  // k counts the expanded kids before index, so before[k] is the extra rows they add. In the
  // example, child 2 of the root is row 0 + 2 + 2 = 4.
  const size_t k = size_t(std::lower_bound(kids.begin(), kids.end(), index,
                                           [](const auto& kid, NSInteger i) { return kid->index < i; }) -
                          kids.begin());
  return start + index + parent.before[k];
}

id NSOutlineView::itemAtRow(NSInteger row) {
  // Both caches live until the next StructureDidChange.
  auto cached = rowItems_.find(row);
  if (cached != rowItems_.end()) return cached->second;
  auto loc = Locate(row);
  if (!loc) return nullptr;
  id item = ChildOf(*loc->parent, loc->index);
  rowItems_[row] = item;
  // itemLocs_ lets LocateItem find items already seen on a row without scanning.
  if (item) itemLocs_[item.get()] = *loc;
  return item;
}

std::optional<NSOutlineView::Loc> NSOutlineView::LocateItem(const id& item) {
  if (!item) return std::nullopt;
  // An expanded item's Node knows its own place.
  if (Node* node = NodeFor(item.get()); node && node != &root_) return Loc{node->parent, node->index};
  auto it = itemLocs_.find(item.get());
  if (it != itemLocs_.end()) return it->second;
  // Not seen since the tree last changed: look through the rows.
  for (NSInteger r = 0; r < numberOfRows(); ++r)
    if (itemAtRow(r).get() == item.get()) return itemLocs_[item.get()];
  return std::nullopt;
}

NSInteger NSOutlineView::rowForItem(const id& item) {
  auto loc = LocateItem(item);
  // Returns -1 when the item is neither expanded nor found on a row.
  return loc ? RowOfChild(*loc->parent, loc->index) : -1;
}

NSInteger NSOutlineView::levelForRow(NSInteger row) {
  auto loc = Locate(row);
  // The root's level is -1, so top-level rows are level 0.
  return loc ? loc->parent->level + 1 : -1;
}

NSInteger NSOutlineView::levelForItem(const id& item) {
  auto loc = LocateItem(item);
  return loc ? loc->parent->level + 1 : -1;
}

id NSOutlineView::parentForItem(const id& item) {
  auto loc = LocateItem(item);
  // The root's item is nullptr, so top-level items have no parent.
  return loc ? loc->parent->item : nullptr;
}

// Expansion.

NSOutlineView::Node* NSOutlineView::Expand(Node& parent, NSInteger index, const id& item, bool children) {
  // An item that is already expanded keeps its Node and branch.
  Node* node = NodeFor(item.get());
  if (!node) {
    auto fresh = std::make_unique<Node>();
    fresh->item = item;
    fresh->parent = &parent;
    fresh->index = index;
    fresh->level = parent.level + 1;
    node = fresh.get();
    // The node is inserted in index order so kids stay sorted for the binary searches; Refresh
    // then fetches its child count.
    auto at = std::lower_bound(parent.kids.begin(), parent.kids.end(), index,
                               [](const auto& kid, NSInteger i) { return kid->index < i; });
    parent.kids.insert(at, std::move(fresh));
    expanded_[item.get()] = node;
    Refresh(*node);
  }
  // Every expandable child is expanded recursively, and then this node's sums are redone because
  // its kids changed; the ancestors are left to the caller.
  if (children) {
    for (NSInteger i = 0; i < node->count; ++i) {
      id child = ChildOf(*node, i);
      if (child && isExpandable(child)) Expand(*node, i, child, true);
    }
    Recompute(*node);
  }
  return node;
}

void NSOutlineView::expandItem_expandChildren(const id& item, bool expandChildren) {
  // Non-expandable items are left alone, and so are already expanded ones unless their children
  // are asked for too.
  if (!item || !isExpandable(item)) return;
  if (isItemExpanded(item) && !expandChildren) return;
  auto loc = LocateItem(item);
  // An item on no row, such as one inside a collapsed branch, cannot be expanded.
  if (!loc) return;
  // Keeps the view alive while the delegate callbacks from StructureDidChange run.
  auto keep = shared_from_this();
  // The selection is saved as items before the rows shift.
  auto selected = CaptureSelection();
  Node* node = Expand(*loc->parent, loc->index, item, expandChildren);
  RecomputeUp(node->parent);
  StructureDidChange(selected);
}

void NSOutlineView::collapseItem_collapseChildren(const id& item, bool collapseChildren) {
  Node* node = item ? NodeFor(item.get()) : nullptr;
  // Only expanded items can be collapsed, and the root never is.
  if (!node || node == &root_) return;
  auto keep = shared_from_this();
  auto selected = CaptureSelection();
  Node* parent = node->parent;
  // Expanded children are closed with their parent either way: the rows
  // keep no state for hidden branches.
  (void)collapseChildren;
  // Forget runs while node is still valid; the erase below frees the whole branch.
  Forget(*node);
  auto& kids = parent->kids;
  kids.erase(std::remove_if(kids.begin(), kids.end(), [&](const auto& k) { return k.get() == node; }), kids.end());
  RecomputeUp(parent);
  StructureDidChange(selected);
}

void NSOutlineView::ToggleFromUser(const id& item) {
  if (isItemExpanded(item)) collapseItem(item);
  else expandItem(item);
}

void NSOutlineView::keyDown(NSEvent* event) {
  const char32_t key = NSEventKeyCharacter(*event);
  // Only a single selected row on an enabled view gets the arrow handling; everything else goes to
  // the table.
  if ((key != NSLeftArrowFunctionKey && key != NSRightArrowFunctionKey) || !isEnabled() ||
      numberOfSelectedRows() != 1) {
    NSTableView::keyDown(event);
    return;
  }
  auto keep = shared_from_this();
  const NSInteger row = selectedRow();
  const id item = itemAtRow(row);
  if (!item) return;
  auto move = [this](NSInteger to) {
    if (to < 0 || to >= numberOfRows()) return;
    UserSelectRow(to);
    scrollRowToVisible(to);
  };
  if (key == NSRightArrowFunctionKey) {
    if (!isExpandable(item)) return;
    if (!isItemExpanded(item)) expandItem(item);
    else if (levelForRow(row + 1) > levelForRow(row)) move(row + 1);
    return;
  }
  if (isExpandable(item) && isItemExpanded(item)) {
    collapseItem(item);
    return;
  }
  // Otherwise the selection goes to the parent's row; a top-level item has no parent, so nothing
  // happens.
  if (const id parent = parentForItem(item)) move(rowForItem(parent));
}

// Selection by item.

std::vector<NSOutlineView::Kept> NSOutlineView::CaptureSelection() {
  std::vector<Kept> kept;
  for (NSInteger row : selectedRowIndexes()) {
    auto loc = Locate(row);
    id item = itemAtRow(row);
    // Each selected row is kept as its item, its parent's item and its index, so it can be found
    // again after the rows move.
    if (loc && item) kept.push_back({item, loc->parent->item, loc->index});
  }
  return kept;
}

NSIndexSet NSOutlineView::RestoreSelection(const std::vector<Kept>& kept) {
  NSIndexSet rows;
  for (const auto& k : kept) {
    Node* parent = NodeFor(k.parent.get());
    if (!parent) continue;  // its parent was collapsed or went away
    NSInteger at = -1;
    // The old index is tried first, then the parent's children are scanned in order.
    if (k.index < parent->count && ChildOf(*parent, k.index).get() == k.item.get()) {
      at = k.index;
    } else {
      for (NSInteger i = 0; i < parent->count && at < 0; ++i)
        if (ChildOf(*parent, i).get() == k.item.get()) at = i;
    }
    if (at >= 0) rows.addIndex(RowOfChild(*parent, at));
  }
  return rows;
}

void NSOutlineView::StructureDidChange(const std::vector<Kept>& kept) {
  // The caches name old rows, so they are cleared before anything asks for items again.
  rowItems_.clear();
  itemLocs_.clear();
  Recount();
  const NSIndexSet rows = RestoreSelection(kept);
  ReplaceSelectionSilently(rows);
  ReloadVisibleRows();
  // Fewer rows than kept items means a selected item was lost. For example, two selected children
  // of a collapsed item give 0 < 2, and the delegate is told.
  if (rows.count() < kept.size()) NotifySelectionDidChange();
}

void NSOutlineView::reloadData() {
  // weak_from_this().lock() is used because shared_from_this() throws when the view is not yet
  // owned by a shared_ptr. That lets setDataSource and setDelegate reload on such a view.
  auto keep = weak_from_this().lock();
  auto selected = CaptureSelection();
  Refresh(root_);
  StructureDidChange(selected);
}

// What the table asks.

NSInteger NSOutlineView::QueryRowCount() { return root_.rows; }

CGFloat NSOutlineView::QueryRowHeight() {
  auto d = delegate();
  // All rows share one height, asked of the delegate for row 0's item. An answer that is not
  // positive or not finite falls back to rowHeight.
  if (!d || root_.rows == 0) return rowHeight();
  const CGFloat h = d->outlineView_heightOfRowByItem(this, itemAtRow(0));
  return h > 0 && std::isfinite(h) ? h : rowHeight();
}

std::shared_ptr<NSView> NSOutlineView::QueryView(NSTableColumn* column, NSInteger row) {
  auto d = delegate();
  return d ? d->outlineView_viewForTableColumn_item(this, column, itemAtRow(row)) : nullptr;
}

std::shared_ptr<NSTableRowView> NSOutlineView::QueryRowView(NSInteger row) {
  auto d = delegate();
  return d ? d->outlineView_rowViewForItem(this, itemAtRow(row)) : nullptr;
}

bool NSOutlineView::QuerySelectionShouldChange() {
  auto d = delegate();
  // With no delegate, the selection may always change.
  return !d || d->selectionShouldChangeInOutlineView(this);
}

bool NSOutlineView::QueryShouldSelectRow(NSInteger row) {
  auto d = delegate();
  return !d || d->outlineView_shouldSelectItem(this, itemAtRow(row));
}

void NSOutlineView::NotifySelectionDidChange() {
  auto keep = shared_from_this();
  NSNotification note{NSOutlineViewSelectionDidChangeNotification, this, {}};
  if (auto d = delegate()) d->outlineViewSelectionDidChange(note);
  // The delegate hears first, then the notification center's observers.
  NSNotificationCenter::defaultCenter()->postNotification(note);
}

NSRect NSOutlineView::CellFrame(NSInteger column, NSInteger row) const {
  NSRect f = NSTableView::CellFrame(column, row);
  auto outline = outlineTableColumn();
  // Only the outline column's cell is shifted.
  if (!outline || column < 0 || size_t(column) >= tableColumns().size() ||
      tableColumns()[size_t(column)] != outline)
    return f;
  auto loc = Locate(row);
  // The shift is the row's level times the indentation plus the triangle's room. With 16 points
  // per level, a top-level row moves 16 points and its child moves 32.
  const CGFloat shift = (loc ? CGFloat(loc->parent->level + 1) : 0) * indentation_ + kDisclosureWidth;
  f.origin.x += shift;
  // Clamped so a narrow column gets width 0, not a negative width.
  f.size.width = std::max(0.0, f.size.width - shift);
  return f;
}

void NSOutlineView::RowDidLoad(NSInteger row, NSTableRowView& rowView) {
  auto outline = outlineTableColumn();
  if (!outline) return;
  id item = itemAtRow(row);
  // Only expandable items get a triangle.
  if (!isExpandable(item)) return;
  const auto& columns = tableColumns();
  const NSInteger column = NSInteger(std::find(columns.begin(), columns.end(), outline) - columns.begin());
  const NSRect cell = CellFrame(column, row);
  auto self = std::dynamic_pointer_cast<NSOutlineView>(shared_from_this());
  // The triangle fills the kDisclosureWidth gap that CellFrame left just to the left of the
  // shifted cell.
  rowView.addSubview(std::make_shared<DisclosureView>(
      NSMakeRect(cell.origin.x - kDisclosureWidth, cell.origin.y, kDisclosureWidth, cell.size.height), self, item,
      isItemExpanded(item)));
}
