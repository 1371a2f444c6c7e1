/*
 * Fills the shared tree view base with modification-time nodes. Each cell gets its NSFileTimeNode,
 * and box clicks in a cell go back to the tree's BoxClicked. A selection landing on a time node
 * goes to handlerPreviewFileList. initWithFrame builds the tree and records it as the last one
 * made, which shareInstance returns while it is alive.
 */
#include "ui/browser/NSFileTimeTreeView.h"

#include "ui/browser/NSFileTreeCell.h"

namespace {
std::weak_ptr<NSFileTimeTreeView>& Last() {
  // Allocated on the heap and never freed, so it survives static destruction; being weak, it keeps
  // no tree alive.
  static auto* last = new std::weak_ptr<NSFileTimeTreeView>();
  return *last;
}
}  // namespace

std::shared_ptr<NSFileTimeTreeView> NSFileTimeTreeView::initWithFrame(NSRect frame) {
  auto tree = std::make_shared<NSFileTimeTreeView>(frame);
  tree->Build(false);
  Last() = tree;
  return tree;
}

std::shared_ptr<NSFileTimeTreeView> NSFileTimeTreeView::shareInstance() { return Last().lock(); }

NSFileTimeTreeView::NSFileTimeTreeView(NSRect frame) : NSFileTreeViewBase(frame) {}

void NSFileTimeTreeView::setTimeTreeData(const NodeList& list) {
  NSFileTreeViewBase::NodeList nodes(list.begin(), list.end());
  SetTreeData(std::move(nodes));
}

NSFileTimeTreeView::NodeList NSFileTimeTreeView::TimeTreeData() const {
  NodeList out;
  for (const auto& n : TreeData())
    if (auto t = std::dynamic_pointer_cast<NSFileTimeNode>(n)) out.push_back(t);
  return out;
}

std::shared_ptr<NSFileTimeNode> NSFileTimeTreeView::SelectNode() const { return std::dynamic_pointer_cast<NSFileTimeNode>(SelectedNode()); }

void NSFileTimeTreeView::ConfigureCell(NSFileTreeCell& cell, const std::shared_ptr<NSTreeListNode>& node) {
  cell.setTimeNode(std::dynamic_pointer_cast<NSFileTimeNode>(node));
  // The callback holds only a weak pointer; clicks after the tree is gone are ignored.
  std::weak_ptr<NSFileTimeTreeView> weak = std::static_pointer_cast<NSFileTimeTreeView>(shared_from_this());
  cell.handlerTimeFileSelectState = [weak](const std::shared_ptr<NSFileTimeNode>& n, int8_t state) {
    if (auto self = weak.lock()) self->BoxClicked(n, state);
  };
}

void NSFileTimeTreeView::SelectionLanded(const std::shared_ptr<NSTreeListNode>& node) {
  auto typed = std::dynamic_pointer_cast<NSFileTimeNode>(node);
  // A node that is not a time node, or a missing handler, sends nothing.
  if (typed && handlerPreviewFileList) handlerPreviewFileList(typed);
}
