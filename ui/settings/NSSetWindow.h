// The advanced-settings window: a header ("扫描设定") and four check boxes,
// each bound to one stored setting, a restore-defaults button and a close
// button. Every change is stored at once.
#pragma once

#include <memory>

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSWindowController.h"
#include "toolkit/ui/NSViewColor.h"

class NSSetWindow : public NSWindowController {
 public:
  static std::shared_ptr<NSSetWindow> shareInstance();
  // Tests only: the next shareInstance() makes a new window controller.
  static void resetSharedInstance();

  NSSetWindow();

  void windowDidLoad() override;
  // Size, texts, states and images in the current language.
  void UpdateLanguage();

  void ScanOtherTypeBtEvent(NSObject* sender);
  void ShowThumbnailBtEvent(NSObject* sender);
  void KextScanBtEvent(NSObject* sender);
  void ScanSaveRecordBtEvent(NSObject* sender);
  void DefaultBtEvent(NSObject* sender);
  void OKBtEvent(NSObject* sender);

  // The extra width the language's texts need (by NSLanguage index).
  static double ExtraWidth(int64_t language);

  std::shared_ptr<NSViewColor> ContentView() const { return ContentView_; }
  void setContentView(std::shared_ptr<NSViewColor> v) { ContentView_ = std::move(v); }
  std::shared_ptr<NSViewColor> SwitchView() const { return SwitchView_; }
  void setSwitchView(std::shared_ptr<NSViewColor> v) { SwitchView_ = std::move(v); }
  std::shared_ptr<NSButton> ScanTypeBt() const { return ScanTypeBt_; }
  void setScanTypeBt(std::shared_ptr<NSButton> b) { ScanTypeBt_ = std::move(b); }
  std::shared_ptr<NSButton> ScanOtherTypeBt() const { return ScanOtherTypeBt_; }
  void setScanOtherTypeBt(std::shared_ptr<NSButton> b) { ScanOtherTypeBt_ = std::move(b); }
  std::shared_ptr<NSButton> ShowThumbnailBt() const { return ShowThumbnailBt_; }
  void setShowThumbnailBt(std::shared_ptr<NSButton> b) { ShowThumbnailBt_ = std::move(b); }
  std::shared_ptr<NSButton> KextScanBt() const { return KextScanBt_; }
  void setKextScanBt(std::shared_ptr<NSButton> b) { KextScanBt_ = std::move(b); }
  std::shared_ptr<NSButton> ScanSaveRecordBt() const { return ScanSaveRecordBt_; }
  void setScanSaveRecordBt(std::shared_ptr<NSButton> b) { ScanSaveRecordBt_ = std::move(b); }
  std::shared_ptr<NSButton> DefaultBt() const { return DefaultBt_; }
  void setDefaultBt(std::shared_ptr<NSButton> b) { DefaultBt_ = std::move(b); }
  std::shared_ptr<NSButton> OKBt() const { return OKBt_; }
  void setOKBt(std::shared_ptr<NSButton> b) { OKBt_ = std::move(b); }

 private:
  // Shows the image of the box's state.
  static void ShowState(NSButton& box);

  std::shared_ptr<NSViewColor> ContentView_;
  std::shared_ptr<NSViewColor> SwitchView_;
  std::shared_ptr<NSButton> ScanTypeBt_;
  std::shared_ptr<NSButton> ScanOtherTypeBt_;
  std::shared_ptr<NSButton> ShowThumbnailBt_;
  std::shared_ptr<NSButton> KextScanBt_;
  std::shared_ptr<NSButton> ScanSaveRecordBt_;
  std::shared_ptr<NSButton> DefaultBt_;
  std::shared_ptr<NSButton> OKBt_;
};
