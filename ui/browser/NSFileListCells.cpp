/*
 * Builds the cells of the found-file table and the texts they show. ListCell asks the table for a
 * reusable view under an identifier, and builds a new cell only when no view of the requested
 * class comes back. setUpViews must run once on a new cell, already held by a shared_ptr, before
 * its other methods, because they use the subviews it makes and it targets the cell through
 * shared_from_this. Each drawRect lays its subview out again from the cell's current frame,
 * setting a frame only when it differs. The tick cell reports a click through handlerSelect and
 * the preview cell through handlerPreView.
 */
#include "ui/browser/NSFileListCells.h"

#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSTableView.h"
#include "scan/NSFileData.h"
#include "scan/NSPreViewFileListManager.h"
#include "toolkit/NSString+MyExtensions.h"
#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSTextField+NSTextFieldExpansion.h"

template <class Cell>
std::shared_ptr<Cell> ListCell(NSTableView* table, const std::string& identifier, const std::shared_ptr<NSObject>& owner,
                               double height) {
  // A null table, or a reused view of another class, falls through to a new cell.
  if (table)
    if (auto reused = std::dynamic_pointer_cast<Cell>(table->makeViewWithIdentifier_owner(identifier, owner)))
      return reused;
  // The caller picks only the height; each drawRect lays out from whatever frame the cell has
  // then.
  auto cell = std::make_shared<Cell>(NSMakeRect(0, 0, 100, height));
  cell->setIdentifier(identifier);
  cell->setUpViews();
  return cell;
}
// These explicit instantiations are needed because the template is defined only in this file, so
// only these three cell classes can be requested elsewhere.
template std::shared_ptr<NSFileTextTableCellView> ListCell(NSTableView*, const std::string&,
                                                           const std::shared_ptr<NSObject>&, double);
template std::shared_ptr<NSFileSelectTableCellView> ListCell(NSTableView*, const std::string&,
                                                             const std::shared_ptr<NSObject>&, double);
template std::shared_ptr<NSFilePreViewTableCellView> ListCell(NSTableView*, const std::string&,
                                                              const std::shared_ptr<NSObject>&, double);

NSFileTextTableCellView::NSFileTextTableCellView(NSRect frame) : NSTableCellView(frame) {}

void NSFileTextTableCellView::setUpViews() {
  Label_ = NSTextFieldExpansion::CreateLabel(NSMakeRect(0, 0, 400, 18));
  Label_->setTextColor(NSColor::labelColor());
  // Long names and paths are cut in the middle, while setText also puts the whole text in the
  // tooltip.
  Label_->setLineBreakMode(NSLineBreakByTruncatingMiddle);
  addSubview(Label_);
  setTextField(Label_);
}

void NSFileTextTableCellView::setText(const std::string& text) {
  Label_->setStringValue(text);
  Label_->setToolTip(text);
}

void NSFileTextTableCellView::drawRect(NSRect dirtyRect) {
  NSTableCellView::drawRect(dirtyRect);
  const NSSize s = frame().size;
  const double h = Label_->frame().size.height;
  // The label keeps its own height and is centred vertically: an 18-point label in a 30-point cell
  // sits at y = 6.
  const NSRect want = NSMakeRect(0, (s.height - h) * 0.5, s.width, h);
  if (Label_->frame() != want) Label_->setFrame(want);
}

namespace NSFileListTexts {
std::string Name(const NSFileData& file) { return file.FileName(); }
std::string Size(const NSFileData& file) {
  uint64_t size = 0;
  // A deep-scan size, when present, replaces the deleted file's size. A file with neither, or a
  // deleted file without a size, shows byte(0).
  if (auto d = file.DeletedFile()) size = d->FileSize().value_or(0);
  if (auto deep = file.DeepScanFile()) size = deep->FileSize();
  return NSString_MyExtensions::byte(size);
}
std::string Path(const NSFileData& file) { return file.FilePath(); }
std::string ModifyTime(const NSFileData& file) {
  return NSString_MyExtensions::TimeYYYYMMDDhhmmTimeInterval(file.FileTime());
}
}  // namespace NSFileListTexts

NSFileSelectTableCellView::NSFileSelectTableCellView(NSRect frame) : NSTableCellView(frame) {}

void NSFileSelectTableCellView::setUpViews() {
  SelectBt_ = ButtonTextColor::CreateImage_Image(NSMakeRect(0, 0, 18, 15), NSImage::imageNamed("Check_NO"));
  // Mixed state lets the button hold a state other than on and off; SelectEvent counts any state
  // other than off as ticked.
  SelectBt_->setAllowsMixedState(true);
  SelectBt_->setTitle("");
  SelectBt_->setImageScaling(NSImageScaleProportionallyDown);
  SelectBt_->setTarget(shared_from_this());
  SelectBt_->setAction(ZK_SEL(NSFileSelectTableCellView, SelectEvent));
  addSubview(SelectBt_);
}

void NSFileSelectTableCellView::setFileData(const std::shared_ptr<NSFileData>& file) {
  if (!file) return;
  FileData_ = file;
  // The tick is read from the manager's shared instance each time a file is set, so a reused cell
  // shows its new file's state. A null file leaves the cell as it was.
  SetSelectState(NSPreViewFileListManager::shareInstance()->CheckPreViewFileSelectState(file));
}

void NSFileSelectTableCellView::SetSelectState(bool on) {
  SelectBt_->setState(on ? NSControlStateValueOn : NSControlStateValueOff);
  SelectBt_->setImage(NSImage::imageNamed(on ? "Check_YES" : "Check_NO"));
}

void NSFileSelectTableCellView::SelectEvent(NSObject*) {
  const bool ticked = SelectBt_->state() != NSControlStateValueOff;
  if (handlerSelect) handlerSelect(FileData_, ticked);
  // handlerSelect runs first with the state just read, and then the cell sets its own image to
  // match.
  SetSelectState(ticked);
}

void NSFileSelectTableCellView::drawRect(NSRect dirtyRect) {
  NSTableCellView::drawRect(dirtyRect);
  const NSSize s = frame().size;
  // An 18 by 15 button is centred in the cell: in a 30 by 20 cell it sits at (6, 2.5).
  const NSRect want = NSMakeRect((s.width - 18) * 0.5, (s.height - 15) * 0.5, 18, 15);
  if (SelectBt_->frame() != want) SelectBt_->setFrame(want);
}

NSFilePreViewTableCellView::NSFilePreViewTableCellView(NSRect frame) : NSTableCellView(frame) {}

void NSFilePreViewTableCellView::setUpViews() {
  PreviewBt_ = ButtonTextColor::CreateImage_Image(NSMakeRect(0, 0, 20, 20), NSImage::imageNamed("PreViewFile"));
  PreviewBt_->setBordered(false);
  PreviewBt_->setImageScaling(NSImageScaleProportionallyDown);
  PreviewBt_->setTarget(shared_from_this());
  PreviewBt_->setAction(ZK_SEL(NSFilePreViewTableCellView, PreviewEvent));
  addSubview(PreviewBt_);
}

void NSFilePreViewTableCellView::PreviewEvent(NSObject*) {
  // The file passed on is whatever PreViewFile holds at the click; the caller sets it each time it
  // hands the cell out.
  if (handlerPreView) handlerPreView(PreViewFile);
}

void NSFilePreViewTableCellView::drawRect(NSRect dirtyRect) {
  NSTableCellView::drawRect(dirtyRect);
  const NSSize s = frame().size;
  // The button is stretched to fill the whole cell.
  if (PreviewBt_->frame().size != s) PreviewBt_->setFrame(NSMakeRect(0, 0, s.width, s.height));
}
