// The home window: the navigation strip (logo and name, menu strip,
// account strip), the white content card holding the scan wizard's four
// pages (disk, scan mode, file types, scan), and the tool bar band with
// each page's tool bar and large button. Made once by the application and
// kept for the run; its close button and the application's quit item run
// QuitApp.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "disk/NSDiskModel.h"
#include "platform/appkit/NSAnimation.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSImageView.h"
#include "platform/appkit/AppKitTypes.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindowController.h"
#include "scan/NSScanObject.h"
#include "toolkit/ui/NSViewColor.h"
#include "ui/home/NSHomeAccountArea.h"
#include "ui/home/NSHomeScanPage.h"
#include "ui/home/NSHomeWindowMenuView.h"
#include "ui/home/NSSelectScanDiskScrollView.h"
#include "ui/home/NSSelectScanFileTypeView.h"
#include "ui/home/NSSelectScanModeView.h"

class NSHomeWindowController : public NSWindowController, public NSWindowDelegate {
 public:
  NSHomeWindowController();

  // The maker of the scan page and the record window, set once by the
  // application.
  static void SetScanPageMaker(NSHomeScanPageMaker maker);
  static void SetRecordWindow(std::shared_ptr<NSHomeRecordWindow> window);
  // The maker of the account strip and personal centre, set once by the
  // application.
  static void SetAccountAreaMaker(NSHomeAccountAreaMaker maker);
  // Runs at the end of every language refresh: the application's menu
  // texts and the windows that live with other parts of the application.
  static void SetLanguageListener(std::function<void()> listener);

  // Offers the cached record of the disk for that mode; `handler` goes on
  // to the next page when there is none or the user scans again.
  void isAutoImportScan_ScanModel_handler(const std::shared_ptr<NSDiskModel>& disk, zk::scan::ScanMode mode,
                                          std::function<void()> handler);
  void InputScanBtEvent(NSObject* sender);
  void SaveScanBtEvent(NSObject* sender);
  void BackHomeBtEvent(NSObject* sender);
  // What a deep scan resumed from the cache skips past the recorded offset.
  static constexpr int64_t kResumeSkipBytes = 10485760;

  void windowDidLoad() override;
  void UpdateLanguage();
  void ResizeView();
  // The window's delegate: every resize lays the regions out again.
  // The window's delegate: every resize hides the personal centre and lays
  // the regions out again.
  void windowDidResize(NSWindow*) override {
    HidePersonalCenter();
    ResizeView();
  }
  // A click on the window background only hides the personal centre.
  void mouseDown(NSEvent*) override { HidePersonalCenter(); }

  // The personal centre: shown and refreshed when hidden, hidden when shown.
  void TogglePersonalCenter();
  void HidePersonalCenter();

  // Page flow.
  void setEScanViewType(int64_t page);
  int64_t eScanViewType() const { return eScanViewType_; }
  // One moving fade of one view (non-blocking, on the main run loop): in
  // shows the view as it starts, out leaves it hidden at its end frame.
  void ViewAnimationIn_StartFrame_EndRect_Duration(const std::shared_ptr<NSView>& view, NSRect start, NSRect end,
                                                   double duration);
  void ViewAnimationOut_StartFrame_EndRect_Duration(const std::shared_ptr<NSView>& view, NSRect start, NSRect end,
                                                    double duration);
  void NextBtEvent(NSObject* sender);
  void ScanBtEvent(NSObject* sender);
  void RecvoeryBtEvent(NSObject* sender);
  void BackSelectScanDiskBtEvent(NSObject* sender);
  void BackSelectScanModeBtEvent(NSObject* sender);
  void ScanRangeBtEvent(NSObject* sender);

  // The quit path: asks first, then unloads the kernel extension and ends
  // the process.
  void QuitApp();
  void CloseBtEvent(NSObject* sender);

  int32_t View_W() const { return View_W_; }
  int32_t View_H() const { return View_H_; }
  // The scan request being assembled (disk, mode); made on first use.
  std::shared_ptr<NSScanObject> ScanObject();
  zk::scan::ScanMode ScanMode() const { return ScanMode_; }
  std::shared_ptr<NSDiskModel> ScanDiskModel() const { return ScanDiskModel_; }
  void setScanDiskModel(std::shared_ptr<NSDiskModel> disk) { ScanDiskModel_ = std::move(disk); }
  int64_t DeepScanStartPoint() const { return DeepScanStartPoint_; }
  int64_t DeepScanEndPoint() const { return DeepScanEndPoint_; }
  void setDeepScanStartPoint(int64_t v) { DeepScanStartPoint_ = v; }
  void setDeepScanEndPoint(int64_t v) { DeepScanEndPoint_ = v; }
  uint64_t ScanFileNum() const { return ScanFileNum_; }
  uint64_t SelectFileNum() const { return SelectFileNum_; }
  uint64_t SelectFileSize() const { return SelectFileSize_; }

  std::shared_ptr<NSWindow> MainWindow() { return window(); }
  std::shared_ptr<NSViewColor> NavView() const { return NavView_; }
  std::shared_ptr<NSViewColor> AppInfoView() const { return AppInfoView_; }
  std::shared_ptr<NSHomeWindowMenuView> MenuView() const { return MenuView_; }
  // The account strip and personal centre; null without a maker.
  std::shared_ptr<NSView> HeadView() const { return AccountArea_ ? AccountArea_->strip() : nullptr; }
  std::shared_ptr<NSView> PersonalCenterView() const { return AccountArea_ ? AccountArea_->centre() : nullptr; }
  std::shared_ptr<NSTextField> AppName() const { return AppName_; }
  std::shared_ptr<NSViewColor> ContentView() const { return ContentView_; }
  std::shared_ptr<NSViewColor> ToolView() const { return ToolView_; }
  std::shared_ptr<NSSelectScanDiskScrollView> SelectScanDiskScrollView() const { return SelectScanDiskScrollView_; }
  std::shared_ptr<NSSelectScanModeView> SelectScanModeView() const { return SelectScanModeView_; }
  std::shared_ptr<NSSelectScanFileTypeView> SelectScanFileTypeView() const { return SelectScanFileTypeView_; }
  std::shared_ptr<NSHomeScanPage> ScanFileView() const { return ScanFileView_; }
  std::shared_ptr<NSButton> NextBt() const { return NextBt_; }
  std::shared_ptr<NSButton> ScanBt() const { return ScanBt_; }
  std::shared_ptr<NSButton> RecvoeryBt() const { return RecvoeryBt_; }
  std::shared_ptr<NSViewColor> SelectScanDiskToolView() const { return SelectScanDiskToolView_; }
  std::shared_ptr<NSViewColor> SelectScanModeToolView() const { return SelectScanModeToolView_; }
  std::shared_ptr<NSViewColor> SelectScanFileToolView() const { return SelectScanFileToolView_; }
  std::shared_ptr<NSViewColor> SelectRecvoeryToolView() const { return SelectRecvoeryToolView_; }
  std::shared_ptr<NSButton> InputScanBt() const { return InputScanBt_; }
  std::shared_ptr<NSButton> BackSelectScanDiskBt() const { return BackSelectScanDiskBt_; }
  std::shared_ptr<NSButton> BackSelectScanModeBt() const { return BackSelectScanModeBt_; }
  std::shared_ptr<NSButton> ScanRangeBt() const { return ScanRangeBt_; }
  std::shared_ptr<NSButton> BackHomeBt() const { return BackHomeBt_; }
  std::shared_ptr<NSButton> SaveScanBt() const { return SaveScanBt_; }
  std::shared_ptr<NSTextField> ScanFileNumTitle() const { return ScanFileNumTitle_; }
  std::shared_ptr<NSTextField> SelectRecoveryFileNumTitle() const { return SelectRecoveryFileNumTitle_; }

  void UpdateScanFileNumInfo();
  void UpdateSelectFilsInfo();

  // The help page of the SIP sheet for the edition and processor.
  static std::string SipHelpURL();

 private:
  // Ends the run: the kernel extension is unloaded, then the process exits.
  static void LeaveApplication();
  void Sheet(NSAlertStyle style, const std::string& key);
  void ToModeOrTypes();
  void ImportRecord(const std::string& path, bool resume);
  void ShowImported(const ScanRecordFile::Imported& record, bool resume);
  void GoHome();
  void MoveX(const std::shared_ptr<NSView>& view, double x, bool show);
  void Animate(const std::shared_ptr<NSView>& view, NSRect start, NSRect end, double duration, bool in);
  void SlideOut(const std::shared_ptr<NSView>& view, double endX);
  void SlideIn(const std::shared_ptr<NSView>& view, double startX, double endX);
  void StopSlides();
  void PlaceCounters();
  std::shared_ptr<NSView> PageView(int64_t page) const;
  std::shared_ptr<NSView> PageToolBar(int64_t page) const;
  std::shared_ptr<NSButton> PageButton(int64_t page) const;
  std::shared_ptr<NSButton> MainButton(const char* name, const char* key, NSRect frame, SEL action);
  std::shared_ptr<NSButton> ToolButton(const char* name, const char* key, const char* image, double x, double y,
                                       SEL action);
  static void SetToolTitle(NSButton& button, const std::string& title);

  int32_t View_W_ = 0;
  int32_t View_H_ = 0;
  int64_t eScanViewType_ = 0;
  std::shared_ptr<NSScanObject> ScanObject_;
  zk::scan::ScanMode ScanMode_ = zk::scan::kDeletedScan;
  std::shared_ptr<NSDiskModel> ScanDiskModel_;
  int64_t DeepScanStartPoint_ = 0;
  int64_t DeepScanEndPoint_ = 0;
  uint64_t ScanFileNum_ = 0;
  uint64_t SelectFileNum_ = 0;
  uint64_t SelectFileSize_ = 0;

  std::shared_ptr<NSViewColor> NavView_;
  std::shared_ptr<NSViewColor> AppInfoView_;
  std::shared_ptr<NSImageView> AppLogo_;
  std::shared_ptr<NSTextField> AppName_;
  std::shared_ptr<NSHomeWindowMenuView> MenuView_;
  std::shared_ptr<NSHomeAccountArea> AccountArea_;
  std::shared_ptr<NSViewColor> ContentView_;
  std::shared_ptr<NSSelectScanDiskScrollView> SelectScanDiskScrollView_;
  std::shared_ptr<NSSelectScanModeView> SelectScanModeView_;
  std::shared_ptr<NSSelectScanFileTypeView> SelectScanFileTypeView_;
  std::shared_ptr<NSHomeScanPage> ScanFileView_;
  std::shared_ptr<NSViewColor> ToolView_;
  std::shared_ptr<NSButton> NextBt_, ScanBt_, RecvoeryBt_;
  std::shared_ptr<NSViewColor> SelectScanDiskToolView_, SelectScanModeToolView_, SelectScanFileToolView_,
      SelectRecvoeryToolView_;
  std::shared_ptr<NSButton> InputScanBt_, BackSelectScanDiskBt_, BackSelectScanModeBt_, ScanRangeBt_, BackHomeBt_,
      SaveScanBt_;
  std::shared_ptr<NSTextField> ScanFileNumTitle_, SelectRecoveryFileNumTitle_;
  // The slide each page view or tool bar is in, while it runs.
  std::map<const NSView*, std::weak_ptr<NSViewAnimation>> Animations_;
};
