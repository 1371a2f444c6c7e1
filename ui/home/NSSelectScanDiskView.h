// Page 0 of the home window: every volume and every whole disk that holds
// a shown volume, as tiles in two sections. A click selects a tile and
// reports its disk upwards; the page starts nothing itself.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "disk/NSDiskManager.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSView.h"
#include "toolkit/ui/NSViewColor.h"
#include "ui/home/NSDiskItemView.h"

class NSSelectScanDiskView : public NSView, public NSDiskManagerDelegate {
 public:
  // Makes the page, registers it with the disk manager and starts it.
  static std::shared_ptr<NSSelectScanDiskView> Create(NSRect frame);
  explicit NSSelectScanDiskView(NSRect frame);

  bool isFlipped() const override { return true; }
  void drawRect(NSRect dirtyRect) override;

  // NSDiskManagerDelegate.
  void AddLogicalDisk(std::shared_ptr<NSDiskModel> disk) override;
  void AddPhysicalDisk(std::shared_ptr<NSDiskModel> disk) override;
  void RemoveDisk(std::shared_ptr<NSDiskModel> disk) override;

  void RefreshBtEvent(NSObject* sender);
  void DevicePartitionShowBtEvent(NSObject* sender);
  void DeviceDiskShowBtEvent(NSObject* sender);
  void SetDiskItemNoSelectState();
  void setSelectDiskItemView(std::shared_ptr<NSDiskItemView> tile);
  void DiskItemAdapter();
  void UpdateLanguage();

  // Tiles per row for a page width: at least one, so a narrow page still
  // lays its tiles out in a single column.
  static int ColumnsForWidth(double width);

  std::function<void(std::shared_ptr<NSDiskModel>)> handlerSelectScanDisk;
  std::function<void()> handlerSelectCell;

  bool isShowDevicePartition() const { return isShowDevicePartition_; }
  bool isShowDeviceDisk() const { return isShowDeviceDisk_; }
  const std::vector<std::shared_ptr<NSDiskItemView>>& DevicePartitionItem() const { return DevicePartitionItem_; }
  const std::vector<std::shared_ptr<NSDiskItemView>>& DeviceDiskItem() const { return DeviceDiskItem_; }
  std::shared_ptr<NSDiskItemView> SelectDiskItemView() const { return SelectDiskItemView_; }
  std::shared_ptr<NSViewColor> DevicePartitionView() const { return DevicePartitionView_; }
  std::shared_ptr<NSViewColor> DeviceDiskView() const { return DeviceDiskView_; }
  std::shared_ptr<NSButton> RefreshBt() const { return RefreshBt_; }
  std::shared_ptr<NSButton> DevicePartitionShowBt() const { return DevicePartitionShowBt_; }
  std::shared_ptr<NSButton> DeviceDiskShowBt() const { return DeviceDiskShowBt_; }

 private:
  enum SelectAction { kVolumeAdded = 1, kVolumeRefreshed = 2, kWholeDisk = 3 };
  std::shared_ptr<NSDiskItemView> MakeTile(const std::shared_ptr<NSDiskModel>& model, SelectAction action);
  void AddVolume(const std::shared_ptr<NSDiskModel>& model, SelectAction action);
  void Selected(NSDiskItemView* tile, SelectAction action);
  void BuildHeaders();
  void LayoutHeader(NSViewColor& header, NSTextField& title, NSButton& button, const std::string& text,
                    double extra, double titleY, double titleHeight);
  void PlaceRefresh();
  // Lays out one section's tiles from y; returns the y after them.
  double LayoutTiles(const std::vector<std::shared_ptr<NSDiskItemView>>& tiles, double y, int columns);

  bool isShowDevicePartition_ = true;
  bool isShowDeviceDisk_ = true;
  std::shared_ptr<NSViewColor> DevicePartitionView_;
  std::shared_ptr<NSTextField> DevicePartitionText_;
  std::shared_ptr<NSButton> DevicePartitionShowBt_;
  std::shared_ptr<NSButton> RefreshBt_;
  std::vector<std::shared_ptr<NSDiskItemView>> DevicePartitionItem_;
  std::shared_ptr<NSViewColor> DeviceDiskView_;
  std::shared_ptr<NSTextField> DeviceDiskText_;
  std::shared_ptr<NSButton> DeviceDiskShowBt_;
  std::vector<std::shared_ptr<NSDiskItemView>> DeviceDiskItem_;
  std::shared_ptr<NSDiskItemView> SelectDiskItemView_;
};
