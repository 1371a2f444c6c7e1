// The scan page: the last of the home window's pages, on which a scan runs,
// its progress and countdown show, its results are kept (and cached as a
// scan record during a deep scan), and the recovery of the ticked files
// begins. The home window calls one of its four starts, its Recover and Save
// commands, isBackHome and ClearData.
//
// The scan itself (the driver, the hops of its reports, progress and
// countdown, the cached scan record) is a ScanRun; the page starts it,
// follows its changes and shows them. A driver that the page dropped
// (ClearData, the switch to the deep scan) can still report late, but
// nothing it says reaches the page's next scan.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSSplitView.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSView.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NSTimer.h"
#include "platform/foundation/PropertyList.h"
#include "scan/FoundFileTrees.h"
#include "scan/NSScanDataManager.h"
#include "scan/ScanRun.h"
#include "toolkit/ui/NSButtonColor.h"
#include "toolkit/ui/NSScanAnimationView.h"
#include "ui/preview/NSPreViewDocument.h"
#include "ui/preview/NSPreViewImage.h"
#include "ui/preview/NSPreViewWindow.h"
#include "ui/preview/NSWindowPlaySound.h"
#include "ui/preview/NSWindowPlayVideo.h"
#include "ui/browser/NSFileListPreView.h"
#include "ui/browser/NSFileThumbPreView.h"
#include "ui/browser/NSFilePathTreeView.h"
#include "ui/browser/NSFileTimeTreeView.h"
#include "ui/browser/NSFileTypeTreeView.h"
#include "toolkit/ui/NSViewColor.h"

class NSDiskModel;
class NSFileData;

class NSScanFileView : public NSView, public NSSplitViewDelegate {
 public:
  using StringList = std::vector<std::string>;
  using FileList = std::vector<std::shared_ptr<NSFileData>>;

  // Makes the page with its progress strip and toolbar strip.
  static std::shared_ptr<NSScanFileView> initWithFrame(NSRect frame);
  explicit NSScanFileView(NSRect frame);
  ~NSScanFileView() override;
  bool isFlipped() const override { return true; }

  // --- starts (main thread) ---
  void DeleteScanFile_ScanFileType(const std::shared_ptr<NSDiskModel>& disk, const StringList& categories);
  void FormattedScanDisk_ScanFileType(const std::shared_ptr<NSDiskModel>& disk, const StringList& categories);
  void DeepScanDisk_ScanFileType_StartPoint_EndPoint(const std::shared_ptr<NSDiskModel>& disk,
                                                     const StringList& categories, uint64_t start, uint64_t end);
  void InputScanFile_ScanFileType_ScanPoint_StartPoint_EndPoint_AllFileList_TypeList_PathList_TimeList_ScanMode(
      const std::shared_ptr<NSDiskModel>& disk, const StringList& categories, uint64_t scanPoint, uint64_t start,
      uint64_t end, const FileList& allFiles, const FoundFileTrees::TypeNodeList& typeList,
      const FoundFileTrees::PathNodeList& pathList, const FoundFileTrees::TimeNodeList& timeList, zk::scan::ScanMode mode);
  // YES when there is nothing to offer for saving.
  bool isBackHome();
  void ClearData();

  std::function<void()> handlerScanEnd;
  std::function<void(int64_t count)> handlerScanFileNum;
  std::function<void(int64_t count, int64_t bytes)> handlerSelectFileNum;

  // --- scan control ---
  void InitData();
  void SetScanDiskInfo(const std::shared_ptr<NSDiskModel>& disk);
  // The driver, made (with its four blocks) when there is none.
  std::shared_ptr<NSScanDataManager> ScanDataManager();
  void setScanDataManager(std::shared_ptr<NSScanDataManager> driver);
  void RefreshScanData();
  void ScanEnd();

  // --- progress strip and countdown ---
  std::shared_ptr<NSViewColor> ProgressView();
  std::shared_ptr<NSViewColor> NavView();
  void ShowProgressView();
  void HiddenProgressView();
  void ScanCountdownTimeEvent(NSObject* sender = nullptr);
  void StopScanBtEvent(NSObject* sender = nullptr);
  void PauseScanBtEvent(NSObject* sender = nullptr);
  // Hour, minute and second texts of the time left after `seconds` at
  // `progress` of `maximum`.
  static std::array<std::string, 3> CountdownTexts(int32_t seconds, double progress, double maximum) {
    return ScanRun::CountdownTexts(seconds, progress, maximum);
  }

  // --- recovery entry ---
  void RecoveryFile();
  void ShowRecovery();
  void SelectRecoveryPath(int64_t eSaveType);
  // Whether a destination volume is the scanned disk or lies on its whole
  // disk (recovering there could overwrite what is being recovered).
  static bool IsOnScannedDisk(const NSDiskModel& destination, const NSDiskModel& scanned);
  // A path inside the root account's home as the same path under the
  // console user's home.
  static std::string ConsoleUserPath(const std::string& path);

  // --- scan-record cache and saving ---
  void SaveScanRecord_Mode_arrFileType(const std::shared_ptr<NSDiskModel>& disk, zk::scan::ScanMode mode,
                                       const StringList& categories);
  void SaveScanRecordPost_nStartScanPoint_nEndScanPoint(uint64_t current, uint64_t start, uint64_t end);
  void SaveScanRecordFileInfo(const std::shared_ptr<NSFileData>& file);
  void SaveScanRecordTimerEvent(NSObject* sender = nullptr);
  void SaveScanData(std::function<void()> block);
  // Runs every pending record change and write (tests).
  void FlushScanRecord();

  // --- state ---
  std::shared_ptr<NSDiskModel> ScanDiskModel() const { return ScanDiskModel_; }
  zk::scan::ScanMode ScanMode() const { return ScanMode_; }
  StringList ScanFileType() const { return ScanFileType_; }
  bool isSaveScan() const { return isSaveScan_; }
  int32_t ScanTimeSeconds() const { return run_->ScanTimeSeconds(); }
  double fProgress() const { return run_->fProgress(); }
  double fProgressMax() const { return run_->fProgressMax(); }
  std::shared_ptr<NSTimer> ScanCountdownTimer() const { return run_->CountdownTimer(); }
  std::shared_ptr<NSTimer> SaveScanRecordTimer() const { return run_->RecordTimer(); }
  std::string SaveScanRecordPath() const { return run_->RecordPath(); }
  // The scan the page shows.
  std::shared_ptr<ScanRun> Run() const { return run_; }
  std::shared_ptr<NSTextField> PrgressText() const { return PrgressText_; }
  std::shared_ptr<NSTextField> ScanTimeText() const { return ScanTimeText_; }
  std::shared_ptr<NSTextField> PromptDiskInfo() const { return PromptDiskInfo_; }
  std::shared_ptr<NSViewColor> Progress() const { return Progress_; }
  std::shared_ptr<NSButton> StopScanBt() const { return StopScanBt_; }
  std::shared_ptr<NSButton> PauseScanBt() const { return PauseScanBt_; }
  std::string PauseImageName() const { return PauseImageName_; }

  // --- toolbar: tree switch, view switch, search and filter ---
  std::shared_ptr<NSViewColor> ListType();
  std::shared_ptr<NSViewColor> PreViewType();
  std::shared_ptr<NSViewColor> FilterView();
  void TypeBtEvent(NSObject* sender = nullptr);
  void PathBtEvent(NSObject* sender = nullptr);
  void TimeBtEvent(NSObject* sender = nullptr);
  void SwitchListMode(int64_t mode);
  void setListMode(int64_t mode);
  int64_t ListMode() const { return ListMode_; }
  void PreViewModeBtEvent(NSObject* sender = nullptr);
  void ListViewModeBtEvent(NSObject* sender = nullptr);
  void setPreViewMode(int64_t mode);
  int64_t PreViewMode() const { return PreViewMode_; }
  void SearchEvent(NSObject* sender = nullptr);
  void CloseSearchBtEvent(NSObject* sender = nullptr);
  void FilterBtEvent(NSObject* sender = nullptr);
  void Search();
  std::string SearchStr() const { return SearchStr_; }
  std::shared_ptr<NSTextField> SearchInput() const { return SearchInput_; }
  std::shared_ptr<NSButton> FilterBt() const { return FilterBt_; }
  std::shared_ptr<NSButton> CloseSearchBt() const { return CloseSearchBt_; }
  std::shared_ptr<NSButtonColor> TypeBt() const { return TypeBt_; }
  std::shared_ptr<NSButtonColor> PathBt() const { return PathBt_; }
  std::shared_ptr<NSButtonColor> TimeBt() const { return TimeBt_; }
  std::shared_ptr<NSButtonColor> PreViewModeBt() const { return PreViewModeBt_; }
  std::shared_ptr<NSButtonColor> ListViewModeBt() const { return ListViewModeBt_; }
  std::string FilterImageName() const { return FilterImageName_; }
  // Waits for the list passes asked for so far (tests).
  void WaitForListPasses();

  // --- result panes ---
  std::shared_ptr<NSSplitView> FilePreView() const { return FilePreView_; }
  std::shared_ptr<NSFileTypeTreeView> TypeListTreeView() const { return TypeListTreeView_; }
  std::shared_ptr<NSFilePathTreeView> PathListTreeView() const { return PathListTreeView_; }
  std::shared_ptr<NSFileTimeTreeView> TimeListTreeView() const { return TimeListTreeView_; }
  std::shared_ptr<NSFileListPreView> FileListPreView() const { return FileListPreView_; }
  std::shared_ptr<NSFileThumbPreView> FileThumbPreView() const { return FileThumbPreView_; }
  std::shared_ptr<NSTextField> PromptOtheTitle() const { return PromptOtheTitle_; }
  std::shared_ptr<NSButtonColor> SwitchDepthBt() const { return SwitchDepthBt_; }
  std::shared_ptr<NSScanAnimationView> ScanAnimationView() const { return ScanAnimationView_; }
  // Offers to drop the finished scan's results and scan the same disk deep.
  void SwitchDepthBtEvent(NSObject* sender = nullptr);
  // Previews: at most one window at a time; closing it (or opening the
  // next) also empties the preview scratch folder.
  void PreviewEvent(const std::shared_ptr<NSFileData>& file);
  void ClosePreView(NSObject* sender = nullptr);
  std::shared_ptr<NSWindowController> OpenPreview() const;
  // The document window of a text or archive preview, while it is open.
  std::shared_ptr<NSPreViewDocument> PreViewDocument() const { return PreViewDocument_; }
  // The sort kind a click on a list header gives after the current one.
  static int64_t NextSort(const std::string& column, int64_t current);
  CGFloat splitView_constrainMinCoordinate_ofSubviewAt(NSSplitView*, CGFloat, NSInteger) override { return 0; }
  CGFloat splitView_constrainMaxCoordinate_ofSubviewAt(NSSplitView*, CGFloat, NSInteger) override { return 600; }
  // The left pane keeps its width; the right one takes the change.
  void splitView_resizeSubviewsWithOldSize(NSSplitView* splitView, NSSize oldSize) override;

  void UpdateLanguage();
  // Places every view of the page for its size and the current language:
  // buttons take their titles' widths, and no text runs under its
  // neighbour. drawRect runs it at every redraw.
  void LayOutPage();
  void drawRect(NSRect dirtyRect) override;

  static constexpr double kStripHeight = 33;
  static constexpr double kNavHeight = 40;
  static constexpr double kPromptHeight = 25;

 private:
  void Build();
  void StartFileSystemScan(bool formatted, const std::shared_ptr<NSDiskModel>& disk, const StringList& categories);
  void SetPauseImage(const char* name);
  void HandOverRecovery(int64_t eSaveType, const std::string& path);
  void AskAgain(const std::string& text, bool mayContinue, int64_t eSaveType, const std::string& path);
  void LayOutToolbar();
  double ProgressBarWidth() const;
  // Shows one change of the run.
  void RunChanged(const ScanRun::Change& change);

  std::shared_ptr<ScanRun> run_;
  std::shared_ptr<void> runFollow_;
  std::shared_ptr<NSDiskModel> ScanDiskModel_;
  zk::scan::ScanMode ScanMode_ = zk::scan::kDeletedScan;
  StringList ScanFileType_;
  bool isSaveScan_ = false;
  std::string ScanPrgressLanguage_;
  std::string CountdownTimerLanguage_;
  std::string PauseImageName_;

  std::shared_ptr<NSViewColor> ProgressView_;
  std::shared_ptr<NSViewColor> Progress_;
  std::shared_ptr<NSViewColor> ProgressBackground_;
  std::shared_ptr<NSTextField> PrgressText_;
  std::shared_ptr<NSTextField> ScanTimeText_;
  std::shared_ptr<NSButton> StopScanBt_;
  std::shared_ptr<NSButton> PauseScanBt_;
  std::shared_ptr<NSViewColor> NavView_;
  std::shared_ptr<NSViewColor> NavLineView_;
  std::shared_ptr<NSViewColor> ContentArea_;

  // Toolbar.
  std::shared_ptr<NSViewColor> ListType_;
  std::shared_ptr<NSButtonColor> TypeBt_, PathBt_, TimeBt_;
  int64_t ListMode_ = 0;
  std::shared_ptr<NSViewColor> PreViewType_;
  std::shared_ptr<NSButtonColor> PreViewModeBt_, ListViewModeBt_;
  int64_t PreViewMode_ = 1;
  std::shared_ptr<NSViewColor> FilterView_, SearchBackground_;
  std::shared_ptr<NSButton> FilterBt_, SearchBt_, CloseSearchBt_;
  std::shared_ptr<NSTextField> SearchInput_;
  std::string SearchStr_;
  std::string FilterImageName_ = "FilterBt";
  // Search, filter, sort and node passes of the list manager run here, one
  // after another, so the last one asked for is the one shown.
  dispatch_queue_t listQueue_;
  void ListPass(const std::string& busyKey, std::function<void()> pass);
  void BuildPanes();
  void LayOutPanes();
  void LayOutPrompt();
  void ShowSwitchDepth(bool shown);
  void ShowScanAnimation();
  std::shared_ptr<NSSplitView> FilePreView_;
  std::shared_ptr<NSViewColor> LeftView_, RightView_, PromptView_, PromptLineView_;
  std::shared_ptr<NSFileTypeTreeView> TypeListTreeView_;
  std::shared_ptr<NSFilePathTreeView> PathListTreeView_;
  std::shared_ptr<NSFileTimeTreeView> TimeListTreeView_;
  std::shared_ptr<NSFileListPreView> FileListPreView_;
  std::shared_ptr<NSFileThumbPreView> FileThumbPreView_;
  std::shared_ptr<NSPreViewImage> PreViewImage_;
  std::shared_ptr<NSPreViewDocument> PreViewDocument_;
  std::shared_ptr<NSWindowPlaySound> PreViewPlaySound_;
  std::shared_ptr<NSWindowPlayVideo> PreViewPlayVideo_;
  std::shared_ptr<NSPreViewWindow> PreViewOthe_;
  std::shared_ptr<NSTextField> PromptDiskInfo_;
  std::shared_ptr<NSTextField> PromptOtheTitle_;
  std::shared_ptr<NSButtonColor> SwitchDepthBt_;
  std::shared_ptr<NSScanAnimationView> ScanAnimationView_;
};
