// Outline views: a table whose rows are the items of a tree, flattened in
// order, the children of each expanded item right below it.
//
// Items are the data source's own objects and are told apart by identity.
// A reload asks again for the children counts of the expanded items and
// keeps every expanded item expanded and every selected item selected
// wherever it now sits; it costs in proportion to the expanded items and
// the visible rows, not to the rows of the whole tree. When a reload or a
// collapse drops a selected item, the delegate hears of the change, as it
// does for a selection made from code.
#pragma once

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/appkit/NSTableView.h"

class NSOutlineView;

class NSOutlineViewDataSource {
 public:
  virtual ~NSOutlineViewDataSource() = default;
  // item nullptr: the root.
  virtual NSInteger outlineView_numberOfChildrenOfItem(NSOutlineView*, const id&) { return 0; }
  virtual id outlineView_child_ofItem(NSOutlineView*, NSInteger, const id&) { return nullptr; }
  virtual bool outlineView_isItemExpandable(NSOutlineView*, const id&) { return false; }
};

class NSOutlineViewDelegate {
 public:
  virtual ~NSOutlineViewDelegate() = default;
  virtual std::shared_ptr<NSView> outlineView_viewForTableColumn_item(NSOutlineView*, NSTableColumn*, const id&) {
    return nullptr;
  }
  virtual CGFloat outlineView_heightOfRowByItem(NSOutlineView* outlineView, const id& item);
  virtual std::shared_ptr<NSTableRowView> outlineView_rowViewForItem(NSOutlineView*, const id&) { return nullptr; }
  virtual bool selectionShouldChangeInOutlineView(NSOutlineView*) { return true; }
  virtual bool outlineView_shouldSelectItem(NSOutlineView*, const id&) { return true; }
  virtual void outlineViewSelectionDidChange(const NSNotification&) {}
};

inline const char* const NSOutlineViewSelectionDidChangeNotification = "NSOutlineViewSelectionDidChangeNotification";

class NSOutlineView : public NSTableView {
 public:
  explicit NSOutlineView(NSRect frame = {});
  ~NSOutlineView() override;

  std::shared_ptr<NSOutlineViewDataSource> dataSource() const { return source_.lock(); }
  void setDataSource(const std::shared_ptr<NSOutlineViewDataSource>& source);
  std::shared_ptr<NSOutlineViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<NSOutlineViewDelegate>& delegate);

  void reloadData() override;

  // nullptr / -1 when out of range or not shown.
  id itemAtRow(NSInteger row);
  NSInteger rowForItem(const id& item);
  NSInteger levelForRow(NSInteger row);
  NSInteger levelForItem(const id& item);
  id parentForItem(const id& item);

  bool isExpandable(const id& item);
  bool isItemExpanded(const id& item) const;
  // Expanding an expanded item (without its children) changes nothing.
  void expandItem_expandChildren(const id& item, bool expandChildren);
  void expandItem(const id& item) { expandItem_expandChildren(item, false); }
  void collapseItem_collapseChildren(const id& item, bool collapseChildren);
  void collapseItem(const id& item) { collapseItem_collapseChildren(item, false); }

  std::shared_ptr<NSTableColumn> outlineTableColumn() const;
  void setOutlineTableColumn(const std::shared_ptr<NSTableColumn>& column) { outlineColumn_ = column; }
  CGFloat indentationPerLevel() const { return indentation_; }
  void setIndentationPerLevel(CGFloat points);

  // The disclosure triangle's click.
  void ToggleFromUser(const id& item);
  // The table's keys, and the right arrow opens the selected item (or
  // moves into it when open), the left arrow closes it (or moves to its
  // parent when closed).
  void keyDown(NSEvent* event) override;

 protected:
  NSInteger QueryRowCount() override;
  CGFloat QueryRowHeight() override;
  std::shared_ptr<NSView> QueryView(NSTableColumn* column, NSInteger row) override;
  std::shared_ptr<NSTableRowView> QueryRowView(NSInteger row) override;
  bool QuerySelectionShouldChange() override;
  bool QueryShouldSelectRow(NSInteger row) override;
  void NotifySelectionDidChange() override;
  NSRect CellFrame(NSInteger column, NSInteger row) const override;
  void RowDidLoad(NSInteger row, NSTableRowView& rowView) override;

 private:
  struct Node {
    id item;
    Node* parent = nullptr;
    NSInteger index = -1;  // among the parent's children, as last seen
    NSInteger level = -1;  // the root is -1, its children 0
    NSInteger count = 0;
    std::vector<std::unique_ptr<Node>> kids;  // the expanded children, by index
    std::vector<NSInteger> before;            // rows of kids' subtrees before kid k
    NSInteger rows = 0;                       // rows below this item
  };
  struct Loc {
    Node* parent = nullptr;
    NSInteger index = -1;
  };
  struct Kept {
    id item;
    id parent;
    NSInteger index;
  };

  void Refresh(Node& node);
  static void Recompute(Node& node);
  void RecomputeUp(Node* node);
  void Forget(Node& node);
  std::optional<Loc> Locate(NSInteger row) const;
  NSInteger RowOfChild(const Node& parent, NSInteger index) const;
  std::optional<Loc> LocateItem(const id& item);
  Node* NodeFor(const NSObject* item);
  Node* Expand(Node& parent, NSInteger index, const id& item, bool children);
  std::vector<Kept> CaptureSelection();
  NSIndexSet RestoreSelection(const std::vector<Kept>& kept);
  // The tree changed: forget the rows' items and lay out again, keeping
  // the selected items; tells the delegate when one was lost.
  void StructureDidChange(const std::vector<Kept>& kept);
  id ChildOf(const Node& parent, NSInteger index);

  std::weak_ptr<NSOutlineViewDataSource> source_;
  std::weak_ptr<NSOutlineViewDelegate> delegate_;
  std::weak_ptr<NSTableColumn> outlineColumn_;
  CGFloat indentation_ = 16;
  Node root_;
  std::unordered_map<const NSObject*, Node*> expanded_;
  std::unordered_map<NSInteger, id> rowItems_;
  std::unordered_map<const NSObject*, Loc> itemLocs_;
};
