/*
 * Shows the disks as tiles in two collapsible sections: volumes under the first header and whole
 * disks under the second. Tiles arrive through the disk manager's delegate calls and through
 * RefreshBtEvent, which rebuilds both lists from the manager. AddVolume also pulls in the whole
 * disk a volume lies on. DiskItemAdapter places the second header and every tile in columns, then
 * sets the page height to fit, in flipped coordinates. A click reaches Selected through the tile's
 * closure, which paints the selection and reports the disk through handlerSelectScanDisk.
 */
#include "ui/home/NSSelectScanDiskView.h"

#include <cmath>

#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSImage.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "toolkit/ui/NSString+MyExtensionsMeasure.h"
#include "toolkit/ui/NSTextField+NSTextFieldExpansion.h"

using NSColorExternal::ColorHex;

namespace {

// Tiles are 260 by 60 and headers 25 high; the layout steps 270 across and 70 down, leaving a gap
// of 10 each way.
constexpr double kTileW = 260, kTileH = 60, kHeaderH = 25;

double W13(const std::string& text) { return NSString_MyExtensions::WidthForString(text, 13); }

}  // namespace

std::shared_ptr<NSSelectScanDiskView> NSSelectScanDiskView::Create(NSRect frame) {
  auto page = std::make_shared<NSSelectScanDiskView>(frame);
  page->BuildHeaders();
  auto manager = NSDiskManager::shareInstance();
  manager->setDelegate(page);
  // Started only after BuildHeaders, so any delegate call that lays out tiles already finds the
  // headers.
  manager->LoadManager();
  page->addSubview(page->DevicePartitionView_);
  page->addSubview(page->RefreshBt_);
  page->addSubview(page->DeviceDiskView_);
  // The disks the manager already knows (a page made after they appeared)
  // are listed at once; those that appear later come through the delegate.
  page->RefreshBtEvent(nullptr);
  return page;
}

NSSelectScanDiskView::NSSelectScanDiskView(NSRect frame) : NSView(frame) {}

void NSSelectScanDiskView::BuildHeaders() {
  auto self = shared_from_this();
  auto makeHeader = [&](const std::string& text, double extra, double y, bool centred, SEL action,
                        std::shared_ptr<NSTextField>* title, std::shared_ptr<NSButton>* button) {
    // The header grows with its text: the 13-point text width plus 40 or 80, with the last 30
    // points holding the button.
    const double width = W13(text) + extra;
    auto header = std::make_shared<NSViewColor>(NSMakeRect(10, y, width, kHeaderH));
    header->setBackgroundColor(ColorHex("f2f2f2"));
    header->setCornerRadius(15);
    // The title's top stays 3 points under the header's; it reaches down
    // far enough for the descenders of its 13-point letters.
    *title = NSTextFieldExpansion::CreateLabel(NSMakeRect(10, 22 - 20, width - 30, 20));
    (*title)->setStringValue(text);
    (*title)->setTextColor(NSColor::colorWithSRGBRed_green_blue_alpha(100 / 255.0, 100 / 255.0, 100 / 255.0, 1));
    (*title)->setFont(NSFont::systemFontOfSize(13));
    (*title)->setAlignment(centred ? NSTextAlignmentCenter : NSTextAlignmentLeft);
    *button = ButtonTextColor::CreateImage_Image(NSMakeRect(width - 30, 0, 30, kHeaderH), NSImage::imageNamed("DownIcon"));
    (*button)->setImageScaling(NSImageScaleProportionallyDown);
    (*button)->setTarget(self);
    (*button)->setAction(std::move(action));
    header->addSubview(*title);
    header->addSubview(*button);
    return header;
  };
  DevicePartitionView_ = makeHeader(LocalizedText("分区与设备"), 40, 10, false,
                                    ZK_SEL(NSSelectScanDiskView, DevicePartitionShowBtEvent), &DevicePartitionText_,
                                    &DevicePartitionShowBt_);
  DeviceDiskView_ = makeHeader(LocalizedText("设备"), 80, 20, true, ZK_SEL(NSSelectScanDiskView, DeviceDiskShowBtEvent),
                               &DeviceDiskText_, &DeviceDiskShowBt_);
  RefreshBt_ = ButtonTextColor::CreateImage_Image(NSMakeRect(0, 0, 20, 20), NSImage::imageNamed("Refresh"));
  RefreshBt_->setImageScaling(NSImageScaleAxesIndependently);
  RefreshBt_->setTarget(self);
  RefreshBt_->setAction(ZK_SEL(NSSelectScanDiskView, RefreshBtEvent));
  PlaceRefresh();
}

void NSSelectScanDiskView::PlaceRefresh() {
  const NSRect h = DevicePartitionView_->frame();
  // 10 points past the header's right end and centred in its height: a 120-wide header at (10, 10)
  // puts the button at (140, 12.5).
  RefreshBt_->setFrameOrigin(NSMakePoint(h.origin.x + h.size.width + 10, h.origin.y + (h.size.height - 20) / 2));
}

std::shared_ptr<NSDiskItemView> NSSelectScanDiskView::MakeTile(const std::shared_ptr<NSDiskModel>& model,
                                                               SelectAction action) {
  auto tile = NSDiskItemView::Create();
  tile->setDiskModel(model);
  tile->setBackgroundColor(ColorHex("f5f7f9"));
  std::weak_ptr<NSObject> weak = weak_from_this();
  // The closure holds the page weakly, since the page owns the tile. The action chosen here fixes
  // what a click on this tile does.
  tile->handlerSelectDiskModel = [weak, action](NSDiskItemView* clicked) {
    if (auto page = std::dynamic_pointer_cast<NSSelectScanDiskView>(weak.lock())) page->Selected(clicked, action);
  };
  addSubview(tile);
  return tile;
}

void NSSelectScanDiskView::AddVolume(const std::shared_ptr<NSDiskModel>& model, SelectAction action) {
  // Duplicates are found by model pointer, so adding the same model twice makes one tile.
  for (const auto& tile : DevicePartitionItem_)
    if (tile->DiskModel() == model) return;
  DevicePartitionItem_.push_back(MakeTile(model, action));
  auto whole = model->WholeBSDName();
  if (!whole) return;
  for (const auto& tile : DeviceDiskItem_)
    if (tile->DiskModel()->DAMediaBSDName() == whole) return;
  // Adds the volume's whole disk from the manager's list when no tile shows it yet.
  // AddPhysicalDisk then lays out; on the other paths the caller does.
  for (const auto& disk : NSDiskManager::shareInstance()->PhysicalDiskList()) {
    if (disk->DAMediaBSDName() == whole) {
      AddPhysicalDisk(disk);
      return;
    }
  }
}

void NSSelectScanDiskView::AddLogicalDisk(std::shared_ptr<NSDiskModel> disk) {
  AddVolume(disk, kVolumeAdded);
  DiskItemAdapter();
}

void NSSelectScanDiskView::AddPhysicalDisk(std::shared_ptr<NSDiskModel> disk) {
  for (const auto& tile : DeviceDiskItem_)
    if (tile->DiskModel() == disk) return;
  const auto name = disk->DAMediaBSDName();
  bool shown = false;
  for (const auto& tile : DevicePartitionItem_) {
    // Both names must be present and equal, so a disk without a name is never counted as shown by
    // a volume.
    if (name && tile->DiskModel()->WholeBSDName() == name) {
      shown = true;
      break;
    }
  }
  // A readable disk shows even when no volume of it is known (an image or a
  // disk without a file system): the deep scan is made for it.
  if (!shown && disk->ReadState() != 1) return;
  DeviceDiskItem_.push_back(MakeTile(disk, kWholeDisk));
  DiskItemAdapter();
}

void NSSelectScanDiskView::RemoveDisk(std::shared_ptr<NSDiskModel> disk) {
  for (auto* list : {&DevicePartitionItem_, &DeviceDiskItem_}) {
    for (auto it = list->begin(); it != list->end(); ++it) {
      if ((*it)->DiskModel() == disk) {
        (*it)->removeFromSuperview();
        list->erase(it);
        break;
      }
    }
  }
  DiskItemAdapter();
}

void NSSelectScanDiskView::RefreshBtEvent(NSObject*) {
  for (auto* list : {&DevicePartitionItem_, &DeviceDiskItem_}) {
    for (auto& tile : *list) tile->removeFromSuperview();
    list->clear();
  }
  const auto manager = NSDiskManager::shareInstance();
  // Volumes go first so AddPhysicalDisk finds them when judging whether a disk is shown; disks
  // already added through a volume are skipped as duplicates. Tiles made here carry
  // kVolumeRefreshed and do not fire handlerSelectCell.
  for (const auto& model : manager->LogicalDiskList()) AddVolume(model, kVolumeRefreshed);
  for (const auto& disk : manager->PhysicalDiskList()) AddPhysicalDisk(disk);
  DiskItemAdapter();
}

void NSSelectScanDiskView::Selected(NSDiskItemView* clicked, SelectAction action) {
  std::shared_ptr<NSDiskItemView> tile;
  // Maps the clicked raw pointer back to the owning tile; a tile that is no longer in either list
  // is ignored.
  for (auto* list : {&DevicePartitionItem_, &DeviceDiskItem_})
    for (auto& t : *list)
      if (t.get() == clicked) tile = t;
  if (!tile) return;
  SetDiskItemNoSelectState();
  setSelectDiskItemView(tile);
  // Only tiles made by AddLogicalDisk, and not yet rebuilt by a refresh, also fire
  // handlerSelectCell.
  if (action == kVolumeAdded && handlerSelectCell) handlerSelectCell();
  if (action == kWholeDisk) {
    const auto name = tile->DiskModel()->DAMediaBSDName();
    for (auto& volume : DevicePartitionItem_)
      if (name && volume->DiskModel()->WholeBSDName() == name) volume->SelectTextColor();
  }
}

void NSSelectScanDiskView::SetDiskItemNoSelectState() {
  for (auto* list : {&DevicePartitionItem_, &DeviceDiskItem_}) {
    for (auto& tile : *list) {
      tile->setBackgroundColor(ColorHex("f5f7f9"));
      tile->DefaultSelectTextColor();
      tile->setNeedsDisplay(true);
    }
  }
}

void NSSelectScanDiskView::setSelectDiskItemView(std::shared_ptr<NSDiskItemView> tile) {
  SelectDiskItemView_ = std::move(tile);
  if (SelectDiskItemView_) {
    SelectDiskItemView_->setBackgroundColor(ColorHex("d5eafe"));
    SelectDiskItemView_->setNeedsDisplay(true);
  }
  // Reports on every call, including nullptr when the selection is cleared.
  if (handlerSelectScanDisk) handlerSelectScanDisk(SelectDiskItemView_ ? SelectDiskItemView_->DiskModel() : nullptr);
}

void NSSelectScanDiskView::DevicePartitionShowBtEvent(NSObject*) {
  isShowDevicePartition_ = !isShowDevicePartition_;
  DevicePartitionShowBt_->setImage(NSImage::imageNamed(isShowDevicePartition_ ? "DownIcon" : "UpIcon"));
  DiskItemAdapter();
}

void NSSelectScanDiskView::DeviceDiskShowBtEvent(NSObject*) {
  isShowDeviceDisk_ = !isShowDeviceDisk_;
  DeviceDiskShowBt_->setImage(NSImage::imageNamed(isShowDeviceDisk_ ? "DownIcon" : "UpIcon"));
  DiskItemAdapter();
}

int NSSelectScanDiskView::ColumnsForWidth(double width) {
  const double room = width - 20;
  int n = room > 0 ? static_cast<int>(std::floor(room / kTileW)) : 0;
  // Room is the width less a 20-point margin; n tiles need 260n plus 10 between each pair. Width
  // 560: room 540, and 2 tiles need 530, so 2. Width 545: room 525, so 1. Any width up to 20 also
  // gives 1.
  if (n > 0 && kTileW * n + 10.0 * (n - 1) > room) --n;
  return n < 1 ? 1 : n;
}

double NSSelectScanDiskView::LayoutTiles(const std::vector<std::shared_ptr<NSDiskItemView>>& tiles, double y,
                                         int columns) {
  // Starts 15 below the header, so an empty section still adds these 15.
  y += 15;
  for (size_t i = 0; i < tiles.size(); ++i) {
    const int k = static_cast<int>(i % columns);
    tiles[i]->setFrame(NSMakeRect(10 + 270.0 * k, y, kTileW, kTileH));
    tiles[i]->setHidden(false);
    // After a row's last column, step down 70. With two columns from y 35, three tiles sit at y
    // 50, 50 and 120, and the partial last row below brings the result to 180.
    if (k == columns - 1) y = std::floor(y + 70);
  }
  // A full last row has already stepped down; a partial one adds only the tile height.
  if (tiles.size() % columns != 0) y += 60;
  return y;
}

void NSSelectScanDiskView::DiskItemAdapter() {
  const NSRect f = frame();
  const int n = ColumnsForWidth(f.size.width);
  const NSRect ph = DevicePartitionView_->frame();
  // Page coordinates are flipped, so y grows downward from the first header's bottom: a header at
  // y 10 that is 25 high starts the section at 35.
  double y = std::floor(ph.origin.y + ph.size.height);
  if (isShowDevicePartition_) {
    y = LayoutTiles(DevicePartitionItem_, y, n);
  } else {
    for (auto& tile : DevicePartitionItem_) tile->setHidden(true);
  }
  NSRect dh = DeviceDiskView_->frame();
  // The second header sits 40 below the first section, or 40 below the first header when that
  // section is collapsed.
  dh.origin.y = y + 40;
  DeviceDiskView_->setFrame(dh);
  y = std::floor(dh.origin.y + dh.size.height);
  if (isShowDeviceDisk_) {
    y = LayoutTiles(DeviceDiskItem_, y, n);
  } else {
    // Collapsed disk tiles are hidden too, rather than left outside the
    // page's bounds.
    for (auto& tile : DeviceDiskItem_) tile->setHidden(true);
  }
  // The page's height becomes the bottom of the last section, which is what the scroll view
  // scrolls over.
  setFrame(NSMakeRect(f.origin.x, f.origin.y, f.size.width, y));
}

void NSSelectScanDiskView::drawRect(NSRect dirtyRect) {
  NSView::drawRect(dirtyRect);
  // Every draw puts the first header back at (10, 10), re-places the refresh button and redoes the
  // layout.
  DevicePartitionView_->setFrameOrigin(NSMakePoint(10, 10));
  PlaceRefresh();
  DiskItemAdapter();
}

void NSSelectScanDiskView::LayoutHeader(NSViewColor& header, NSTextField& title, NSButton& button,
                                        const std::string& text, double extra, double titleY, double titleHeight) {
  const double width = W13(text) + extra;
  const NSRect f = header.frame();
  header.setFrame(NSMakeRect(f.origin.x, f.origin.y, width, kHeaderH));
  title.setFrame(NSMakeRect(10, titleY, width - 30, titleHeight));
  title.setStringValue(text);
  button.setFrame(NSMakeRect(width - 30, 0, 30, kHeaderH));
}

void NSSelectScanDiskView::UpdateLanguage() {
  for (auto& tile : DevicePartitionItem_) tile->UpdateLanguage();
  for (auto& tile : DeviceDiskItem_) tile->UpdateLanguage();
  LayoutHeader(*DevicePartitionView_, *DevicePartitionText_, *DevicePartitionShowBt_, LocalizedText("分区与设备"), 40,
               22 - 20, 20);
  // The first header's width may have changed with the text, so the refresh button moves to its
  // new end.
  PlaceRefresh();
  LayoutHeader(*DeviceDiskView_, *DeviceDiskText_, *DeviceDiskShowBt_, LocalizedText("设备"), 80,
               22 - 20, 20);
  // Rebuilds every tile from the manager after the headers have their new sizes.
  RefreshBtEvent(nullptr);
}
