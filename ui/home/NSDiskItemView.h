// One disk or volume on the disk page: icon, name, kind-and-size line and
// an invisible button over the whole tile that reports a click.
#pragma once

#include <functional>
#include <memory>

#include "disk/NSDiskModel.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSColor.h"
#include "platform/appkit/NSImageView.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSView.h"

class NSDiskItemView : public NSView {
 public:
  // Makes the tile and its four subviews (icon, name, kind line, button).
  static std::shared_ptr<NSDiskItemView> Create();
  NSDiskItemView();

  bool isFlipped() const override { return true; }
  void drawRect(NSRect dirtyRect) override;

  std::function<void(NSDiskItemView*)> handlerSelectDiskModel;

  std::shared_ptr<NSDiskModel> DiskModel() const { return DiskModel_; }
  void setDiskModel(std::shared_ptr<NSDiskModel> model);
  std::shared_ptr<NSColor> backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::shared_ptr<NSColor> c) { backgroundColor_ = std::move(c); }

  void ShowDiskInfo();
  void SelectTextColor();
  void DefaultSelectTextColor();
  void SelectBtEvent(NSObject* sender);
  void UpdateLanguage() {}

  // The kind line of a model: the kind (upper case) or the localised whole
  // disk text, six blanks, then free/total or total.
  static std::string KindLine(const NSDiskModel& model);
  // The name of the image the icon shows now.
  const std::string& IconName() const { return iconName_; }

  std::shared_ptr<NSImageView> IconImageView() const { return IconImageView_; }
  std::shared_ptr<NSTextField> DiskName() const { return DiskName_; }
  std::shared_ptr<NSTextField> DiskType() const { return DiskType_; }
  std::shared_ptr<NSButton> SelectBt() const { return SelectBt_; }

 private:
  void SetIcon(const std::string& name);

  std::shared_ptr<NSDiskModel> DiskModel_;
  std::shared_ptr<NSColor> backgroundColor_;
  std::shared_ptr<NSImageView> IconImageView_;
  std::shared_ptr<NSTextField> DiskName_;
  std::shared_ptr<NSTextField> DiskType_;
  std::shared_ptr<NSButton> SelectBt_;
  std::string iconName_;
};
