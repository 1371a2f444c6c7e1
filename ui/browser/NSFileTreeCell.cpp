/*
 * Builds and fills the row view used by the tree views: a three-state switch button, an icon, and
 * a middle-truncated title made of the node's name and its file count. cellWithTableView_owner
 * reuses the table's cell or makes a new one and runs setUpViews, which has to run before any
 * setter because the setters write to Title_ without a check. The set*Node methods store a node
 * and set the title. SelectEvent turns the button's state into 1, 0 or -1 and passes it, with the
 * stored node, to each block that is set. LayOut centres the subviews vertically each time the
 * cell draws.
 */
#include "ui/browser/NSFileTreeCell.h"

#include "platform/appkit/NSTableView.h"
#include "platform/foundation/Format.h"
#include "scan/NSFilePathNode.h"
#include "scan/NSFileTimeNode.h"
#include "scan/NSFileTypeNode.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/ui/NSTextField+NSTextFieldExpansion.h"

#include <map>

#include "app/NSLanguage.h"

namespace {

// A node's name in the interface language, looked up once per language:
// each lookup asks the file system for the language's folder, and rows are
// configured again at every batch of a running scan (main thread only).
const std::string& NodeText(const std::string& key) {
  // Both objects are allocated once and never deleted, so they outlive static destruction. The
  // returned reference points into the map and stays valid only until the next change of language
  // clears it.
  static auto* cache = new std::map<std::string, std::string, std::less<>>();
  static auto* language = new std::string();
  const std::string now = NSLanguage::shareInstance()->lproj().value_or("");
  // When the language changes, the whole cache is dropped so that each name is looked up again in
  // the new language.
  if (now != *language) {
    cache->clear();
    *language = now;
  }
  auto it = cache->find(key);
  if (it == cache->end()) it = cache->emplace(key, LocalizedText(key)).first;
  return it->second;
}

}  // namespace

std::shared_ptr<NSFileTreeCell> NSFileTreeCell::cellWithTableView_owner(NSTableView* tableView,
                                                                        const std::shared_ptr<NSObject>& owner) {
  // Only a reused view that really is an NSFileTreeCell is returned; a null table or a view of
  // another type falls through to a new cell.
  if (tableView)
    if (auto reused =
            std::dynamic_pointer_cast<NSFileTreeCell>(tableView->makeViewWithIdentifier_owner("NSFileTreeCell", owner)))
      return reused;
  // The 100x30 size is temporary: LayOut refits the subviews to the real frame when the cell
  // draws.
  auto cell = std::make_shared<NSFileTreeCell>(NSMakeRect(0, 0, 100, 30));
  cell->setIdentifier("NSFileTreeCell");
  cell->setUpViews();
  return cell;
}

NSFileTreeCell::NSFileTreeCell(NSRect frame) : NSTableCellView(frame) {}

void NSFileTreeCell::setUpViews() {
  SelectBt_ = std::make_shared<NSButton>(NSMakeRect(5, 5, 20, 20));
  SelectBt_->setButtonType(NSButtonTypeSwitch);
  SelectBt_->setAllowsMixedState(true);
  SelectBt_->setTitle("");
  // shared_from_this needs the cell to be owned by a shared_ptr already, which is why this runs
  // after make_shared and not in the constructor.
  SelectBt_->setTarget(shared_from_this());
  SelectBt_->setAction(ZK_SEL(NSFileTreeCell, SelectEvent));
  addSubview(SelectBt_);
  Icon_ = std::make_shared<NSImageView>(NSMakeRect(25, 5, 20, 20));
  Icon_->setImageScaling(NSImageScaleProportionallyUpOrDown);
  addSubview(Icon_);
  Title_ = NSTextFieldExpansion::CreateLabel(NSMakeRect(45, 6, 45, 18));
  Title_->setLineBreakMode(NSLineBreakByTruncatingMiddle);
  addSubview(Title_);
  LayOut();
}

void NSFileTreeCell::setPathNode(const std::shared_ptr<NSFilePathNode>& node) {
  PathNode_ = node;
  // The title reads like "Name(12)", with the count cast to uint64_t for %lu. A null node leaves
  // the title from the cell's previous use unchanged.
  if (node) Title_->setStringValue(zk::Format("%@(%lu)", node->Path(), uint64_t(node->ScanFileListNum())));
}

void NSFileTreeCell::setTimeNode(const std::shared_ptr<NSFileTimeNode>& node) {
  TimeNode_ = node;
  if (node) Title_->setStringValue(zk::Format("%@(%lu)", NodeText(node->Time()), uint64_t(node->ScanFileListNum())));
}

void NSFileTreeCell::setTypeNode(const std::shared_ptr<NSFileTypeNode>& node) {
  TypeNode_ = node;
  if (node) Title_->setStringValue(zk::Format("%@(%lu)", NodeText(node->Type()), uint64_t(node->ScanFileListNum())));
}

void NSFileTreeCell::setIconImage(std::shared_ptr<NSImage> image) {
  if (Icon_) Icon_->setImage(std::move(image));
}

void NSFileTreeCell::SelectEvent(NSObject*) {
  // Mixed becomes -1, the same value the tree view reads from CheckTreeSelectState to show the
  // mixed state.
  const int8_t state = SelectBt_->state() == NSControlStateValueOn    ? 1
                       : SelectBt_->state() == NSControlStateValueOff ? 0
                                                                      : -1;
  // Each block that is set gets the node of its own kind. That node is null if this cell never
  // showed that kind.
  if (handlerPathFileSelectState) handlerPathFileSelectState(PathNode_, state);
  if (handlerTimeFileSelectState) handlerTimeFileSelectState(TimeNode_, state);
  if (handlerTypeFileSelectState) handlerTypeFileSelectState(TypeNode_, state);
}

void NSFileTreeCell::LayOut() {
  const NSSize s = frame().size;
  // Returns early on draws that come before setUpViews has made the subviews.
  if (!SelectBt_) return;
  // For a height of 30, the button and icon get y 5 and the 18-high title gets y 6. The title's
  // width is the frame width minus 55, never below 0.
  SelectBt_->setFrame(NSMakeRect(5, (s.height - 20) * 0.5, 20, 20));
  Icon_->setFrame(NSMakeRect(25, (s.height - 20) * 0.5, 20, 20));
  Title_->setFrame(NSMakeRect(45, (s.height - 18) * 0.5, std::max(0.0, s.width - 55), 18));
}

void NSFileTreeCell::drawRect(NSRect dirtyRect) {
  NSTableCellView::drawRect(dirtyRect);
  LayOut();
}
