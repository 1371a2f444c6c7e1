/*
 * Fills the shared tree view base with folder-path nodes. Each cell gets its NSFilePathNode, and
 * box clicks in a cell go back to the tree's BoxClicked. A selection that lands on a path node
 * goes to handlerPreviewFileList. initWithFrame builds the tree and records it as the last one
 * made, which shareInstance returns while it is still alive.
 */
#include "ui/browser/NSFilePathTreeView.h"

#include "ui/browser/NSFileTreeCell.h"

namespace {
std::weak_ptr<NSFilePathTreeView>& Last() {
  // Allocated on the heap and never freed, so the holder stays valid through static destruction;
  // being weak, it never keeps a tree alive.
  static auto* last = new std::weak_ptr<NSFilePathTreeView>();
  return *last;
}
}  // namespace

std::shared_ptr<NSFilePathTreeView> NSFilePathTreeView::initWithFrame(NSRect frame) {
  auto tree = std::make_shared<NSFilePathTreeView>(frame);
  tree->Build(true);
  Last() = tree;
  return tree;
}

std::shared_ptr<NSFilePathTreeView> NSFilePathTreeView::shareInstance() { return Last().lock(); }

NSFilePathTreeView::NSFilePathTreeView(NSRect frame) : NSFileTreeViewBase(frame) {}

void NSFilePathTreeView::setPathTreeData(const NodeList& list) {
  NSFileTreeViewBase::NodeList nodes(list.begin(), list.end());
  SetTreeData(std::move(nodes));
}

NSFilePathTreeView::NodeList NSFilePathTreeView::PathTreeData() const {
  NodeList out;
  for (const auto& n : TreeData())
    if (auto t = std::dynamic_pointer_cast<NSFilePathNode>(n)) out.push_back(t);
  return out;
}

std::shared_ptr<NSFilePathNode> NSFilePathTreeView::SelectNode() const { return std::dynamic_pointer_cast<NSFilePathNode>(SelectedNode()); }

void NSFilePathTreeView::ConfigureCell(NSFileTreeCell& cell, const std::shared_ptr<NSTreeListNode>& node) {
  cell.setPathNode(std::dynamic_pointer_cast<NSFilePathNode>(node));
  // The cell's callback holds only a weak pointer, so a cell kept elsewhere does not keep the tree
  // alive; once the tree is gone, clicks are ignored.
  std::weak_ptr<NSFilePathTreeView> weak = std::static_pointer_cast<NSFilePathTreeView>(shared_from_this());
  cell.handlerPathFileSelectState = [weak](const std::shared_ptr<NSFilePathNode>& n, int8_t state) {
    if (auto self = weak.lock()) self->BoxClicked(n, state);
  };
}

void NSFilePathTreeView::SelectionLanded(const std::shared_ptr<NSTreeListNode>& node) {
  auto typed = std::dynamic_pointer_cast<NSFilePathNode>(node);
  // A node that is not a path node, or a missing handler, sends nothing.
  if (typed && handlerPreviewFileList) handlerPreviewFileList(typed);
}
