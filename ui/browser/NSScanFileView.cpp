/*
 * Runs the scan result page: a progress strip, a toolbar strip and a content area with the result
 * panes, tied to a ScanRun that owns the scan driver and the scan record. Every scan start goes
 * through InitData, then SetScanDiskInfo, then a call on the driver. The run reports back through
 * RunChanged, where progress, refreshes, completion and countdown ticks update the labels and
 * trees, and completion ends in ScanEnd. Recovery moves through RecoveryFile, ShowRecovery,
 * SelectRecoveryPath and, when the destination is rejected, AskAgain, before HandOverRecovery
 * passes the selection to the recovery window. Record saving and the .dat export go through run_
 * and the record window. Callbacks capture the page weakly.
 */
#include "ui/browser/NSScanFileView.h"
#include "ui/browser/NSFilterWindow.h"

#include "ui/browser/DiskRecordAdapters.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "app/Configuration.h"
#include "app/NSLanguage.h"
#include "app/NSTools.h"
#include "disk/NSDiskManager.h"
#include "disk/NSDiskModel.h"
#include "recovery/FileRecovery.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSOpenPanel.h"
#include "platform/appkit/NSWindow.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "scan/NSFileData.h"
#include "scan/NSPreViewFileListManager.h"
#include "scan/ScanRecordFile.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "toolkit/ui/NSProgressHUD.h"
#include "toolkit/ui/NSTextField+NSTextFieldExpansion.h"
#include "ui/browser/DiskRecordAdapters.h"
#include "ui/browser/NSIOScanFileRecordWindow.h"
#include "ui/browser/NSRecvoeryFileWindow.h"

using NSColorExternal::ColorHex;


namespace {

constexpr double kStripHeight = NSScanFileView::kStripHeight;
constexpr double kNavHeight = NSScanFileView::kNavHeight;
// A path under this prefix is rewritten to the console user's home by ConsoleUserPath.
constexpr const char* kRootHome = "/private/var/root";

std::string Upper(std::string s) {
  // Each byte is cast to unsigned char before toupper, as the C library requires. Only ASCII
  // letters change; for example "abc" becomes "ABC".
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return s;
}

std::shared_ptr<NSAlert> InfoAlert(const std::string& informative, const std::string& message,
                                   std::initializer_list<const char*> buttons) {
  auto alert = std::make_shared<NSAlert>();
  alert->setMessageText(message);
  alert->setInformativeText(informative);
  // Only the button titles are localized here. Callers pass informative and message text that is
  // already localized.
  for (const char* b : buttons) alert->addButtonWithTitle(LocalizedText(b));
  alert->setAlertStyle(NSAlertStyleInformational);
  return alert;
}

// An error text of the scan service in the user's language: a key of the
// string tables, followed by the values of its conversions, each after a
// 0x1F byte.
std::string ServiceText(const std::string& text) {
  // For example, "key\x1Fa\x1Fb" splits into {"key", "a", "b"}; "key" is looked up and "a" and "b"
  // are its arguments. Text with no 0x1F gives a single part and no arguments. parts[0] always
  // exists because the final push_back runs even when nothing matched.
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find('\x1F', from)) != std::string::npos; from = at + 1)
    parts.push_back(text.substr(from, at - from));
  parts.push_back(text.substr(from));
  const std::vector<zk::FormatArg> values(parts.begin() + 1, parts.end());
  return zk::FormatArgs(LocalizedText(parts[0]), values);
}

}  // namespace

std::shared_ptr<NSScanFileView> NSScanFileView::initWithFrame(NSRect frame) {
  // Built in two steps because Build calls shared_from_this, which is unusable inside the
  // constructor.
  auto page = std::make_shared<NSScanFileView>(frame);
  page->Build();
  return page;
}

NSScanFileView::NSScanFileView(NSRect frame)
    : NSView(frame), listQueue_(DispatchQueue::Create("found-file list passes")) {
  // The scan takes the settings as they stand at each start and report.
  run_ = ScanRun::Create([] {
    auto config = Configuration::shareInstance();
    const bool international = NSLanguage::shareInstance()->International() != 0;
    return ScanRun::Settings{config->isScanOtherType(), config->isScanSaveRecord(),
                             international ? "All Files" : "所有路径"};
  });
}

// The destructor blocks until listQueue_ has run an empty block.
NSScanFileView::~NSScanFileView() { dispatch_sync(listQueue_, [] {}); }

void NSScanFileView::Build() {
  addSubview(ProgressView());
  addSubview(NavView());
  const NSSize s = frame().size;
  const double top = kStripHeight + kNavHeight;
  // The content area starts below both strips, at top = kStripHeight + kNavHeight, and fills the
  // rest of the page. It is flipped, so its y runs downward.
  ContentArea_ = std::make_shared<NSViewColor>(NSMakeRect(0, top, s.width, s.height - top));
  ContentArea_->setFlipped(true);
  ContentArea_->setBackgroundColor(NSColor::whiteColor());
  BuildPanes();
  addSubview(ContentArea_);
  // The animation covers the result panes until the first found files come.
  ScanAnimationView_ = NSScanAnimationView::initWithFrame(ContentArea_->frame());
  ScanAnimationView_->setHidden(true);
  // Added after ContentArea_ with the same frame, so it draws on top of the panes. It stays hidden
  // until ShowScanAnimation.
  addSubview(ScanAnimationView_);
  std::weak_ptr<NSScanFileView> weak = std::static_pointer_cast<NSScanFileView>(shared_from_this());
  // runFollow_ keeps the subscription alive for as long as the page holds it.
  runFollow_ = run_->Subscribe([weak](const ScanRun::Change& change) {
    if (auto self = weak.lock()) self->RunChanged(change);
  });
  // The manager may report from any thread, so the count and size are moved to the main queue
  // before the page's handler runs. Nothing happens if the page or the handler is gone.
  NSPreViewFileListManager::shareInstance()->setHandlerUpdateSelectInfo([weak](uint64_t count, int64_t bytes) {
    dispatch_async(dispatch_get_main_queue(), [weak, count, bytes] {
      auto self = weak.lock();
      if (self && self->handlerSelectFileNum) self->handlerSelectFileNum(int64_t(count), bytes);
    });
  });
}

// ---------------------------------------------------------------------------
// Progress strip and toolbar strip.

std::shared_ptr<NSViewColor> NSScanFileView::ProgressView() {
  if (ProgressView_) return ProgressView_;
  const double W = frame().size.width;
  // Built once. The strip is flipped, so the y 12 of the labels below is measured from its top.
  ProgressView_ = std::make_shared<NSViewColor>(NSMakeRect(0, 0, W, kStripHeight));
  ProgressView_->setFlipped(true);
  ScanPrgressLanguage_ = LocalizedText("ScanProgressText");
  PrgressText_ = NSTextFieldExpansion::CreateLabel(NSMakeRect(20, 12, 300, 21));  // room for descenders
  PrgressText_->setFont(NSFont::systemFontOfSize(14));
  PrgressText_->setTextColor(ColorHex("1f92ff"));
  ProgressView_->addSubview(PrgressText_);
  CountdownTimerLanguage_ = LocalizedText("ScanTimeText2");
  ScanTimeText_ = NSTextFieldExpansion::CreateLabel(NSMakeRect((W - 300) * 0.5, 12, 300, 21));
  ScanTimeText_->setAlignment(NSTextAlignmentCenter);
  ScanTimeText_->setFont(NSFont::systemFontOfSize(14));
  // The countdown reads zero in all three fields until the first kCountdown change.
  ScanTimeText_->setStringValue(zk::Format(CountdownTimerLanguage_, "00", "00", "00"));
  ProgressView_->addSubview(ScanTimeText_);
  // The bar starts 0 wide and 5 high at the strip's top. kProgress widens it and ShowProgressView
  // sets it back to 0.
  Progress_ = std::make_shared<NSViewColor>(NSMakeRect(0, 0, 0, 5));
  Progress_->setBackgroundColor(ColorHex("1f92ff"));
  ProgressView_->addSubview(Progress_);
  ProgressBackground_ = std::make_shared<NSViewColor>(NSMakeRect(0, 0, W, 0.5));
  ProgressBackground_->setBackgroundColor(ColorHex("d0dee9"));
  ProgressView_->addSubview(ProgressBackground_);
  const double H = kStripHeight;
  // The stop button sits 46 points from the right edge, 5 points below the strip's vertical
  // centre. The pause button is 36 to its left: its 26-point width plus a 10-point gap.
  StopScanBt_ = ButtonTextColor::CreateImage_Image(NSMakeRect(W - 46, (H - 26) * 0.5 + 5, 26, 26),
                                                   NSImage::imageNamed("StopScanBt"));
  StopScanBt_->setTitle("");
  StopScanBt_->setTarget(shared_from_this());
  StopScanBt_->setAction(ZK_SEL(NSScanFileView, StopScanBtEvent));
  ProgressView_->addSubview(StopScanBt_);
  PauseScanBt_ = ButtonTextColor::CreateImage_Image(
      NSMakeRect(StopScanBt_->frame().origin.x - 36, (H - 26) * 0.5 + 5, 26, 26), NSImage::imageNamed("PauseScanBt"));
  PauseImageName_ = "PauseScanBt";
  PauseScanBt_->setTitle("");
  PauseScanBt_->setTarget(shared_from_this());
  PauseScanBt_->setAction(ZK_SEL(NSScanFileView, PauseScanBtEvent));
  ProgressView_->addSubview(PauseScanBt_);
  return ProgressView_;
}

std::shared_ptr<NSViewColor> NSScanFileView::NavView() {
  if (NavView_) return NavView_;
  const double W = frame().size.width;
  // Placed directly under the progress strip. Calling ProgressView() here builds the strip first
  // if Build has not done so.
  NavView_ = std::make_shared<NSViewColor>(NSMakeRect(0, ProgressView()->frame().origin.y + kStripHeight, W, kNavHeight));
  NavLineView_ = std::make_shared<NSViewColor>(NSMakeRect(0, 0, W, 0.5));
  NavLineView_->setBackgroundColor(ColorHex("d0dee9"));
  NavView_->addSubview(NavLineView_);
  // These three accessors build their groups on first use, and each needs shared_from_this, so
  // NavView must run on a page already owned by a shared_ptr.
  NavView_->addSubview(ListType());
  NavView_->addSubview(PreViewType());
  NavView_->addSubview(FilterView());
  return NavView_;
}

void NSScanFileView::ShowProgressView() {
  ProgressView()->setHidden(false);
  NSRect f = Progress_->frame();
  f.size.width = 0;
  Progress_->setFrame(f);
  LayOutPage();
}

void NSScanFileView::HiddenProgressView() {
  ProgressView()->setHidden(true);
  LayOutPage();
}

// Each tick only advances the run; the label is updated when the run reports kCountdown.
void NSScanFileView::ScanCountdownTimeEvent(NSObject*) { run_->CountdownTick(); }

void NSScanFileView::SetPauseImage(const char* name) {
  PauseImageName_ = name;
  PauseScanBt_->setImage(NSImage::imageNamed(name));
}

void NSScanFileView::StopScanBtEvent(NSObject*) {
  // The first button confirms. On confirm only the driver's stop flag is set and the strip hidden;
  // nothing else on the page is reset here.
  auto alert = InfoAlert(LocalizedText("是否停止扫描？"), "", {"停止", "取消"});
  std::weak_ptr<NSScanFileView> weak = std::static_pointer_cast<NSScanFileView>(shared_from_this());
  alert->beginSheetModalForWindow_completionHandler(window(), [weak](NSModalResponse r) {
    auto self = weak.lock();
    if (!self || r != NSAlertFirstButtonReturn) return;
    self->ScanDataManager()->setIsStop(true);
    self->HiddenProgressView();
  });
}

void NSScanFileView::PauseScanBtEvent(NSObject*) {
  auto driver = ScanDataManager();
  // Resuming (isPause true) is refused while a recovery runs; pausing is always allowed.
  if (driver->isPause() && NSRecvoeryFileWindow::shareInstance()->isRecovery()) {
    NSProgressHUD::ShowAlert(LocalizedText("文件正在恢复中，不支持处理"));
    return;
  }
  driver->setIsPause(!driver->isPause());
  // The image shows what the next click will do: the start image while paused, the pause image
  // while running.
  SetPauseImage(driver->isPause() ? "StartScanBt" : "PauseScanBt");
}

// ---------------------------------------------------------------------------
// Scan control.

void NSScanFileView::setScanDataManager(std::shared_ptr<NSScanDataManager> driver) {
  // The page holds no driver of its own; ScanDataManager always reads it back from run_.
  run_->setDriver(std::move(driver));
}

std::shared_ptr<NSScanDataManager> NSScanFileView::ScanDataManager() { return run_->Driver(); }

void NSScanFileView::RunChanged(const ScanRun::Change& change) {
  switch (change.kind) {
    case ScanRun::Change::kProgress: {
      NSRect f = Progress_->frame();
      f.size.width = ProgressBarWidth();
      Progress_->setFrame(f);
      // For example, 250 of 1000 gives 25 into the template, with "%" as its second argument.
      PrgressText_->setStringValue(zk::Format(ScanPrgressLanguage_, fProgress() / fProgressMax() * 100, "%"));
      return;
    }
    case ScanRun::Change::kRefresh:
      RefreshScanData();
      if (handlerScanFileNum) handlerScanFileNum(change.fileNum);
      return;
    case ScanRun::Change::kComplete:
      // A completion error is shown only when present and non-empty. The sheet has no handler, and
      // the refresh and ScanEnd run straight away whether or not it is shown.
      if (change.error && !change.error->empty()) {
        auto alert = InfoAlert(ServiceText(*change.error), "", {"确定"});
        alert->beginSheetModalForWindow_completionHandler(window(), nullptr);
      }
      RefreshScanData();
      ScanEnd();
      if (handlerScanFileNum) handlerScanFileNum(change.fileNum);
      return;
    case ScanRun::Change::kCountdown: {
      const auto t = run_->TimeLeft();
      // TimeLeft's three fields fill the template's three slots, in the same order as the "00"
      // placeholders set in InitData.
      ScanTimeText_->setStringValue(zk::Format(CountdownTimerLanguage_, t[0], t[1], t[2]));
      return;
    }
  }
}

void NSScanFileView::InitData() {
  // run_->Begin comes first so the rest of the reset works on the new run. isSaveScan_ is cleared,
  // so isBackHome stays false for this scan once it finds files; only an import or SaveScanData
  // set it.
  run_->Begin();
  isSaveScan_ = false;
  ShowProgressView();
  PrgressText_->setStringValue(zk::Format(ScanPrgressLanguage_, 0.0, "%"));
  ScanTimeText_->setStringValue(zk::Format(CountdownTimerLanguage_, "00", "00", "00"));
  SetPauseImage("PauseScanBt");
  auto driver = ScanDataManager();
  // The listeners get the driver's and list manager's current totals at once, before the run
  // reports anything.
  if (handlerScanFileNum) handlerScanFileNum(driver->AllFileNum());
  auto lists = NSPreViewFileListManager::shareInstance();
  if (handlerSelectFileNum) handlerSelectFileNum(int64_t(lists->AllSelectFileList().size()), lists->SelectFileSize());
}

void NSScanFileView::SetScanDiskInfo(const std::shared_ptr<NSDiskModel>& disk) {
  // The model is stored and passed to the thumbnail pane even when null. A null disk leaves the
  // label text as it was.
  ScanDiskModel_ = disk;
  if (FileThumbPreView_) FileThumbPreView_->ScanDiskModel = disk;
  if (!disk) return;
  // A volume shows its name, its kind in upper case, its free size and its total size. A disk with
  // no volume kind shows its name, the physical-disk label and its total size only.
  if (auto kind = disk->DAVolumeKind())
    PromptDiskInfo_->setStringValue(
        zk::Format("[%@]%@ %@ - %@", disk->Name(), Upper(*kind), disk->GetFreeSize(), disk->GetAllSize()));
  else
    PromptDiskInfo_->setStringValue(zk::Format("[%@]%@ %@", disk->Name(), LocalizedText("物理磁盘"), disk->GetAllSize()));
  // A long disk name may be cut where the hint begins; the tip shows it whole.
  PromptDiskInfo_->setToolTip(PromptDiskInfo_->stringValue());
}

void NSScanFileView::StartFileSystemScan(bool formatted, const std::shared_ptr<NSDiskModel>& disk,
                                         const StringList& categories) {
  InitData();
  SetScanDiskInfo(disk);
  ShowSwitchDepth(false);
  ShowScanAnimation();
  ScanMode_ = formatted ? zk::scan::kFormattedScan : zk::scan::kDeletedScan;
  ScanFileType_ = categories;
  // The template is reset here because an earlier deep scan or import may have left the deep-scan
  // template in place.
  ScanPrgressLanguage_ = LocalizedText("ScanProgressText");
  auto driver = ScanDataManager();
  // A null disk or a missing optional field becomes an empty string, so the driver is always
  // called with four strings.
  const std::string bsd = disk ? disk->DAMediaBSDName().value_or("") : "";
  const std::string root = disk ? disk->GetRootDir() : "";
  const std::string kind = disk ? disk->DAVolumeKind().value_or("") : "";
  const std::string type = disk ? disk->DAVolumeType().value_or("") : "";
  if (formatted)
    driver->FormattedScanDisk_RootDir_Kind_VolumeType_ScanFileType(bsd, root, kind, type, categories);
  else
    driver->DeleteScanFile_RootDir_Kind_VolumeType_ScanFileType(bsd, root, kind, type, categories);
}

void NSScanFileView::DeleteScanFile_ScanFileType(const std::shared_ptr<NSDiskModel>& disk,
                                                 const StringList& categories) {
  StartFileSystemScan(false, disk, categories);
}

void NSScanFileView::FormattedScanDisk_ScanFileType(const std::shared_ptr<NSDiskModel>& disk,
                                                    const StringList& categories) {
  StartFileSystemScan(true, disk, categories);
}

void NSScanFileView::DeepScanDisk_ScanFileType_StartPoint_EndPoint(const std::shared_ptr<NSDiskModel>& disk,
                                                                   const StringList& categories, uint64_t start,
                                                                   uint64_t end) {
  InitData();
  SetScanDiskInfo(disk);
  ShowSwitchDepth(false);
  ShowScanAnimation();
  ScanMode_ = zk::scan::kDeepScan;
  ScanFileType_ = categories;
  ScanPrgressLanguage_ = LocalizedText("深度扫描进度：%.02f%@");
  auto driver = ScanDataManager();
  // The record is opened before the driver starts, and only when the settings ask for saving, so
  // files found from the first block on can be recorded.
  if (run_->CurrentSettings().saveRecord) SaveScanRecord_Mode_arrFileType(disk, zk::scan::kDeepScan, categories);
  driver->DeepScan_RootDir_ReadBlockSize_ScanBlockSize_ScanFileType_StartPoint_EndPoint(
      disk ? disk->DAMediaBSDName().value_or("") : "", disk ? disk->GetRootDir() : "",
      disk ? disk->DAMediaBlockSize().value_or(0) : 0, disk ? disk->BlockSize() : 0, categories, start, end);
}

void NSScanFileView::
    InputScanFile_ScanFileType_ScanPoint_StartPoint_EndPoint_AllFileList_TypeList_PathList_TimeList_ScanMode(
        const std::shared_ptr<NSDiskModel>& disk, const StringList& categories, uint64_t scanPoint, uint64_t start,
        uint64_t end, const FileList& allFiles, const FoundFileTrees::TypeNodeList& typeList,
        const FoundFileTrees::PathNodeList& pathList, const FoundFileTrees::TimeNodeList& timeList, zk::scan::ScanMode mode) {
  InitData();
  SetScanDiskInfo(disk);
  ShowScanAnimation();
  ScanMode_ = mode;
  // Kept so that the switch to the deep scan after an import scans for the
  // record's categories.
  ScanFileType_ = categories;
  // Marks the page as holding a scan that already exists on disk, so isBackHome answers true once
  // files are loaded.
  isSaveScan_ = true;
  // Any mode other than a deep scan uses the ordinary progress template.
  ScanPrgressLanguage_ = LocalizedText(mode == zk::scan::kDeepScan ? "深度扫描进度：%.02f%@" : "ScanProgressText");
  auto driver = ScanDataManager();
  // Only an imported deep scan reopens a record. The other modes import without one.
  if (mode == zk::scan::kDeepScan && run_->CurrentSettings().saveRecord)
    SaveScanRecord_Mode_arrFileType(disk, mode, categories);
  driver
      ->InputScanFile_RootDir_ReadBlockSize_ScanBlockSize_ScanFileType_ScanPoint_StartPoint_EndPoint_AllFileList_TypeList_PathList_TimeList(
          disk ? disk->DAMediaBSDName().value_or("") : "", disk ? disk->GetRootDir() : "",
          disk ? disk->DAMediaBlockSize().value_or(0) : 0, disk ? disk->BlockSize() : 0, categories,
          int64_t(scanPoint), start, end, allFiles, typeList, pathList, timeList);
}

void NSScanFileView::RefreshScanData() {
  auto driver = run_->CurrentDriver();
  // With no driver, every list is empty, so the trees are cleared, as ClearData relies on.
  const auto paths = driver ? driver->PathList() : FoundFileTrees::PathNodeList{};
  const auto times = driver ? driver->TimeList() : FoundFileTrees::TimeNodeList{};
  const auto types = driver ? driver->TypeList() : FoundFileTrees::TypeNodeList{};
  PathListTreeView_->setPathTreeData(paths);
  TimeListTreeView_->setTimeTreeData(times);
  TypeListTreeView_->setTypeTreeData(types);
  // The animation is hidden once any tree has content, and only if it is still showing, so later
  // refreshes do not stop it again.
  if (!ScanAnimationView_->isHidden() && (!PathListTreeView_->PathTreeData().empty() ||
                                          !TimeListTreeView_->TimeTreeData().empty() ||
                                          !TypeListTreeView_->TypeTreeData().empty())) {
    ScanAnimationView_->setHidden(true);
    ScanAnimationView_->StopAnimation();
  }
}

void NSScanFileView::ShowScanAnimation() {
  // The type/path/time switch is made visible along with the animation.
  ListType_->setHidden(false);
  ScanAnimationView_->setHidden(false);
  ScanAnimationView_->StartAnimation();
}

void NSScanFileView::ShowSwitchDepth(bool shown) {
  SwitchDepthBt_->setHidden(!shown);
  LayOutPrompt();
}

void NSScanFileView::ScanEnd() {
  // After a deleted-file or formatted scan the page offers the deep scan.
  if (ScanMode_ != zk::scan::kDeepScan) ShowSwitchDepth(true);
  // A scan that found nothing leaves the animation's last frame standing
  // still over the empty panes.
  ScanAnimationView_->StopAnimation();
  run_->StopCountdown();
  // The end handler runs while the strip is still shown; it is hidden right after.
  if (handlerScanEnd) handlerScanEnd();
  HiddenProgressView();
  // Writes the record a last time, so files found since the last timer tick are kept.
  SaveScanRecordTimerEvent(nullptr);
}

bool NSScanFileView::isBackHome() {
  auto driver = run_->CurrentDriver();
  // With no driver or no found files, the page can return home without asking.
  if (!driver || driver->AllFileNum() <= 0) return true;
  return isSaveScan_;
}

void NSScanFileView::ClearData() {
  NSPreViewFileListManager::shareInstance()->ClearData();
  FilterImageName_ = "FilterBt";
  FilterBt_->setImage(NSImage::imageNamed("FilterBt"));
  if (auto driver = run_->CurrentDriver()) driver->ClearData();
  TypeListTreeView_->ClearData();
  PathListTreeView_->ClearData();
  TimeListTreeView_->ClearData();
  FileListPreView_->ClearData();
  FileThumbPreView_->ClearData();
  ScanDiskModel_.reset();
  // The driver is read before run_ drops it, so the local still holds it when the stop flag is
  // set.
  auto driver = ScanDataManager();
  // The dropped driver's completion would arrive after a new scan may have
  // started: it is ignored, and the page ends its scan here instead.
  setScanDataManager(nullptr);
  driver->setIsStop(true);
  // The driver is now null, so this refresh clears all three trees. ScanEnd then stops the
  // animation and countdown as a finished scan would.
  RefreshScanData();
  ScanEnd();
  if (handlerScanFileNum) handlerScanFileNum(0);
}

void NSScanFileView::UpdateLanguage() {
  const bool deep = ScanMode_ == zk::scan::kDeepScan;
  ScanPrgressLanguage_ = LocalizedText(deep ? "深度扫描进度：%.02f%@" : "ScanProgressText");
  CountdownTimerLanguage_ = LocalizedText("ScanTimeText2");
  // The percentage is guarded here, unlike in RunChanged, because UpdateLanguage can run before
  // any progress, while the maximum is still 0.
  const double p = fProgressMax() > 0 ? fProgress() / fProgressMax() * 100 : 0.0;
  PrgressText_->setStringValue(zk::Format(ScanPrgressLanguage_, p, "%"));
  const auto t = run_->TimeLeft();
  ScanTimeText_->setStringValue(zk::Format(CountdownTimerLanguage_, t[0], t[1], t[2]));
  if (ScanDiskModel_) SetScanDiskInfo(ScanDiskModel_);
  PromptOtheTitle_->setStringValue(LocalizedText("PreviewPrompt"));
  SwitchDepthBt_->setTitle(LocalizedText("SwitchDeepScanBt"));
  SwitchDepthBt_->setTextColor(NSColor::whiteColor());
  TypeBt_->setTitle(LocalizedText("TypeBt"));
  PathBt_->setTitle(LocalizedText("PathBt"));
  TimeBt_->setTitle(LocalizedText("TimeBt"));
  PreViewModeBt_->setTitle(LocalizedText("PreviewMode"));
  ListViewModeBt_->setTitle(LocalizedText("ListMode"));
  SearchInput_->setPlaceholderString(LocalizedText("此处可以过滤文件名"));
  // Both setters are rerun with the stored modes to restyle the buttons after the titles change.
  setListMode(ListMode_);
  setPreViewMode(PreViewMode_);
  LayOutPage();
  TypeListTreeView_->UpdateLanguage();
  TimeListTreeView_->UpdateLanguage();
  FileListPreView_->UpdateLanguage();
  FileThumbPreView_->UpdateLanguage();
  // The dialogs that may be open, and the open preview, follow at once.
  if (auto filter = NSFilterWindow::shareInstance(); filter->isWindowLoaded()) filter->UpdateLanguage();
  if (auto recovery = NSRecvoeryFileWindow::shareInstance(); recovery->isWindowLoaded()) recovery->UpdateLanguage();
  // Each preview field is checked separately, so this works whether none or one of them is open.
  for (const std::shared_ptr<NSPreViewObject>& preview :
       std::initializer_list<std::shared_ptr<NSPreViewObject>>{PreViewDocument_, PreViewImage_, PreViewPlayVideo_,
                                                               PreViewPlaySound_, PreViewOthe_})
    if (preview) preview->UpdateLanguage();
}

// ---------------------------------------------------------------------------
// Recovery entry.

std::string NSScanFileView::ConsoleUserPath(const std::string& path) {
  const std::string root = kRootHome;
  // For example, "/private/var/root/Desktop" becomes HomePath() + "/Desktop". The path must be
  // longer than the prefix, so the prefix alone is returned unchanged.
  if (path.size() > root.size() && path.compare(0, root.size(), root) == 0)
    return NSTools::HomePath() + path.substr(root.size());
  return path;
}

bool NSScanFileView::IsOnScannedDisk(const NSDiskModel& destination, const NSDiskModel& scanned) {
  return zk::recovery::IsOnScannedDisk(destination, scanned);
}

void NSScanFileView::RecoveryFile() {
  // Three things block recovery, in order: a recovery already running, an empty selection, and a
  // scan still running.
  if (NSRecvoeryFileWindow::shareInstance()->isRecovery()) {
    NSProgressHUD::ShowAlert(LocalizedText("文件正在恢复中，不支持处理"));
    return;
  }
  if (NSPreViewFileListManager::shareInstance()->AllSelectFileList().empty()) {
    InfoAlert(LocalizedText("NoSelectFile"), "", {"确定"})->beginSheetModalForWindow_completionHandler(window(), nullptr);
    return;
  }
  auto driver = ScanDataManager();
  // A scan counts as running unless it is paused, stopped or complete. On confirm the scan is
  // paused and RecoveryFile runs again, and this time it passes this check.
  if (!driver->isPause() && !driver->isStop() && !driver->isComplete()) {
    auto alert = InfoAlert(LocalizedText("RecoverWhenScanning"), "", {"确定", "取消"});
    std::weak_ptr<NSScanFileView> weak = std::static_pointer_cast<NSScanFileView>(shared_from_this());
    alert->beginSheetModalForWindow_completionHandler(window(), [weak](NSModalResponse r) {
      auto self = weak.lock();
      if (!self || r != NSAlertFirstButtonReturn) return;
      self->ScanDataManager()->setIsPause(true);
      self->SetPauseImage("StartScanBt");
      self->RecoveryFile();
    });
    return;
  }
  ShowRecovery();
}

void NSScanFileView::ShowRecovery() {
  const auto count = uint64_t(NSPreViewFileListManager::shareInstance()->AllSelectFileList().size());
  auto alert = std::make_shared<NSAlert>();
  alert->setIcon(NSImage::imageNamed("logo"));
  // The alert's title is the bundle's CFBundleName, or empty if the key is missing.
  std::string appName;
  if (auto v = NSBundle::mainBundle()->objectForInfoDictionaryKey("CFBundleName"))
    appName = v->stringValue().value_or("");
  alert->setMessageText(appName);
  alert->setInformativeText(LocalizedFormat("CreateChildFileTitle", count));
  alert->setAlertStyle(NSAlertStyleInformational);
  alert->addButtonWithTitle(LocalizedText("确定"));
  alert->addButtonWithTitle(LocalizedText("取消"));
  alert->setShowsSuppressionButton(true);
  auto box = alert->suppressionButton();
  // The checkbox starts ticked, and its label depends on whether the scan was a deep scan.
  box->setState(NSControlStateValueOn);
  box->setTitle(LocalizedText(ScanMode_ == zk::scan::kDeepScan ? "isCreateChildFileBt" : "为每个文件创建对应的路径"));
  ButtonTextColor::setTextColor(*box, NSColor::colorWithSRGBRed_green_blue_alpha(0, 136.0 / 255, 211.0 / 255, 1.0));
  auto checked = std::make_shared<bool>(true);
  std::weak_ptr<NSScanFileView> weak = std::static_pointer_cast<NSScanFileView>(shared_from_this());
  alert->beginSheetModalForWindow_completionHandler(window(), [weak, alert, checked](NSModalResponse r) {
    auto self = weak.lock();
    if (!self || r != NSAlertFirstButtonReturn) return;
    const auto state = alert->suppressionButton()->state();
    // A state that is neither on nor off leaves checked at its starting true.
    if (state == NSControlStateValueOn) *checked = true;
    if (state == NSControlStateValueOff) *checked = false;
    // The layout code: 2 when unticked; when ticked, 1 for a deep scan and 0 for any other mode.
    int64_t layout = 2;
    if (*checked) layout = self->ScanMode_ == zk::scan::kDeepScan ? 1 : 0;
    self->SelectRecoveryPath(layout);
  });
}

void NSScanFileView::AskAgain(const std::string& text, bool mayContinue, int64_t eSaveType, const std::string& path) {
  // The first button always means choose again. A second, continue button exists only when
  // mayContinue is true.
  auto alert = mayContinue ? InfoAlert(text, LocalizedText("提示"), {"ReSelectBt", "ContinueBt"})
                           : InfoAlert(text, LocalizedText("提示"), {"ReSelectBt"});
  std::weak_ptr<NSScanFileView> weak = std::static_pointer_cast<NSScanFileView>(shared_from_this());
  alert->beginSheetModalForWindow_completionHandler(window(), [weak, eSaveType, path,
                                                               mayContinue](NSModalResponse r) {
    // The next sheet or recovery step is moved to the main queue, so it begins after this sheet
    // has finished.
    dispatch_async(dispatch_get_main_queue(), [weak, eSaveType, path, mayContinue, r] {
      auto self = weak.lock();
      if (!self) return;
      if (r == NSAlertFirstButtonReturn)
        self->SelectRecoveryPath(eSaveType);
      else if (mayContinue)
        self->HandOverRecovery(eSaveType, path);
    });
  });
}

void NSScanFileView::SelectRecoveryPath(int64_t eSaveType) {
  auto panel = NSOpenPanel::openPanel();
  panel->setCanChooseFiles(false);
  panel->setCanChooseDirectories(true);
  // Only folders can be chosen, and the panel opens at the desktop.
  panel->setPrompt(LocalizedText("保存"));
  panel->setDirectoryURL(NSTools::DesktopPath());
  std::weak_ptr<NSScanFileView> weak = std::static_pointer_cast<NSScanFileView>(shared_from_this());
  panel->beginSheetModalForWindow_completionHandler(window(), [weak, panel, eSaveType](NSModalResponse r) {
    auto self = weak.lock();
    if (!self || r != NSModalResponseOK) return;
    const std::string path = ConsoleUserPath(panel->URL());
    auto volume = NSDiskManager::shareInstance()->PathGetDiskModel(path);
    // A negative selected size is clamped to 0 before the space check.
    const auto wanted = uint64_t(std::max<int64_t>(0, NSPreViewFileListManager::shareInstance()->SelectFileSize()));
    const zk::recovery::DestinationCheck check = zk::recovery::CheckDestination(volume, self->ScanDiskModel_, wanted);
    using Check = zk::recovery::DestinationCheck;
    // With no volume under the path, the user may choose again or continue anyway.
    if (check == Check::NoVolume) {
      self->AskAgain(LocalizedText("请检查恢复路径，是否支持文件恢复？"), true, eSaveType, path);
      return;
    }
    dispatch_async(dispatch_get_main_queue(), [weak, eSaveType, path, check] {
      auto s = weak.lock();
      if (!s) return;
      // ScannedDisk and NotWritable offer only a new choice; LowSpace also allows continuing.
      // Every other result hands the selection over at once.
      switch (check) {
        case Check::ScannedDisk:
          return s->AskAgain(LocalizedText("RecoverToScannedDisk"), false, eSaveType, path);
        case Check::NotWritable:
          return s->AskAgain(LocalizedText("NtfsNotWrite"), false, eSaveType, path);
        case Check::LowSpace:
          return s->AskAgain(LocalizedText("恢复的磁盘空间不足，请选择足够空间进行恢复"), true, eSaveType, path);
        default:
          return s->HandOverRecovery(eSaveType, path);
      }
    });
  });
}

void NSScanFileView::HandOverRecovery(int64_t eSaveType, const std::string& path) {
  // The selection is read again here, because dialogs may have passed since RecoveryFile checked
  // it.
  const auto files = NSPreViewFileListManager::shareInstance()->AllSelectFileList();
  if (files.empty()) return;
  auto recovery = NSRecvoeryFileWindow::shareInstance();
  // Checked again for the same reason: a recovery may have begun while the dialogs were open.
  if (recovery->isRecovery()) {
    NSProgressHUD::ShowAlert(LocalizedText("文件正在恢复中，不支持处理"));
    return;
  }
  recovery->RecoveryFile_Path_Disk_eType(files, path, ScanDiskModel_, eSaveType);
  recovery->Show(window().get());
}

// ---------------------------------------------------------------------------
// Scan-record cache and saving.

void NSScanFileView::SaveScanRecord_Mode_arrFileType(const std::shared_ptr<NSDiskModel>& disk, zk::scan::ScanMode mode,
                                                     const StringList& categories) {
  // With a null disk no record is opened, and later record calls go to run_ without one.
  if (disk) run_->OpenRecord(ScanRecordDiskModel(disk), mode, categories);
}

void NSScanFileView::SaveScanRecordPost_nStartScanPoint_nEndScanPoint(uint64_t current, uint64_t start, uint64_t end) {
  run_->RecordProgress(current, start, end);
}

void NSScanFileView::SaveScanRecordFileInfo(const std::shared_ptr<NSFileData>& file) { run_->RecordFile(file); }

void NSScanFileView::SaveScanRecordTimerEvent(NSObject*) { run_->WriteRecord(); }

void NSScanFileView::FlushScanRecord() { run_->FlushRecord(); }

// Offers a .dat file on the desktop, named after the scanned disk when there is one. Other
// extensions are allowed too.
void NSScanFileView::SaveScanData(std::function<void()> block) {
  auto panel = NSSavePanel::savePanel();
  panel->setAllowedFileTypes({"dat"});
  panel->setAllowsOtherFileTypes(true);
  panel->setExtensionHidden(false);
  panel->setCanCreateDirectories(true);
  const std::string desktop = NSTools::DesktopPath();
  if (!desktop.empty()) panel->setDirectoryURL(desktop);
  if (ScanDiskModel_) panel->setNameFieldStringValue(ScanDiskModel_->Name());
  std::weak_ptr<NSScanFileView> weak = std::static_pointer_cast<NSScanFileView>(shared_from_this());
  panel->beginSheetModalForWindow_completionHandler(window(), [weak, panel, block](NSModalResponse r) {
    auto self = weak.lock();
    if (!self || r != NSModalResponseOK) return;
    const std::string path = ConsoleUserPath(panel->URL());
    auto driver = self->ScanDataManager();
    const auto files = driver->AllScanFileList();
    auto records = NSIOScanFileRecordWindow::shareInstance();
    std::weak_ptr<NSScanFileView> weakPage = self;
    // The handler is set before the save starts, so it is in place when the save completes. It
    // marks the page as saved, so isBackHome answers true, and then runs the caller's block.
    records->handlerComplete = [weakPage, block] {
      if (auto page = weakPage.lock()) page->isSaveScan_ = true;
      if (block) block();
    };
    records->showWindow(self.get());
    // The driver's offset, start and end points, the scan mode and the categories are saved
    // alongside the file list, so an import can resume from them.
    records->SaveScanFileInfo_DiskModel_ScanMode_SavePath_CurrentScanPost_StartScanPoint_EndScanPoint_ScanType(
        files, self->ScanDiskModel_, self->ScanMode_, path, driver->OffsetPoint(), driver->StartPoint(),
        driver->EndPoint(), self->ScanFileType_);
  });
}
