// What the three tree views of the scan page share: an outline view of the
// scan driver's nodes in a scroll view, one tree cell per row with the
// node's tick box, reloads that keep what is expanded and selected, the
// first row expanded (and, for the type tree, selected) when data arrives
// while nothing is selected, and ticking a node's files for recovery.
//
// Each tree follows the list manager's ticks: a tick made anywhere reloads
// the tree that shows, so its boxes show it; a hidden tree is reloaded when
// the page shows it.
//
// The outline view tells its items apart by identity, so each node is
// shown through one item object for as long as the tree holds it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/appkit/NSOutlineView.h"
#include "platform/appkit/NSScrollView.h"
#include "platform/appkit/NSTableColumn.h"
#include "platform/appkit/NSView.h"

class NSPreViewFileListManager;
class NSTreeListNode;
class NSFileTreeCell;

class NSFileTreeViewBase : public NSView, public NSOutlineViewDataSource, public NSOutlineViewDelegate {
 public:
  using NodeList = std::vector<std::shared_ptr<NSTreeListNode>>;

  explicit NSFileTreeViewBase(NSRect frame);
  ~NSFileTreeViewBase() override;

  void RefreshData();
  void ClearData();
  // Hands the selected node on to the page again (the list then shows its
  // files); with none selected, selects the first row.
  void ShowSelectionInList();
  std::shared_ptr<NSOutlineView> OutlineView();
  std::shared_ptr<NSTableColumn> OutlineColumn();
  std::shared_ptr<NSScrollView> ScrollView() const { return ScrollView_; }
  const NodeList& TreeData() const { return TreeData_; }
  std::shared_ptr<NSTreeListNode> SelectedNode() const { return SelectNode_; }
  // The node a row shows (nullptr out of range).
  std::shared_ptr<NSTreeListNode> NodeAtRow(NSInteger row);

  // Outline data source and delegate.
  NSInteger outlineView_numberOfChildrenOfItem(NSOutlineView*, const id& item) override;
  id outlineView_child_ofItem(NSOutlineView*, NSInteger index, const id& item) override;
  bool outlineView_isItemExpandable(NSOutlineView*, const id& item) override;
  CGFloat outlineView_heightOfRowByItem(NSOutlineView*, const id&) override { return 30; }
  std::shared_ptr<NSView> outlineView_viewForTableColumn_item(NSOutlineView*, NSTableColumn*, const id& item) override;
  std::shared_ptr<NSTableRowView> outlineView_rowViewForItem(NSOutlineView*, const id&) override;
  void outlineViewSelectionDidChange(const NSNotification&) override;
  void drawRect(NSRect dirtyRect) override;

 protected:
  // Builds the scroll view and the outline; after construction.
  void Build(bool whiteBackground);
  // Stores the list, reloads, and runs the first-row behaviour.
  void SetTreeData(NodeList list);
  virtual bool SelectsFirstRow() const { return false; }
  // Gives the cell its node and the box block of the tree's kind.
  virtual void ConfigureCell(NSFileTreeCell& cell, const std::shared_ptr<NSTreeListNode>& node) = 0;
  // Tells the scan page which node is selected.
  virtual void SelectionLanded(const std::shared_ptr<NSTreeListNode>& node) = 0;
  // The box of a row was clicked.
  void BoxClicked(const std::shared_ptr<NSTreeListNode>& node, int8_t state);

 private:
  id ItemFor(const std::shared_ptr<NSTreeListNode>& node);
  static std::shared_ptr<NSTreeListNode> NodeOf(const id& item);

  NodeList TreeData_;
  std::shared_ptr<NSTreeListNode> SelectNode_;
  // The node last handed on to the page.
  std::weak_ptr<NSTreeListNode> LandedNode_;
  // New data came while hidden: its first row opens when the tree shows.
  bool expandWhenShown_ = false;
  std::shared_ptr<NSOutlineView> OutlineView_;
  std::shared_ptr<NSTableColumn> OutlineColumn_;
  std::shared_ptr<NSScrollView> ScrollView_;
  std::map<const NSTreeListNode*, id> items_;
  std::shared_ptr<NSPreViewFileListManager> lists_;
  std::shared_ptr<void> following_;
};
