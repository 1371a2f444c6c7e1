// Page 2 of the home window: the step strip and seven family cards (all
// types and six families). Its output is FileTypeArray, the family texts
// in the order they were chosen.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/NSView.h"
#include "toolkit/ui/NSViewColor.h"
#include "ui/home/NSFileTypeItemView.h"
#include "ui/home/ScanStepsStrip.h"

class NSSelectScanFileTypeView : public NSView {
 public:
  static std::shared_ptr<NSSelectScanFileTypeView> Create(NSRect frame);
  explicit NSSelectScanFileTypeView(NSRect frame) : NSView(frame) {}
  bool isFlipped() const override { return true; }
  void drawRect(NSRect dirtyRect) override;

  void AllSelect();
  void ShowScanModelSteps(bool show);
  void CheckAllTypeSelect();
  void UpdateLanguage();

  const std::vector<std::string>& FileTypeArray() const { return FileTypeArray_; }
  void setFileTypeArray(std::vector<std::string> v) { FileTypeArray_ = std::move(v); }

  // 0 all types, then Image, Audio, Document, Video, Package, Other.
  std::shared_ptr<NSFileTypeItemView> Item(int index) const { return items_[index]; }
  std::shared_ptr<NSFileTypeItemView> AllTypeItemView() const { return items_[0]; }
  const ScanStepsStrip& Steps() const { return steps_; }
  std::shared_ptr<NSViewColor> ContentView() const { return ContentView_; }

  // The family texts in the order "all types" appends them.
  static const std::vector<std::string>& AllTypes();

 private:
  void Chosen(int index, bool on);
  std::vector<std::string> FileTypeArray_;
  ScanStepsStrip steps_;
  std::shared_ptr<NSViewColor> ContentView_;
  std::shared_ptr<NSFileTypeItemView> items_[7];
};
