/*
 * Gives the type tree its behaviour: it builds itself with Build(false), remembers itself as the
 * tree made last, converts between NSFileTypeNode lists and the base's node lists, gives each cell
 * its type node and a tick block, and passes a landed selection to handlerPreviewFileList.
 */
#include "ui/browser/NSFileTypeTreeView.h"

#include "ui/browser/NSFileTreeCell.h"

namespace {
std::weak_ptr<NSFileTypeTreeView>& Last() {
  // The pointer is weak, so remembering the tree does not keep it alive; once the tree is gone,
  // shareInstance returns null.
  static auto* last = new std::weak_ptr<NSFileTypeTreeView>();
  return *last;
}
}  // namespace

std::shared_ptr<NSFileTypeTreeView> NSFileTypeTreeView::initWithFrame(NSRect frame) {
  auto tree = std::make_shared<NSFileTypeTreeView>(frame);
  // Build calls shared_from_this, so it can only run after make_shared.
  tree->Build(false);
  Last() = tree;
  return tree;
}

std::shared_ptr<NSFileTypeTreeView> NSFileTypeTreeView::shareInstance() { return Last().lock(); }

NSFileTypeTreeView::NSFileTypeTreeView(NSRect frame) : NSFileTreeViewBase(frame) {}

void NSFileTypeTreeView::setTypeTreeData(const NodeList& list) {
  NSFileTreeViewBase::NodeList nodes(list.begin(), list.end());
  SetTreeData(std::move(nodes));
}

NSFileTypeTreeView::NodeList NSFileTypeTreeView::TypeTreeData() const {
  NodeList out;
  // Nodes that are not NSFileTypeNode are left out of the result.
  for (const auto& n : TreeData())
    if (auto t = std::dynamic_pointer_cast<NSFileTypeNode>(n)) out.push_back(t);
  return out;
}

std::shared_ptr<NSFileTypeNode> NSFileTypeTreeView::SelectNode() const { return std::dynamic_pointer_cast<NSFileTypeNode>(SelectedNode()); }

void NSFileTypeTreeView::ConfigureCell(NSFileTreeCell& cell, const std::shared_ptr<NSTreeListNode>& node) {
  cell.setTypeNode(std::dynamic_pointer_cast<NSFileTypeNode>(node));
  std::weak_ptr<NSFileTypeTreeView> weak = std::static_pointer_cast<NSFileTypeTreeView>(shared_from_this());
  // The tree is captured weakly because the cell keeps this block. A strong capture would close a
  // loop from the tree through the outline and its cells back to the tree.
  cell.handlerTypeFileSelectState = [weak](const std::shared_ptr<NSFileTypeNode>& n, int8_t state) {
    if (auto self = weak.lock()) self->BoxClicked(n, state);
  };
}

void NSFileTypeTreeView::SelectionLanded(const std::shared_ptr<NSTreeListNode>& node) {
  auto typed = std::dynamic_pointer_cast<NSFileTypeNode>(node);
  if (typed && handlerPreviewFileList) handlerPreviewFileList(typed);
}
