/*
 * Runs the scan-record window's two jobs. A save copies the files and scan points under lock_ and
 * writes them on a thread with ScanRecordFile::Write. An import reads a file on a thread with
 * ScanRecordFile::Read. Both use isStop_ and isComplete_: isOperation() is true only while neither
 * is set, so a second request is ignored while one runs. Workers report through the atomic
 * counters and PostProgress, and their results, alerts and handlers run on the main queue.
 * CloseWin sets both flags, which the workers' stop callbacks read, then closes the window and
 * calls CloseHandler.
 */
#include "ui/browser/NSIOScanFileRecordWindow.h"

#include <QDesktopServices>
#include <QUrl>

#include "app/NSLanguage.h"
#include "app/NSTools.h"
#include "disk/NSDiskModel.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSImage.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Log.h"
#include "scan/NSFileData.h"
#include "scan/ScanRecordFile.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "toolkit/ui/NSProgressHUD.h"
#include "toolkit/ui/SmallWindowLook.h"
#include "toolkit/ui/NSViewEffect.h"
#include "ui/browser/DiskRecordAdapters.h"
#include "ui/browser/NSIOScanFileRecordWindowNib.h"

using NSColorExternal::ColorHex;

namespace {
// The holder is allocated once and never deleted, so it stays valid during static destruction;
// resetSharedInstance empties it through this reference.
std::shared_ptr<NSIOScanFileRecordWindow>& Shared() {
  static auto* shared = new std::shared_ptr<NSIOScanFileRecordWindow>();
  return *shared;
}
}  // namespace

std::shared_ptr<NSIOScanFileRecordWindow> NSIOScanFileRecordWindow::shareInstance() {
  // The mutex keeps concurrent first calls from making two windows or running InitData twice.
  static std::mutex m;
  std::lock_guard<std::mutex> g(m);
  auto& shared = Shared();
  if (!shared) {
    shared = std::make_shared<NSIOScanFileRecordWindow>();
    // InitData marks the new window idle, so isOperation() starts false.
    shared->InitData();
  }
  return shared;
}

void NSIOScanFileRecordWindow::resetSharedInstance() {
  auto& shared = Shared();
  if (!shared) return;
  // With isStop_ set, the stop callbacks given to Write and Read return true, so a running
  // operation can end; each thread is then waited on before the window is dropped.
  shared->isStop_ = true;
  for (auto t : {shared->SaveThread(), shared->InputThread()})
    if (t) t->waitUntilFinished(1e12);
  if (shared->isWindowLoaded()) shared->window()->orderOut(nullptr);
  shared.reset();
}

std::shared_ptr<ScanRecordDiskServices>& NSIOScanFileRecordWindow::DiskServices() {
  // The default services are a ScanRecordDiskManager; tests assign through the returned reference,
  // and each import copies the pointer when it starts.
  static auto* services = new std::shared_ptr<ScanRecordDiskServices>(std::make_shared<ScanRecordDiskManager>());
  return *services;
}

NSIOScanFileRecordWindow::NSIOScanFileRecordWindow() : NSWindowController("NSIOScanFileRecordWindow") {
  // The builder is registered once per process, so window() can build the layout with
  // BuildIOScanFileRecordWindowNib.
  static std::once_flag registered;
  std::call_once(registered,
                 [] { NSNib::registerBuilder("NSIOScanFileRecordWindow", &BuildIOScanFileRecordWindowNib); });
}

NSIOScanFileRecordWindow::~NSIOScanFileRecordWindow() = default;

void NSIOScanFileRecordWindow::InitData() {
  isStop_ = true;
  isComplete_ = true;
}

// The close box goes to CloseEvent, so closing during an operation asks before stopping it.
void NSIOScanFileRecordWindow::windowDidLoad() {
  auto w = window();
  auto close = w->standardWindowButton(NSWindowCloseButton);
  close->setTarget(shared_from_this());
  close->setAction(ZK_SEL(NSIOScanFileRecordWindow, CloseEvent));
  SmallWindowLook(*w, ContentView_.get());
  w->setTitle("");

  const NSSize W = w->contentView()->frame().size;
  // 110 from the right edge with a width of 100 leaves a 10-point margin; in the 460-wide window
  // the button sits at x 350.
  StopBt_ = ButtonTextColor::CreateImage_Image(NSMakeRect(W.width - 110, 10, 100, 35), NSImage::imageNamed("OtheBtIcon"));
  StopBt_->setFont(NSFont::systemFontOfSize(14));
  StopBt_->setImagePosition(NSImageOverlaps);
  StopBt_->setAlignment(NSTextAlignmentCenter);
  StopBt_->setTarget(shared_from_this());
  StopBt_->setAction(ZK_SEL(NSIOScanFileRecordWindow, StopBtEvent));
  w->contentView()->addSubview(StopBt_);
  setOutlet("StopBt", StopBt_);
  UpdateLanguage();
}

void NSIOScanFileRecordWindow::UpdateLanguage() {
  // Before the window loads there are no controls to update; the progress text is rebuilt from the
  // stored key in the new language.
  if (!isWindowLoaded()) return;
  if (StopBt_) {
    StopBt_->setTitle(LocalizedText("StopSave"));
    ButtonTextColor::setTextColor(*StopBt_, ColorHex("0789fa"));
  }
  SetProgressTextFor(operationKey_);
}

// The key is kept so UpdateLanguage can redraw the text; the shown text is the localized key
// followed by "...".
void NSIOScanFileRecordWindow::SetProgressTextFor(const char* key) {
  operationKey_ = key;
  if (ProgressText_) ProgressText_->setStringValue(zk::Format("%@...", LocalizedText(key)));
}

// Read under lock_ because the worker threads reset these pointers when they end.
std::shared_ptr<NSThread> NSIOScanFileRecordWindow::SaveThread() const {
  std::lock_guard<std::mutex> g(lock_);
  return SaveThread_;
}
std::shared_ptr<NSThread> NSIOScanFileRecordWindow::InputThread() const {
  std::lock_guard<std::mutex> g(lock_);
  return InputThread_;
}

bool NSIOScanFileRecordWindow::isOperation() const { return !isStop_ && !isComplete_; }

void NSIOScanFileRecordWindow::Inform(const std::string& text) {
  auto alert = std::make_shared<NSAlert>();
  alert->setMessageText("");
  alert->setInformativeText(text);
  alert->addButtonWithTitle(LocalizedText("确定"));
  alert->setAlertStyle(NSAlertStyleInformational);
  alert->runModal();
}

// The posted block reads the atomics when it runs, so it draws the newest values; the weak pointer
// keeps a dropped window from being touched or kept alive.
void NSIOScanFileRecordWindow::PostProgress() {
  std::weak_ptr<NSIOScanFileRecordWindow> weak = std::static_pointer_cast<NSIOScanFileRecordWindow>(shared_from_this());
  dispatch_async(dispatch_get_main_queue(), [weak] {
    auto self = weak.lock();
    if (!self || !self->Progress_) return;
    self->Progress_->setMaxValue(double(self->lProgressMax_.load()));
    self->Progress_->setDoubleValue(double(self->lProgress_.load()));
  });
}

void NSIOScanFileRecordWindow::
    SaveScanFileInfo_DiskModel_ScanMode_SavePath_CurrentScanPost_StartScanPoint_EndScanPoint_ScanType(
        const FileList& files, const std::shared_ptr<NSDiskModel>& disk, zk::scan::ScanMode mode, const std::string& path,
        int64_t current, int64_t start, int64_t end, const StringList& categories) {
  std::weak_ptr<NSIOScanFileRecordWindow> weak = std::static_pointer_cast<NSIOScanFileRecordWindow>(shared_from_this());
  // An empty list or a missing disk fails at once, before the isOperation() check: an alert, then
  // the window closes.
  if (files.empty() || !disk) {
    dispatch_async(dispatch_get_main_queue(), [weak] {
      Inform(LocalizedText("保存失败，没有找到扫描的文件"));
      if (auto self = weak.lock()) self->CloseWin();
    });
    return;
  }
  // A save or import already running wins; this request is dropped.
  if (isOperation()) return;
  // Loading the window creates Progress_ and ProgressText_, which the lines below use.
  window();
  // Clearing both flags before the thread starts makes isOperation() true, so CloseEvent asks and
  // new requests are ignored.
  isStop_ = false;
  isComplete_ = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    SaveFileList_ = files;
    ScanTypeList_ = categories;
    SaveDiskModel_ = disk;
    SacnMode_ = mode;
    ScanPoint_ = current;
    StartScanPoint_ = start;
    EndScanPoint_ = end;
  }
  SetProgressTextFor("SaveScanBt");
  // The bar runs over the file count: 250 files give a range of 0 to 250, moved by the write's
  // progress callback.
  lProgressMax_ = int64_t(files.size());
  lProgress_ = 0;
  Progress_->setMinValue(0);
  Progress_->setMaxValue(double(files.size()));
  Progress_->setDoubleValue(0);
  // The thread holds only a weak pointer; if the window is gone when it runs, it does nothing.
  auto thread = NSThread::initWithBlock([weak, path] {
    if (auto self = weak.lock()) self->SaveThreadEvent(path);
  });
  {
    std::lock_guard<std::mutex> g(lock_);
    SaveThread_ = thread;
  }
  thread->start();
}

void NSIOScanFileRecordWindow::SaveThreadEvent(const std::string& path) {
  FileList files;
  StringList categories;
  std::shared_ptr<NSDiskModel> disk;
  ScanRecordFile::Parameters p;
  {
    std::lock_guard<std::mutex> g(lock_);
    files = SaveFileList_;
    categories = ScanTypeList_;
    disk = SaveDiskModel_;
    p.mode = SacnMode_;
    p.categories = ScanTypeList_;
    p.current = ScanPoint_;
    p.start = StartScanPoint_;
    p.end = EndScanPoint_;
  }
  // The adapter wraps the disk model in the interface ScanRecordFile::Write reads the disk
  // through.
  ScanRecordDiskModel adapter(disk);
  // The stop callback reads isStop_, so CloseWin or resetSharedInstance ends the write; the
  // progress callback stores the count done and posts a redraw.
  const auto result = ScanRecordFile::Write(
      path, files, adapter, p, [this] { return isStop_.load(); },
      [this](int64_t done) {
        lProgress_ = done;
        PostProgress();
      });
  {
    // The buffers are released and SaveThread() turns null once the write has ended, whatever its
    // result.
    std::lock_guard<std::mutex> g(lock_);
    SaveThread_.reset();
    SaveFileList_.clear();
    ScanTypeList_.clear();
    SaveDiskModel_.reset();
  }
  // A stopped write shows nothing; whoever stopped it has already set both flags.
  if (result == ScanRecordFile::WriteResult::Stopped) return;
  // isComplete_ is set here on the worker, so by the time the main-queue block runs isOperation()
  // is false and CloseEvent closes without asking.
  isComplete_ = true;
  std::weak_ptr<NSIOScanFileRecordWindow> weak = std::static_pointer_cast<NSIOScanFileRecordWindow>(shared_from_this());
  const bool written = result == ScanRecordFile::WriteResult::Written;
  dispatch_async(dispatch_get_main_queue(), [weak, written, path] {
    auto self = weak.lock();
    if (!self) return;
    self->CloseEvent(nullptr);
    if (!written) {
      zk::LogLine("【日志】 保存扫描记录失败 [" + path + "].");
      Inform(LocalizedFormat("SaveScanRecordFailed", path));
      return;
    }
    Inform(LocalizedFormat("扫描记录已成功保存到该路径下(%@)", path));
    // handlerComplete is moved out and cleared, so it runs at most once per assignment, and only
    // after a successful write.
    auto complete = std::move(self->handlerComplete);
    self->handlerComplete = nullptr;
    if (complete) complete();
  });
}

void NSIOScanFileRecordWindow::InputScanFile(const std::string& url) {
  if (isOperation()) return;
  window();
  isStop_ = false;
  isComplete_ = false;
  SetProgressTextFor("导入扫描记录");
  // The range is 100 until the read's count callback reports the real number of entries.
  lProgressMax_ = 100;
  lProgress_ = 0;
  Progress_->setMinValue(0);
  Progress_->setMaxValue(100);
  Progress_->setDoubleValue(0);
  std::string path = url;
  if (path.rfind("file://", 0) == 0) path = path.substr(7);
  std::weak_ptr<NSIOScanFileRecordWindow> weak = std::static_pointer_cast<NSIOScanFileRecordWindow>(shared_from_this());
  auto thread = NSThread::initWithBlock([weak, path] {
    if (auto self = weak.lock()) self->InputThreadEvent(path);
  });
  {
    std::lock_guard<std::mutex> g(lock_);
    InputThread_ = thread;
  }
  thread->start();
}

void NSIOScanFileRecordWindow::InputThreadEvent(const std::string& path) {
  auto imported = std::make_shared<ScanRecordFile::Imported>();
  // Copying the pointer keeps this read on the same services even if a test replaces DiskServices
  // meanwhile.
  auto services = DiskServices();
  const auto outcome = ScanRecordFile::Read(
      path, *services, imported.get(), [this] { return isStop_.load(); },
      [this](int64_t count) {
        // The count callback restarts the bar over the real total, 0 of count.
        lProgressMax_ = count;
        lProgress_ = 0;
        PostProgress();
      },
      [this](int64_t done) {
        lProgress_ = done;
        PostProgress();
      });
  {
    std::lock_guard<std::mutex> g(lock_);
    InputThread_.reset();
  }
  if (outcome == ScanRecordFile::ReadOutcome::Stopped) return;
  isComplete_ = true;
  std::weak_ptr<NSIOScanFileRecordWindow> weak = std::static_pointer_cast<NSIOScanFileRecordWindow>(shared_from_this());
  // The record is captured by shared pointer, so it lives until the main-queue block has handed it
  // on.
  dispatch_async(dispatch_get_main_queue(), [weak, outcome, imported] {
    auto self = weak.lock();
    if (!self) return;
    using O = ScanRecordFile::ReadOutcome;
    switch (outcome) {
      case O::Imported: {
        // The window closes before the handlers run; handlerImported gets the record whole,
        // handlerInputData gets it split up.
        self->CloseEvent(nullptr);
        if (auto imported_ = self->handlerImported) imported_(*imported);
        if (!self->handlerInputData) return;
        // The disk model is passed only if the imported disk is a ScanRecordDiskModel; otherwise
        // null is passed.
        auto adapter = std::dynamic_pointer_cast<ScanRecordDiskModel>(imported->disk);
        // A record without trees gives empty type, path and time lists.
        auto trees = imported->trees ? imported->trees : std::make_shared<FoundFileTrees>();
        self->handlerInputData(imported->files, trees->TypeList(), trees->PathList(), trees->TimeList(),
                               imported->categories, imported->mode, adapter ? adapter->DiskModel() : nullptr,
                               imported->current, imported->start, imported->end);
        return;
      }
      case O::Refused:
        self->CloseWin();
        Inform(LocalizedText("导入失败，因软件版本太低，请前往官网下载最新版本."));
        return;
      case O::MissingDisk:
        self->CloseWin();
        Inform(LocalizedText("ErrWhenOpenHistoryObject"));
        return;
      // This failure's alert is a warning sheet on the controller's window rather than a modal
      // alert.
      case O::ReadError: {
        self->CloseWin();
        auto alert = std::make_shared<NSAlert>();
        alert->setMessageText("");
        alert->setInformativeText(LocalizedText("ReadDataErr"));
        alert->addButtonWithTitle(LocalizedText("确定"));
        alert->setAlertStyle(NSAlertStyleWarning);
        alert->beginSheetModalForWindow_completionHandler(self->window(), nullptr);
        return;
      }
      // The window stays open while the sheet is shown; it closes on either answer, and only the
      // first button opens the help page, the M1 page when AppleCPU() is true and International()
      // is 0.
      case O::SipBlocked: {
        auto alert = std::make_shared<NSAlert>();
        alert->setMessageText("");
        alert->setInformativeText(LocalizedText("HighSierraTitle"));
        alert->addButtonWithTitle(LocalizedText("查看教程"));
        alert->addButtonWithTitle(LocalizedText("取消"));
        alert->setAlertStyle(NSAlertStyleWarning);
        alert->beginSheetModalForWindow_completionHandler(self->window(), [weak](NSModalResponse r) {
          auto s = weak.lock();
          if (!s) return;
          s->CloseWin();
          if (r != NSAlertFirstButtonReturn) return;
          const bool m1 = NSTools::shareInstance()->AppleCPU() && NSLanguage::shareInstance()->International() == 0;
          const std::string url = LocalizedText(m1 ? "HighSierraHelpUrlM1Clip" : "HighSierraHelpUrl");
          QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
        });
        return;
      }
      // Every other outcome closes the window and shows the disk-read failure text.
      default:
        self->CloseWin();
        Inform(LocalizedText("导入失败，无法读取磁盘数据，请重启软件和检查设备连接状态。"));
        return;
    }
  });
}

void NSIOScanFileRecordWindow::StopBtEvent(NSObject* sender) { CloseEvent(sender); }

// When idle the window closes at once; during an operation a sheet asks, and only its first button
// stops it through CloseWin, the second leaves it running.
void NSIOScanFileRecordWindow::CloseEvent(NSObject*) {
  if (!isOperation()) {
    CloseWin();
    return;
  }
  auto alert = std::make_shared<NSAlert>();
  alert->setMessageText("");
  alert->setInformativeText(LocalizedText("扫描记录正在处理中，是否立即停止"));
  alert->addButtonWithTitle(LocalizedText("StopSave"));
  alert->addButtonWithTitle(LocalizedText("取消"));
  alert->setAlertStyle(NSAlertStyleWarning);
  std::weak_ptr<NSIOScanFileRecordWindow> weak = std::static_pointer_cast<NSIOScanFileRecordWindow>(shared_from_this());
  alert->beginSheetModalForWindow_completionHandler(window(), [weak](NSModalResponse r) {
    if (r != NSAlertFirstButtonReturn) return;
    if (auto self = weak.lock()) self->CloseWin();
  });
}

// Setting both flags first lets a running worker see the stop at its next check; CloseHandler runs
// even when the window never loaded.
void NSIOScanFileRecordWindow::CloseWin() {
  isStop_ = true;
  isComplete_ = true;
  if (isWindowLoaded()) close();
  if (CloseHandler) CloseHandler();
}
