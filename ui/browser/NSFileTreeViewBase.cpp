#include "ui/browser/NSFileTreeViewBase.h"
#include "ui/browser/FileKindIcon.h"

#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSIndexSet.h"
#include "platform/dispatch/Dispatch.h"
#include "scan/NSFileData.h"
#include "scan/NSPreViewFileListManager.h"
#include "scan/NSTreeListNode.h"
#include "toolkit/ui/BDTableRowView.h"
#include "ui/browser/FileListFollower.h"
#include "ui/browser/NSFileTreeCell.h"

namespace {
// The outline's item for one node.
class NodeItem : public NSObject {
 public:
  explicit NodeItem(std::shared_ptr<NSTreeListNode> node) : node(std::move(node)) {}
  std::shared_ptr<NSTreeListNode> node;
};
}  // namespace

NSFileTreeViewBase::NSFileTreeViewBase(NSRect frame) : NSView(frame) {}
NSFileTreeViewBase::~NSFileTreeViewBase() = default;

void NSFileTreeViewBase::Build(bool whiteBackground) {
  lists_ = NSPreViewFileListManager::shareInstance();
  std::weak_ptr<NSFileTreeViewBase> weak = std::static_pointer_cast<NSFileTreeViewBase>(shared_from_this());
  following_ = FileListFollower::Follow(lists_, [weak](const FileListFollower::Change& change, FileListFollower::Prepared*) {
    if (change.kind != FileListFollower::Change::kTicks) return;
    auto self = weak.lock();
    if (self && !self->isHidden()) self->RefreshData();
  });
  const NSSize s = frame().size;
  ScrollView_ = std::make_shared<NSScrollView>(NSMakeRect(0, 0, s.width, s.height));
  ScrollView_->setDocumentView(OutlineView());
  ScrollView_->setHasVerticalScroller(true);
  ScrollView_->setAutohidesScrollers(true);
  if (whiteBackground) ScrollView_->setBackgroundColor(NSColor::whiteColor());
  addSubview(ScrollView_);
}

std::shared_ptr<NSOutlineView> NSFileTreeViewBase::OutlineView() {
  if (OutlineView_) return OutlineView_;
  const NSSize s = frame().size;
  OutlineView_ = std::make_shared<NSOutlineView>(NSMakeRect(0, 0, s.width, s.height));
  auto self = std::static_pointer_cast<NSFileTreeViewBase>(shared_from_this());
  OutlineView_->setDelegate(std::static_pointer_cast<NSOutlineViewDelegate>(self));
  OutlineView_->setDataSource(std::static_pointer_cast<NSOutlineViewDataSource>(self));
  OutlineView_->setAllowsColumnResizing(true);
  OutlineView_->setHeaderView(nullptr);
  OutlineView_->setColumnAutoresizingStyle(NSTableViewFirstColumnOnlyAutoresizingStyle);
  OutlineView_->addTableColumn(OutlineColumn());
  OutlineView_->setOutlineTableColumn(OutlineColumn());
  return OutlineView_;
}

std::shared_ptr<NSTableColumn> NSFileTreeViewBase::OutlineColumn() {
  if (OutlineColumn_) return OutlineColumn_;
  OutlineColumn_ = std::make_shared<NSTableColumn>();
  OutlineColumn_->setWidth(frame().size.width);
  OutlineColumn_->setResizingMask(1);
  return OutlineColumn_;
}

void NSFileTreeViewBase::drawRect(NSRect dirtyRect) {
  NSView::drawRect(dirtyRect);
  const NSSize s = frame().size;
  if (ScrollView_ && ScrollView_->frame().size != s) ScrollView_->setFrame(NSMakeRect(0, 0, s.width, s.height));
  if (OutlineColumn_ && OutlineColumn_->width() != s.width) OutlineColumn_->setWidth(s.width);
}

id NSFileTreeViewBase::ItemFor(const std::shared_ptr<NSTreeListNode>& node) {
  if (!node) return nullptr;
  auto& item = items_[node.get()];
  if (!item) item = std::make_shared<NodeItem>(node);
  return item;
}

std::shared_ptr<NSTreeListNode> NSFileTreeViewBase::NodeOf(const id& item) {
  auto n = std::dynamic_pointer_cast<NodeItem>(item);
  return n ? n->node : nullptr;
}

std::shared_ptr<NSTreeListNode> NSFileTreeViewBase::NodeAtRow(NSInteger row) {
  return NodeOf(OutlineView()->itemAtRow(row));
}

NSInteger NSFileTreeViewBase::outlineView_numberOfChildrenOfItem(NSOutlineView*, const id& item) {
  if (!item) return NSInteger(TreeData_.size());
  auto node = NodeOf(item);
  return node ? NSInteger(node->NextNodeList().size()) : 0;
}

id NSFileTreeViewBase::outlineView_child_ofItem(NSOutlineView*, NSInteger index, const id& item) {
  if (!item) return index >= 0 && size_t(index) < TreeData_.size() ? ItemFor(TreeData_[size_t(index)]) : nullptr;
  auto node = NodeOf(item);
  if (!node) return nullptr;
  const auto children = node->NextNodeList();
  return index >= 0 && size_t(index) < children.size() ? ItemFor(children[size_t(index)]) : nullptr;
}

bool NSFileTreeViewBase::outlineView_isItemExpandable(NSOutlineView*, const id& item) {
  auto node = NodeOf(item);
  return node && !node->NextNodeList().empty();
}

std::shared_ptr<NSView> NSFileTreeViewBase::outlineView_viewForTableColumn_item(NSOutlineView* outline, NSTableColumn*,
                                                                                const id& item) {
  auto node = NodeOf(item);
  auto cell = NSFileTreeCell::cellWithTableView_owner(outline, shared_from_this());
  ConfigureCell(*cell, node);
  if (node) cell->setIconImage(FileKindIcon::ImageNamedOrFileType(node->IconName()));
  // With nothing ticked every box is off: the node's files (all found files
  // under the root) are not copied for each row at every batch.
  const int32_t state =
      node && lists_->SelectFileCount() > 0 ? lists_->CheckTreeSelectState(node->CopyScanFileList()) : 0;
  cell->SelectBt()->setState(state == 1 ? NSControlStateValueOn
                             : state == -1 ? NSControlStateValueMixed
                                           : NSControlStateValueOff);
  return cell;
}

std::shared_ptr<NSTableRowView> NSFileTreeViewBase::outlineView_rowViewForItem(NSOutlineView*, const id&) {
  return std::make_shared<BDTableRowView>(NSMakeRect(0, 0, 0, 0));
}

void NSFileTreeViewBase::outlineViewSelectionDidChange(const NSNotification&) {
  auto node = NodeOf(OutlineView()->itemAtRow(OutlineView()->selectedRow()));
  SelectNode_ = node;
  // A reload that loses the selection and takes the same node again (new
  // tree data while a scan runs) hands nothing new on: the list already
  // follows that node, and a pass over all its files would only hold the
  // list manager while the page waits.
  if (!node || node == LandedNode_.lock()) return;
  LandedNode_ = node;
  SelectionLanded(node);
}

void NSFileTreeViewBase::RefreshData() {
  OutlineView()->reloadData();
  // Data that came while the tree was hidden opens its first row now.
  if (expandWhenShown_ && !isHidden()) {
    expandWhenShown_ = false;
    if (auto item = OutlineView()->itemAtRow(0)) OutlineView()->expandItem_expandChildren(item, false);
  }
}

void NSFileTreeViewBase::ShowSelectionInList() {
  if (auto node = SelectNode_) {
    LandedNode_ = node;
    SelectionLanded(node);
    return;
  }
  // Nothing chosen here yet: the first row ("all") is what the tree shows,
  // so it is what the list shows too.
  if (OutlineView()->numberOfRows() > 0)
    OutlineView()->selectRowIndexes_byExtendingSelection(NSIndexSet::indexSetWithIndex(0), false);
}

void NSFileTreeViewBase::SetTreeData(NodeList list) {
  TreeData_ = std::move(list);
  // A hidden tree keeps the new data and lays out its rows when it is shown
  // (the page reloads the tree it shows): a running scan's batches would
  // otherwise rebuild the rows of all three trees every time. A tree that
  // picks its first row still loads the first data it gets.
  const bool picksFirst = SelectsFirstRow() && !SelectNode_;
  if (isHidden() && !picksFirst && !TreeData_.empty()) {
    expandWhenShown_ = !SelectNode_;
    return;
  }
  RefreshData();
  if (SelectNode_) return;
  std::weak_ptr<NSFileTreeViewBase> weak = std::static_pointer_cast<NSFileTreeViewBase>(shared_from_this());
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, int64_t(1.0 * NSEC_PER_SEC)), dispatch_get_main_queue(), [weak] {
    auto self = weak.lock();
    if (!self) return;
    if (auto item = self->OutlineView()->itemAtRow(0)) self->OutlineView()->expandItem_expandChildren(item, false);
  });
  if (SelectsFirstRow() && OutlineView()->numberOfRows() > 0)
    OutlineView()->selectRowIndexes_byExtendingSelection(NSIndexSet::indexSetWithIndex(0), false);
}

void NSFileTreeViewBase::ClearData() {
  SelectNode_.reset();
  LandedNode_.reset();
  expandWhenShown_ = false;
  SetTreeData({});
  items_.clear();
  RefreshData();
}

void NSFileTreeViewBase::BoxClicked(const std::shared_ptr<NSTreeListNode>& node, int8_t state) {
  if (!node) return;
  // The size first: it is counted against the ticks as they were. The
  // list manager then tells every view, this tree too.
  const auto files = node->CopyScanFileList();
  if (state != 0) {
    lists_->AddSelectNodeFileSize_NodeFileSize(files, node->NodeFileSize());
    lists_->AddSelectFileList(files);
  } else {
    lists_->RemoveSelectNodeFileSize(node->NodeFileSize());
    lists_->RemoveSelectFileList(files);
  }
}
