/*
 * A 260 by 60 tile that shows one disk model: an icon, the model's name, a kind line built by
 * KindLine, and a transparent button spread over all of them. setDiskModel installs a callback on
 * the model, so later model updates refresh the tile through ShowDiskInfo, which also picks the
 * icon. A click runs handlerSelectDiskModel with the tile itself, while SelectTextColor and
 * DefaultSelectTextColor only recolour the name. drawRect fills the rounded background and lays
 * the subviews out again from the current bounds.
 */
#include "ui/home/NSDiskItemView.h"

#include <algorithm>
#include <cctype>

#include "platform/appkit/NSBezierPath.h"
#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSGraphicsContext.h"
#include "platform/appkit/NSImage.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/NSString+MyExtensions.h"
#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "toolkit/ui/NSTextField+NSTextFieldExpansion.h"

using NSColorExternal::ColorHex;

// The button's target needs the tile's shared pointer, and that pointer does not exist yet inside
// the constructor, so the wiring happens here. A tile made with the plain constructor gets no
// click wiring.
std::shared_ptr<NSDiskItemView> NSDiskItemView::Create() {
  auto tile = std::make_shared<NSDiskItemView>();
  tile->SelectBt_->setTarget(tile);
  tile->SelectBt_->setAction(ZK_SEL(NSDiskItemView, SelectBtEvent));
  return tile;
}

NSDiskItemView::NSDiskItemView() : NSView(NSMakeRect(0, 0, 260, 60)) {
  IconImageView_ = std::make_shared<NSImageView>(NSMakeRect(0, 0, 60, 60));
  // The logical-volume image is the starting icon, and ShowDiskInfo may replace it once a model is
  // set.
  SetIcon("Disk_Logic_Icon");
  DiskName_ = NSTextFieldExpansion::CreateLabel(NSMakeRect(60, 8, 190, 22));
  DiskName_->setFont(NSFont::systemFontOfSize(15));
  DiskName_->setLineBreakMode(NSLineBreakByTruncatingMiddle);
  DiskType_ = NSTextFieldExpansion::CreateLabel(NSMakeRect(60, 38, 200, 22));
  DiskType_->setFont(NSFont::systemFontOfSize(12));
  DiskType_->setTextColor(NSColor::colorWithSRGBRed_green_blue_alpha(120 / 255.0, 120 / 255.0, 120 / 255.0, 1));
  // Made with no image and an empty title, this button only catches clicks. It is added last, so
  // it lies above the icon and both texts.
  SelectBt_ = ButtonTextColor::CreateImage_Image(NSMakeRect(0, 0, 260, 60), nullptr);
  SelectBt_->setTitle("");
  addSubview(IconImageView_);
  addSubview(DiskName_);
  addSubview(DiskType_);
  addSubview(SelectBt_);
}

void NSDiskItemView::SetIcon(const std::string& name) {
  iconName_ = name;
  IconImageView_->setImage(NSImage::imageNamed(name));
}

void NSDiskItemView::setDiskModel(std::shared_ptr<NSDiskModel> model) {
  DiskModel_ = std::move(model);
  if (DiskModel_) {
    // The model keeps this callback, so the callback holds the tile only weakly: a strong pointer
    // would tie tile and model to each other. If the tile is already gone, the callback does
    // nothing.
    std::weak_ptr<NSObject> weak = weak_from_this();
    DiskModel_->handlerUpdateInfo = [weak] {
      if (auto tile = std::dynamic_pointer_cast<NSDiskItemView>(weak.lock())) tile->ShowDiskInfo();
    };
  }
  // Runs once right away so the new model shows at once. A null model leaves the previous texts in
  // place, because ShowDiskInfo returns early.
  ShowDiskInfo();
}

std::string NSDiskItemView::KindLine(const NSDiskModel& model) {
  // A model with no media size counts as 0 bytes.
  const std::string total = NSString_MyExtensions::byte(model.DAMediaSize().value_or(0));
  // Example: kind "apfs" with a known free size gives "APFS", six blanks, the free size, a slash
  // and the total. Without a free size only the total follows. With no kind at all, the localized
  // whole-disk text takes the kind's place.
  if (auto kind = model.DAVolumeKind()) {
    std::string upper = *kind;
    // Each char goes through unsigned char so that toupper never receives a negative value for
    // bytes above 127.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    if (auto free = model.MediaFreeSize())
      return zk::Format("%@      %@/%@", upper, NSString_MyExtensions::byte(*free), total);
    return zk::Format("%@      %@", upper, total);
  }
  return zk::Format("%@      %@", LocalizedText("物理磁盘"), total);
}

void NSDiskItemView::ShowDiskInfo() {
  if (!DiskModel_) return;
  // Icon choice: the volume at "/" gets the system-disk image. A model with no volume kind then
  // gets the whole-disk image, which wins because it is set later. Any other volume keeps the icon
  // it already shows.
  if (auto path = DiskModel_->DAVolumePath(); path && *path == "/") SetIcon("Disk_OS_Icon");
  DiskName_->setStringValue(DiskModel_->Name());
  DiskType_->setStringValue(KindLine(*DiskModel_));
  if (!DiskModel_->DAVolumeKind()) SetIcon("Disk_Icon");
  setNeedsDisplay(true);
}

void NSDiskItemView::SelectTextColor() { DiskName_->setTextColor(ColorHex("278ef2")); }

void NSDiskItemView::DefaultSelectTextColor() { DiskName_->setTextColor(NSColor::blackColor()); }

void NSDiskItemView::SelectBtEvent(NSObject*) {
  // Passes the raw tile pointer, which is valid only while the tile lives. Marking the tile as
  // chosen is left to the handler.
  if (handlerSelectDiskModel) handlerSelectDiskModel(this);
  setNeedsDisplay(true);
}

void NSDiskItemView::drawRect(NSRect dirtyRect) {
  NSView::drawRect(dirtyRect);
  const NSRect b = bounds();
  // The rounded clip sits between save and restore, so it limits only the background fill and not
  // the drawing done after it.
  NSGraphicsContext::saveGraphicsState();
  NSBezierPath::bezierPathWithRoundedRect_xRadius_yRadius(b, 10, 10)->addClip();
  // With no background colour the tile is left unfilled.
  if (backgroundColor_) {
    backgroundColor_->setFill();
    NSRectFill(b);
  }
  NSGraphicsContext::restoreGraphicsState();
  // Layout follows the bounds. For the default 260 by 60 tile, the icon is 60 by 60 at the left,
  // and the name starts at x 60, y 8, 190 wide and 22 high. The kind line starts at y 38, 22 high
  // and 200 wide, and the button covers everything, matching the constructor's frames.
  const double w = b.size.width, h = b.size.height;
  IconImageView_->setFrame(NSMakeRect(0, 0, h, h));
  const double right = h;
  DiskName_->setFrame(NSMakeRect(right, 8, w - (right + 10), h / 2 - 8));
  const double nameBottom = 8 + (h / 2 - 8);
  // The kind line takes the rest of the tile's height: a line of its font
  // needs more than h / 2 - 16 for the descenders of "Physical disk".
  DiskType_->setFrame(NSMakeRect(right, nameBottom + 8, w - right, h - (nameBottom + 8)));
  SelectBt_->setFrame(NSMakeRect(0, 0, w, h));
}
