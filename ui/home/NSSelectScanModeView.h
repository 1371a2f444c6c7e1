// Page 1 of the home window: the mode cards the chosen disk supports
// (deleted-file, deep and formatted scan) under the step strip; one is
// pre-selected and a click anywhere on a card selects it. The cards keep
// fixed slots, 50 below the strip and 30 apart, whether or not a card
// above is shown, so a card never moves while the page is on screen.
#pragma once

#include <cstdint>
#include <memory>

#include "disk/NSDiskModel.h"
#include "scan/ScanMode.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSImageView.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSView.h"
#include "toolkit/ui/NSViewColor.h"
#include "ui/home/ScanStepsStrip.h"

class NSSelectScanModeView : public NSView {
 public:
  static std::shared_ptr<NSSelectScanModeView> Create(NSRect frame);
  explicit NSSelectScanModeView(NSRect frame) : NSView(frame) {}
  bool isFlipped() const override { return true; }
  void drawRect(NSRect dirtyRect) override;

  void ScanDiskModel(const std::shared_ptr<NSDiskModel>& disk);
  zk::scan::ScanMode SelectMode() const { return SelectMode_; }
  void setSelectMode(zk::scan::ScanMode mode);
  void DeleteScanBtEvent(NSObject*) { setSelectMode(zk::scan::kDeletedScan); }
  void DeepScanBtEvent(NSObject*) { setSelectMode(zk::scan::kDeepScan); }
  void FormatScanBtEvent(NSObject*) { setSelectMode(zk::scan::kFormattedScan); }
  void UpdateLanguage();

  struct Card {
    std::shared_ptr<NSViewColor> view;
    std::shared_ptr<NSImageView> mark;
    std::shared_ptr<NSTextField> title;
    std::shared_ptr<NSTextField> subTitle;
    std::shared_ptr<NSButton> button;
    std::string markName;
  };
  // 0 deleted-file, 1 deep, 2 formatted.
  const Card& card(int mode) const { return cards_[mode]; }
  std::shared_ptr<NSViewColor> DeleteScanView() const { return cards_[0].view; }
  std::shared_ptr<NSViewColor> DeepScanView() const { return cards_[1].view; }
  std::shared_ptr<NSViewColor> FormatScanView() const { return cards_[2].view; }
  const ScanStepsStrip& Steps() const { return steps_; }

 private:
  void PlaceCards();
  zk::scan::ScanMode SelectMode_ = zk::scan::kDeletedScan;
  ScanStepsStrip steps_;
  Card cards_[3];
};
