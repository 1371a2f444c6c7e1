/*
 * Runs a file recovery on a save thread and shows its progress in a small window. Each call of
 * RecoveryFile_Path_Disk_eType makes a Recovery record holding the files, the destination, the
 * stop flags and the tally. The save thread hands one file at a time to the shared
 * NSFileRecoveryManager through HandOver, in a folder layout chosen by eSaveType, and waits on the
 * record's condition variable until the completion handler clears CurrRecoveryFileData. Progress
 * reports are folded into one waiting main-queue draw. Stop, Close and Quit set the abort flag and
 * cancel the thread; a finished run shows an end sheet that offers to open the destination.
 */
#include "ui/browser/NSRecvoeryFileWindow.h"

#include <QDesktopServices>
#include <QUrl>
#include <sys/stat.h>

#include <QApplication>
#include <QWidget>

#include <atomic>
#include <mutex>

#include "disk/NSDiskModel.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSImage.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Log.h"
#include "recovery/RecoveryNames.h"
#include "recovery/RecoveryTexts.h"
#include "recovery/RecoveryWording.h"
#include "scan/NSFileData.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/NSString+MyExtensions.h"
#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "toolkit/ui/SmallWindowLook.h"
#include "toolkit/ui/NSTextField+NSTextFieldExpansion.h"
#include "toolkit/ui/NSViewEffect.h"
#include "ui/browser/NSRecvoeryFileWindowNib.h"

using NSColorExternal::ColorHex;

namespace {

// The holder is allocated once and never deleted, so it stays valid during static destruction.
std::shared_ptr<NSRecvoeryFileWindow>& Shared() {
  static auto* shared = new std::shared_ptr<NSRecvoeryFileWindow>();
  return *shared;
}

}  // namespace

std::shared_ptr<NSRecvoeryFileWindow> NSRecvoeryFileWindow::shareInstance() {
  static std::mutex m;
  std::lock_guard<std::mutex> g(m);
  auto& shared = Shared();
  if (!shared) shared = std::make_shared<NSRecvoeryFileWindow>();
  return shared;
}

void NSRecvoeryFileWindow::resetSharedInstance() {
  auto& shared = Shared();
  if (!shared) return;
  // EndForQuit stops the run and waits for the last save thread before the window is dropped.
  shared->EndForQuit();
  if (shared->isWindowLoaded()) shared->window()->orderOut(nullptr);
  shared.reset();
}

std::function<void(const std::string&)>& NSRecvoeryFileWindow::OpenFolder() {
  // The default opens the folder through QDesktopServices; tests replace it through the returned
  // reference, and ShowEndSheet calls it only when it is set.
  static auto* open = new std::function<void(const std::string&)>(
      [](const std::string& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder))); });
  return *open;
}

NSRecvoeryFileWindow::NSRecvoeryFileWindow() : NSWindowController("NSRecvoeryFileWindow") {
  static std::once_flag registered;
  // The builder is registered once per process, so window() can build the layout with
  // BuildRecvoeryFileWindowNib.
  std::call_once(registered, [] { NSNib::registerBuilder("NSRecvoeryFileWindow", &BuildRecvoeryFileWindowNib); });
}

NSRecvoeryFileWindow::~NSRecvoeryFileWindow() = default;

void NSRecvoeryFileWindow::windowDidLoad() {
  auto w = window();
  auto close = w->standardWindowButton(NSWindowCloseButton);
  close->setTarget(shared_from_this());
  close->setAction(ZK_SEL(NSRecvoeryFileWindow, CloseEvent));
  w->setTitle(LocalizedText("正在恢复中"));

  const NSSize W = w->contentView()->frame().size;
  // The panel keeps 10 points at each side, 60 below for the stop button and 40 above: a 500 by
  // 220 content view gives a 480 by 120 panel at (10, 60).
  ContentView_->setFrame(NSMakeRect(10, 60, W.width - 20, W.height - 100));
  SmallWindowLook(*w, ContentView_.get());
  const NSSize c = ContentView_->frame().size;

  // 21 high: the 14-point lines keep their descenders.
  RecoverNumText_ = NSTextFieldExpansion::CreateLabel(NSMakeRect(10, c.height - 41, c.width - 20, 21));
  RecoverNumText_->setFont(NSFont::systemFontOfSize(14));
  ContentView_->addSubview(RecoverNumText_);
  setOutlet("RecoverNumText", RecoverNumText_);
  // The file name sits 28 points below the count; middle truncation keeps both the start and the
  // end of a long name.
  RecoverFileNameText_ =
      NSTextFieldExpansion::CreateLabel(NSMakeRect(10, RecoverNumText_->frame().origin.y - 28, c.width - 20, 21));
  RecoverFileNameText_->setFont(NSFont::systemFontOfSize(14));
  RecoverFileNameText_->setLineBreakMode(NSLineBreakByTruncatingMiddle);
  ContentView_->addSubview(RecoverFileNameText_);
  setOutlet("RecoverFileNameText", RecoverFileNameText_);

  // 120 from the right edge with a width of 100 leaves a 20-point margin.
  StopBt_ = ButtonTextColor::CreateImage_Image(NSMakeRect(W.width - 120, 10, 100, 35), NSImage::imageNamed("OtheBtIcon"));
  StopBt_->setFont(NSFont::systemFontOfSize(14));
  StopBt_->setImagePosition(NSImageOverlaps);
  StopBt_->setAlignment(NSTextAlignmentCenter);
  StopBt_->setTitle(LocalizedText("StopSave"));
  ButtonTextColor::setTextColor(*StopBt_, ColorHex("0789fa"));
  StopBt_->setTarget(shared_from_this());
  StopBt_->setAction(ZK_SEL(NSRecvoeryFileWindow, StopRecoveryBtEvent));
  w->contentView()->addSubview(StopBt_);
  setOutlet("StopBt", StopBt_);

  ProgressBackground_ = std::make_shared<NSViewColor>(NSMakeRect(10, 40, c.width - 20, 10));
  ProgressBackground_->setBackgroundColor(ColorHex("d0dee9"));
  ContentView_->addSubview(ProgressBackground_);
  setOutlet("ProgressBackground", ProgressBackground_);
  // The filled part starts at half the panel width less 20 and gets its real width at the first
  // DrawBar.
  Progress_ = std::make_shared<NSViewColor>(NSMakeRect(10, 40, c.width * 0.5 - 20, 10));
  Progress_->setBackgroundColor(ColorHex("1f92ff"));
  ContentView_->addSubview(Progress_);
  setOutlet("Progress", Progress_);
}

// One record per run, shared by the save thread, the window and the manager's callbacks, so a
// stopped run's state lives until its thread and callbacks have ended.
struct NSRecvoeryFileWindow::Recovery {
  FileList RecoveryFileList;
  std::string SavePath;
  std::shared_ptr<NSDiskModel> DiskModel;
  int64_t eSaveType = 2;
  // Checked by the save loop between files; the abort flag below is handed to the manager, which
  // checks it while a file is written.
  std::atomic<bool> isStop{false};
  // Set by Stop, Close and Quit: the manager ends the file being written.
  std::shared_ptr<std::atomic<bool>> abort = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<NSThread> previous;  // the save thread this one waits for
  // Weak because the thread's block holds the record; a strong pointer here would keep both alive
  // for good.
  std::weak_ptr<NSThread> thread;

  mutable std::mutex m;
  std::condition_variable ended;  // CurrRecoveryFileData became nil
  std::shared_ptr<NSFileData> CurrRecoveryFileData;
  int64_t lSaveSuccessfulFileNum = 0;
  zk::recovery::RecoveryProgress tally;  // counts and the first names of each kind

  // Adds the end to the counts and keeps the first kNamedFiles damaged and failed files by name.
  // The index is the file's 0-based place among ended files, read after the add: the third file to
  // end gets index 2. Stopped files are counted but never named.
  void Note(const std::shared_ptr<NSFileData>& file, const zk::recovery::SavedFile& end) {
    std::lock_guard<std::mutex> g(m);
    tally.counts.Add(end);
    const std::size_t index = std::size_t(tally.counts.Ended() - 1);
    const std::string name = file ? file->FileName() : std::string();
    auto keep = [&](std::vector<zk::recovery::RecoveryProgress::Named>& list, zk::recovery::SaveFailure f) {
      if (list.size() < zk::recovery::RecoveryRun::kNamedFiles) list.push_back({index, name, f});
    };
    if (end.ok()) {
      tally.lastSavedPath = end.path;
      if (end.damaged) keep(tally.damaged, zk::recovery::SaveFailure::None);
    } else if (end.failure != zk::recovery::SaveFailure::Stopped) {
      keep(tally.failed, end.failure);
    }
  }
};

namespace {
// The recovery whose save thread this is.
thread_local std::shared_ptr<NSRecvoeryFileWindow::Recovery> t_recovery;

std::mutex& HookLock() {
  static auto* m = new std::mutex();
  return *m;
}
NSRecvoeryFileWindow::ProgressHook& Hook() {
  static auto* h = new NSRecvoeryFileWindow::ProgressHook();
  return *h;
}
// Lets the progress handler skip HookLock when no hook is set.
std::atomic<bool> g_hasHook{false};
}  // namespace

void NSRecvoeryFileWindow::SetProgressHookForTests(ProgressHook hook) {
  std::lock_guard<std::mutex> g(HookLock());
  Hook() = std::move(hook);
  g_hasHook = static_cast<bool>(Hook());
}

std::shared_ptr<NSRecvoeryFileWindow::Recovery> NSRecvoeryFileWindow::Current() const {
  std::lock_guard<std::mutex> g(lock_);
  return current_;
}
std::shared_ptr<NSRecvoeryFileWindow::Recovery> NSRecvoeryFileWindow::Running() const {
  // On a save thread this is that thread's own record, even after a newer run has replaced
  // current_; elsewhere it is current_.
  return t_recovery ? t_recovery : Current();
}

std::shared_ptr<NSFileRecoveryManager> NSRecvoeryFileWindow::FileRecoveryManager() {
  std::lock_guard<std::mutex> g(lock_);
  // Made lazily under lock_; RecoveryFile_Path_Disk_eType calls this first on the main thread.
  if (!FileRecoveryManager_) FileRecoveryManager_ = NSFileRecoveryManager::init();
  return FileRecoveryManager_;
}

// The getters below read the current run and give zero, empty or false when there is none.
int64_t NSRecvoeryFileWindow::lSaveSuccessfulFileNum() const {
  auto r = Current();
  if (!r) return 0;
  std::lock_guard<std::mutex> g(r->m);
  return r->lSaveSuccessfulFileNum;
}
zk::recovery::RecoveryProgress NSRecvoeryFileWindow::Tally() const {
  auto r = Current();
  if (!r) return {};
  std::lock_guard<std::mutex> g(r->m);
  return r->tally;
}
int64_t NSRecvoeryFileWindow::eSaveType() const {
  auto r = Current();
  return r ? r->eSaveType : 0;
}
std::string NSRecvoeryFileWindow::SavePath() const {
  auto r = Current();
  return r ? r->SavePath : std::string();
}
bool NSRecvoeryFileWindow::isStop() const {
  auto r = Current();
  return r && r->isStop;
}
std::shared_ptr<NSFileData> NSRecvoeryFileWindow::CurrRecoveryFileData() const {
  auto r = Current();
  if (!r) return nullptr;
  std::lock_guard<std::mutex> g(r->m);
  return r->CurrRecoveryFileData;
}
std::shared_ptr<NSThread> NSRecvoeryFileWindow::SaveThread() const {
  std::lock_guard<std::mutex> g(lock_);
  return SaveThread_;
}

bool NSRecvoeryFileWindow::isRecovery() const {
  std::lock_guard<std::mutex> g(lock_);
  // True only while a save thread is registered, the window has not been closed and the run has
  // not been stopped.
  return SaveThread_ && !isRecoveryField_ && !(current_ && current_->isStop);
}

void NSRecvoeryFileWindow::RecoveryFile_Path_Disk_eType(const FileList& files, const std::string& path,
                                                        const std::shared_ptr<NSDiskModel>& disk, int64_t eType) {
  // An empty list starts nothing and leaves the window as it is.
  if (files.empty()) return;
  window();  // the texts and the bar live in the window
  FileRecoveryManager();  // made here, on the main thread, and kept
  auto r = std::make_shared<Recovery>();
  r->RecoveryFileList = files;
  // Trailing slashes are dropped next, but a lone "/" is kept: "/dst//" becomes "/dst".
  r->SavePath = path;
  while (r->SavePath.size() > 1 && r->SavePath.back() == '/') r->SavePath.pop_back();
  r->DiskModel = disk;
  r->eSaveType = eType;
  {
    std::lock_guard<std::mutex> g(lock_);
    // While a thread is still registered the new request is dropped, its record discarded.
    if (SaveThread_) return;
    // A stopped or closed recovery may still be ending its file: the new
    // thread waits for it before it writes anything.
    if (lastThread_ && !lastThread_->isFinished()) r->previous = lastThread_;
    // current_ changes only here, so texts and sheets posted by an older run see it is no longer
    // current and skip their work.
    current_ = r;
    isRecoveryField_ = false;
  }
  RecoverNumText_->setStringValue(LocalizedFormat("RecoveredCount", int64_t{0}, int64_t(files.size())));
  RecoverFileNameText_->setStringValue(LocalizedText("文件准备中..."));
  Progress_Num(int64_t(files.size()), 0);
  auto self = std::static_pointer_cast<NSRecvoeryFileWindow>(shared_from_this());
  // The block holds the window strongly until the thread ends, and sets t_recovery so Running() on
  // this thread finds its own record.
  auto thread = NSThread::initWithBlock([self, r] {
    t_recovery = r;
    self->SaveThreadEvent();
    t_recovery.reset();
  });
  thread->setName("recovery save");
  r->thread = thread;
  {
    std::lock_guard<std::mutex> g(lock_);
    SaveThread_ = thread;
    lastThread_ = thread;
  }
  thread->start();
}

void NSRecvoeryFileWindow::SaveThreadEvent() {
  const std::shared_ptr<Recovery> r = Running();
  if (!r) return;
  // A previous run still ending its file is waited for, so two runs never write at once.
  if (r->previous) r->previous->waitUntilFinished(1e12);
  r->previous.reset();
  auto thread = r->thread.lock();
  auto manager = FileRecoveryManager();
  // The manager checks this run's abort flag, which Stop, Close and Quit set.
  manager->setStopFlag(r->abort);
  // Each file is named once whole; the destination is flushed once, at the
  // end, as an archive tool does.
  manager->setSyncEachFile(false);
  std::weak_ptr<NSRecvoeryFileWindow> weak = std::static_pointer_cast<NSRecvoeryFileWindow>(shared_from_this());
  const int64_t n = int64_t(r->RecoveryFileList.size());
  int64_t i = 0;
  for (;;) {
    {
      // Sleeps until the file handed over has ended.
      std::unique_lock<std::mutex> g(r->m);
      // On the first pass the slot is empty and the wait ends at once; later it ends only when the
      // done callback has cleared the file handed over.
      r->ended.wait(g, [&] { return !r->CurrRecoveryFileData; });
    }
    const bool stopped = r->isStop || (thread && thread->isCancelled());
    if (stopped || i >= n) {
      // The destination is flushed whether the run stopped or finished; a failure is only logged
      // with its strerror text.
      if (const int e = NSFileRecoveryManager::SyncFolder(r->SavePath); e != 0)
        NSLog("【日志】[数据恢复] 目标磁盘写回失败: %@ [%@]", std::string(strerror(e)), r->SavePath);
      // A stopped or cancelled run shows no end sheet.
      if (stopped) return;
      dispatch_async(dispatch_get_main_queue(), [weak, r] {
        if (auto self = weak.lock()) self->ShowEndSheet(r);
      });
      return;
    }
    const std::shared_ptr<NSFileData> file = r->RecoveryFileList[std::size_t(i)];
    int64_t saved = 0;
    {
      std::lock_guard<std::mutex> g(r->m);
      // A null entry is replaced by an empty NSFileData so the slot reads as busy; the handlers
      // still get the null file and report failure, which clears it.
      r->CurrRecoveryFileData = file ? file : std::make_shared<NSFileData>();
      saved = r->lSaveSuccessfulFileNum;
    }
    // Each file restarts the bar at 0 of 100.
    Progress_Num(100, 0);
    const std::string name = file ? file->FileName() : std::string();
    // The count shown is the number saved before this file; with i 0 and n 5 the name line reads
    // as file 1 of 5.
    dispatch_async(dispatch_get_main_queue(), [weak, r, saved, n, i, name] {
      auto self = weak.lock();
      if (!self || self->Current() != r || !self->RecoverNumText_) return;
      self->RecoverNumText_->setStringValue(LocalizedFormat("RecoveredCount", saved, n));
      self->RecoverFileNameText_->setStringValue(
          LocalizedFormat("InRecovering", i + 1, n, zk::recovery::NameIsland(name)));
    });
    ++i;
    // Counts a success, empties the slot, wakes the loop and fills the bar; every handler path
    // calls it exactly once per file.
    auto done = [weak, r](bool ok) {
      {
        std::lock_guard<std::mutex> g(r->m);
        if (ok) ++r->lSaveSuccessfulFileNum;
        r->CurrRecoveryFileData.reset();
      }
      r->ended.notify_all();
      if (auto self = weak.lock()) self->Progress_Num(100, 100);
    };
    // Any eSaveType other than the two named layouts saves flat into the destination.
    if (r->eSaveType == zk::recovery::kLayoutByType)
      FileSaveType_handler(file, done);
    else if (r->eSaveType == zk::recovery::kLayoutFoundPath)
      FileSavePath_handler(file, done);
    else
      FileSaveFolder_handler(file, done);
  }
}

void NSRecvoeryFileWindow::Show(NSObject* sender) { showWindow(sender); }

void NSRecvoeryFileWindow::StopRecoveryBtEvent(NSObject*) {
  if (auto r = Current()) {
    // Both flags are set: isStop ends the loop between files and abort ends the file being
    // written.
    r->isStop = true;
    *r->abort = true;
  }
  CloseEvent(nullptr);
}

void NSRecvoeryFileWindow::CloseEvent(NSObject*) {
  std::shared_ptr<NSThread> thread;
  std::shared_ptr<Recovery> r;
  {
    std::lock_guard<std::mutex> g(lock_);
    isRecoveryField_ = true;
    // Taking the thread out of SaveThread_ lets a new run start; it stays in lastThread_, so the
    // next run waits for it.
    thread = std::move(SaveThread_);
    r = current_;
  }
  if (thread) {
    // The file being written ends at its next write and is removed.
    if (r) *r->abort = true;
    // After cancel, the loop's isCancelled check stops it once the current file has ended.
    thread->cancel();
    if (r) r->ended.notify_all();
  }
  if (isWindowLoaded()) close();
}

void NSRecvoeryFileWindow::EndForQuit() {
  std::shared_ptr<NSThread> thread;
  {
    std::lock_guard<std::mutex> g(lock_);
    // lastThread_ may be a run already stopped and still ending its file; it is waited for after
    // CloseEvent.
    thread = lastThread_;
  }
  if (auto r = Current()) r->isStop = true;
  CloseEvent(nullptr);
  if (thread) thread->waitUntilFinished(1e12);
}

void NSRecvoeryFileWindow::UpdateLanguage() {
  if (!isWindowLoaded()) return;
  window()->setTitle(LocalizedText("正在恢复中"));
  if (StopBt_) StopBt_->setTitle(LocalizedText("StopSave"));
}

void NSRecvoeryFileWindow::Progress_Num(int64_t total, int64_t done) {
  // The newest values are stored first; exchange returns the old flag, so only the first report
  // after a draw posts a block. Fifty reports before the main queue runs give one draw of the
  // fiftieth values.
  barTotal_ = total;
  barDone_ = done;
  // One drawing waits on the main queue at a time, and it draws the newest
  // values: a file's many progress reports never fill the queue.
  if (barWaiting_.exchange(true)) return;
  std::weak_ptr<NSRecvoeryFileWindow> weak = std::static_pointer_cast<NSRecvoeryFileWindow>(shared_from_this());
  dispatch_async(dispatch_get_main_queue(), [weak] {
    auto self = weak.lock();
    if (!self) return;
    // The flag is cleared before drawing, so a report arriving during the draw posts a new one.
    self->barWaiting_ = false;
    self->DrawBar(self->barTotal_, self->barDone_);
  });
}

void NSRecvoeryFileWindow::DrawBar(int64_t total, int64_t done) {
  if (!Progress_ || !ProgressBackground_) return;
  // The filled width is the done share of the track: 30 of 120 on a 420-wide track gives 105; a
  // zero total gives an empty bar.
  const float width = total > 0 ? float(done) / float(total) * float(ProgressBackground_->frame().size.width) : 0;
  NSRect f = Progress_->frame();
  if (f.size.width == width) return;
  f.size.width = width;
  Progress_->setFrame(f);
  Progress_->setNeedsDisplay(true);
}

// Sets the manager's progress and completion handlers for this one file, then starts its save; the
// manager keeps one pair at a time.
void NSRecvoeryFileWindow::HandOver(const std::shared_ptr<Recovery>& r, int64_t layout,
                                    const std::shared_ptr<NSFileData>& file, const std::string& target,
                                    const SaveHandler& handler) {
  auto manager = FileRecoveryManager();
  std::weak_ptr<NSRecvoeryFileWindow> weak = std::static_pointer_cast<NSRecvoeryFileWindow>(shared_from_this());
  manager->setHandlerProgress([weak, file](uint64_t total, uint64_t done) {
    if (g_hasHook) {
      ProgressHook hook;
      {
        std::lock_guard<std::mutex> g(HookLock());
        hook = Hook();
      }
      // The hook is copied under HookLock and called outside it.
      if (hook) hook(*file, total, done);
    }
    if (auto self = weak.lock()) self->Progress_Num(int64_t(total), int64_t(done));
  });
  std::weak_ptr<NSFileRecoveryManager> weakManager = manager;
  manager->setHandler([weakManager, r, file, layout, target, handler](const std::optional<std::string>& message) {
    // The file counts as saved only when there is no message or an empty one; a message with an
    // end record that reads as ok is turned into Unreadable, so a failure is never counted as
    // saved.
    const bool ok = !message || message->empty();
    zk::recovery::SavedFile end;
    if (auto m = weakManager.lock()) end = m->LastFile();
    if (!ok && end.ok()) end.failure = zk::recovery::SaveFailure::Unreadable;
    if (ok && layout != zk::recovery::kLayoutFlat && file)
      NSLog("[数据恢复] 恢复进度[%lld - %lld] [%@]", int64_t(file->FileSize()), int64_t(file->FileSize()),
            end.path.empty() ? target : end.path);
    if (r) r->Note(file, end);
    handler(ok);
  });
  // Deep-scan data is used before deleted-file data; a file with neither fails at once as
  // Unreadable with kNoRecoveryInfo.
  if (auto deep = file->DeepScanFile()) {
    manager->SaveDeepFile_SavePath(deep, target);
  } else if (auto deleted = file->DeletedFile()) {
    // The disk info comes from the run's disk model; without a record it is built from null.
    std::shared_ptr<NSDiskModel> disk = r ? r->DiskModel : nullptr;
    manager->SaveDeleteFile_DiskInfo_ScanMode_SavePath(deleted, zk::recovery::DiskInfoOf(disk), file->ScanMode(),
                                                       target);
  } else {
    if (r) r->Note(file, {zk::recovery::SaveFailure::Unreadable, zk::recovery::kNoRecoveryInfo, target, false});
    handler(false);
  }
}

void NSRecvoeryFileWindow::FileSavePath_handler(const std::shared_ptr<NSFileData>& file, const SaveHandler& handler) {
  auto r = Running();
  // A null file or no running record ends the file as a failure at once, which also clears the
  // slot.
  if (!file || !r) return handler(false);
  // The found folders below the destination, each made in turn; a name
  // that is taken there gives way to a free one (nothing is overwritten).
  std::string folder = r->SavePath;
  // The found folders under the destination are made one by one, each joined to the one before.
  for (const std::string& c : zk::recovery::LayoutFolders(zk::recovery::kLayoutFoundPath, file->FilePath(),
                                                          file->FileName(), std::string())) {
    folder += "/" + c;
    CheckFolder(folder);
  }
  HandOver(r, zk::recovery::kLayoutFoundPath, file, CreatSaveFilePath_fileName(folder, file->FileName()), handler);
}

void NSRecvoeryFileWindow::FileSaveType_handler(const std::shared_ptr<NSFileData>& file, const SaveHandler& handler) {
  auto r = Running();
  if (!file || !r) return handler(false);
  std::string folder = r->SavePath;
  // The type folder's name is the localized text of the type VerifyFileType finds for the file
  // name.
  for (const std::string& c :
       zk::recovery::LayoutFolders(zk::recovery::kLayoutByType, file->FilePath(), file->FileName(),
                                   LocalizedText(NSString_MyExtensions::VerifyFileType(file->FileName())))) {
    folder += "/" + c;
    CheckFolder(folder);
  }
  HandOver(r, zk::recovery::kLayoutByType, file, CreatSaveFilePath_fileName(folder, file->FileName()), handler);
}

void NSRecvoeryFileWindow::FileSaveFolder_handler(const std::shared_ptr<NSFileData>& file,
                                                  const SaveHandler& handler) {
  auto r = Running();
  if (!file || !r) return handler(false);
  // The file goes straight into the destination under a free cleaned name.
  HandOver(r, zk::recovery::kLayoutFlat, file, CreatSaveFilePath_fileName(r->SavePath, file->FileName()), handler);
}

void NSRecvoeryFileWindow::ShowEndSheet(const std::shared_ptr<Recovery>& r) {
  {
    std::lock_guard<std::mutex> g(lock_);
    // Only the current run gets a sheet, and only while its thread is registered and the window
    // has not been closed.
    if (current_ != r || !SaveThread_ || isRecoveryField_) return;
  }
  // An application-modal question (the quit question) stays on top and
  // answerable: the sheet comes once it is gone.
  if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->windowModality() == Qt::ApplicationModal) {
    std::weak_ptr<NSRecvoeryFileWindow> weak = std::static_pointer_cast<NSRecvoeryFileWindow>(shared_from_this());
    QObject::connect(modal, &QObject::destroyed, [weak, r] {
      dispatch_async(dispatch_get_main_queue(), [weak, r] {
        if (auto self = weak.lock()) self->ShowEndSheet(r);
      });
    });
    return;
  }
  zk::recovery::RecoveryProgress tally;
  {
    std::lock_guard<std::mutex> g(r->m);
    tally = r->tally;
    // Total and finished are set on the copy; the record's own tally is left as it is.
    tally.files = int64_t(r->RecoveryFileList.size());
    tally.finished = true;
  }
  auto alert = std::make_shared<NSAlert>();
  alert->setAlertStyle(NSAlertStyleInformational);
  alert->setMessageText("");
  const std::string path = r->SavePath;
  alert->setInformativeText(zk::recovery::EndSheetText(tally, path));
  alert->addButtonWithTitle(LocalizedText("打开"));
  alert->addButtonWithTitle(LocalizedText("取消"));
  std::weak_ptr<NSRecvoeryFileWindow> weak = std::static_pointer_cast<NSRecvoeryFileWindow>(shared_from_this());
  // The block holds the alert while the sheet is up; the first button opens the destination, and
  // either answer then closes the window if this run is still current.
  alert->beginSheetModalForWindow_completionHandler(window(), [weak, r, path, alert](NSModalResponse answer) {
    if (answer == NSAlertFirstButtonReturn && OpenFolder()) OpenFolder()(path);
    dispatch_async(dispatch_get_main_queue(), [weak, r] {
      auto w = weak.lock();
      if (w && w->Current() == r) w->CloseEvent(nullptr);
    });
  });
}

std::string NSRecvoeryFileWindow::SafeComponent(const std::string& name) { return zk::recovery::CleanName(name); }

std::string NSRecvoeryFileWindow::CreatSaveFilePath_fileName(const std::string& folder, const std::string& fileName) {
  // The name is cleaned first, then FreePath picks a path in the folder that PathExists reports as
  // free.
  return zk::recovery::FreePath(folder, zk::recovery::CleanName(fileName), zk::recovery::PathExists);
}

bool NSRecvoeryFileWindow::CheckFolder(const std::string& path) { return zk::recovery::MakeFolder(path); }
