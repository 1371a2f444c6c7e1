#include "ui/browser/NSRecvoeryFileWindow.h"

#include <QDesktopServices>
#include <QUrl>
#include <sys/stat.h>

#include <atomic>
#include <mutex>

#include "disk/NSDiskModel.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSImage.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Log.h"
#include "recovery/NSFileRecoveryManager.h"
#include "recovery/RecoveryNames.h"
#include "scan/NSFileData.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/NSString+MyExtensions.h"
#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "toolkit/ui/NSTextField+NSTextFieldExpansion.h"
#include "toolkit/ui/NSViewEffect.h"
#include "ui/browser/NSRecvoeryFileWindowNib.h"

using NSColorExternal::ColorHex;

struct NSRecvoeryFileWindow::Run {
  FileList files;
  std::string path;
  std::shared_ptr<NSDiskModel> disk;
  int64_t type = 2;
  std::atomic<int64_t> success{0};
  std::atomic<int64_t> started{0};
  std::atomic<bool> stop{false};
  mutable std::mutex lock;
  std::shared_ptr<NSFileData> current;
  std::size_t currentIndex = 0;
  zk::recovery::RecoveryCounts counts;
  // What the window shows of the save, set by the copiers (under lock) and
  // drawn on the main queue at its own pace: one drawing waits at a time,
  // and it draws the newest state, so the copiers never wait for the
  // window and the main queue never fills with stale drawings.
  struct Shown {
    int64_t success = 0, number = 0;
    std::string name;
    bool texts = false;  // the lines changed since the last drawing
    int64_t total = 100, done = 0;
  } shown;
  std::atomic<bool> drawing{false};

  std::shared_ptr<NSFileData> Current() const {
    std::lock_guard<std::mutex> g(lock);
    return current;
  }
};

namespace {

std::shared_ptr<NSRecvoeryFileWindow>& Shared() {
  static auto* shared = new std::shared_ptr<NSRecvoeryFileWindow>();
  return *shared;
}

// The end sheet's text: the folder alone when every file was saved, else
// the saved and failed counts and a line per reason.
std::string EndText(const zk::recovery::RecoveryCounts& c, int64_t total, const std::string& path) {
  if (c.Failed() == 0 && c.saved == total) return LocalizedFormat("SavePathTitle", path);
  std::string text = LocalizedFormat("RecoverySomeFailed", c.saved, total, path, c.Failed());
  const std::pair<int64_t, const char*> reasons[] = {{c.diskFull, "RecoveryFailDiskFull"},
                                                     {c.unreadable, "RecoveryFailUnreadable"},
                                                     {c.nameRefused, "RecoveryFailNameRefused"},
                                                     {c.notWritten, "RecoveryFailNotWritten"}};
  for (const auto& [n, key] : reasons)
    if (n > 0) text += "\n" + LocalizedFormat(key, n);
  return text;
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
  std::shared_ptr<NSThread> thread;
  {
    std::lock_guard<std::mutex> g(shared->lock_);
    thread = shared->SaveThread_;
    if (shared->run_) shared->run_->stop = true;
  }
  if (thread) {
    thread->cancel();
    thread->waitUntilFinished(1e9);
  }
  if (shared->isWindowLoaded()) shared->window()->orderOut(nullptr);
  shared.reset();
}

std::function<void(const std::string&)>& NSRecvoeryFileWindow::OpenFolder() {
  static auto* open = new std::function<void(const std::string&)>(
      [](const std::string& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder))); });
  return *open;
}

NSRecvoeryFileWindow::NSRecvoeryFileWindow() : NSWindowController("NSRecvoeryFileWindow") {
  static std::once_flag registered;
  std::call_once(registered, [] { NSNib::registerBuilder("NSRecvoeryFileWindow", &BuildRecvoeryFileWindowNib); });
}

NSRecvoeryFileWindow::~NSRecvoeryFileWindow() = default;

void NSRecvoeryFileWindow::windowDidLoad() {
  auto w = window();
  w->standardWindowButton(NSWindowMiniaturizeButton)->setHidden(true);
  w->standardWindowButton(NSWindowZoomButton)->setHidden(true);
  auto close = w->standardWindowButton(NSWindowCloseButton);
  close->setTarget(shared_from_this());
  close->setAction(ZK_SEL(NSRecvoeryFileWindow, CloseEvent));
  w->setTitlebarAppearsTransparent(true);
  w->setBackgroundColor(ColorHex("eef3f7"));
  w->setTitle(LocalizedText("正在恢复中"));

  const NSSize W = w->contentView()->frame().size;
  ContentView_->setFrame(NSMakeRect(10, 60, W.width - 20, W.height - 100));
  ContentView_->setBackgroundColor(NSColor::whiteColor());
  ContentView_->setCornerRadius(5);
  NSViewEffect::YinyingNSView_Color(*ContentView_, NSColor::colorWithRed_green_blue_alpha(0, 0, 0, 0.1));
  const NSSize c = ContentView_->frame().size;

  // 21 high: the 14-point lines keep their descenders.
  RecoverNumText_ = NSTextFieldExpansion::CreateLabel(NSMakeRect(10, c.height - 41, c.width - 20, 21));
  RecoverNumText_->setFont(NSFont::systemFontOfSize(14));
  ContentView_->addSubview(RecoverNumText_);
  setOutlet("RecoverNumText", RecoverNumText_);
  RecoverFileNameText_ =
      NSTextFieldExpansion::CreateLabel(NSMakeRect(10, RecoverNumText_->frame().origin.y - 28, c.width - 20, 21));
  RecoverFileNameText_->setFont(NSFont::systemFontOfSize(14));
  RecoverFileNameText_->setLineBreakMode(NSLineBreakByTruncatingMiddle);
  ContentView_->addSubview(RecoverFileNameText_);
  setOutlet("RecoverFileNameText", RecoverFileNameText_);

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
  Progress_ = std::make_shared<NSViewColor>(NSMakeRect(10, 40, c.width * 0.5 - 20, 10));
  Progress_->setBackgroundColor(ColorHex("1f92ff"));
  ContentView_->addSubview(Progress_);
  setOutlet("Progress", Progress_);
}

std::shared_ptr<NSRecvoeryFileWindow::Run> NSRecvoeryFileWindow::CurrentRun() const {
  std::lock_guard<std::mutex> g(lock_);
  return run_;
}

int64_t NSRecvoeryFileWindow::lSaveSuccessfulFileNum() const {
  auto r = CurrentRun();
  return r ? r->success.load() : 0;
}
zk::recovery::RecoveryCounts NSRecvoeryFileWindow::Counts() const {
  auto r = CurrentRun();
  if (!r) return {};
  std::lock_guard<std::mutex> g(r->lock);
  return r->counts;
}
int64_t NSRecvoeryFileWindow::eSaveType() const {
  auto r = CurrentRun();
  return r ? r->type : 0;
}
std::string NSRecvoeryFileWindow::SavePath() const {
  auto r = CurrentRun();
  return r ? r->path : std::string();
}
std::shared_ptr<NSFileData> NSRecvoeryFileWindow::CurrRecoveryFileData() const {
  auto r = CurrentRun();
  return r ? r->Current() : nullptr;
}
std::shared_ptr<NSThread> NSRecvoeryFileWindow::SaveThread() const {
  std::lock_guard<std::mutex> g(lock_);
  return SaveThread_;
}

std::shared_ptr<NSFileRecoveryManager> NSRecvoeryFileWindow::FileRecoveryManager() {
  std::lock_guard<std::mutex> g(lock_);
  if (!FileRecoveryManager_) FileRecoveryManager_ = NSFileRecoveryManager::init();
  return FileRecoveryManager_;
}

bool NSRecvoeryFileWindow::isRecovery() const {
  std::lock_guard<std::mutex> g(lock_);
  return SaveThread_ && !isRecoveryField_ && !(run_ && run_->stop);
}

void NSRecvoeryFileWindow::RecoveryFile_Path_Disk_eType(const FileList& files, const std::string& path,
                                                        const std::shared_ptr<NSDiskModel>& disk, int64_t eType) {
  if (files.empty()) return;
  window();  // the texts and the bar live in the window
  std::shared_ptr<NSThread> previous;
  auto run = std::make_shared<Run>();
  run->files = files;
  run->path = path;
  while (run->path.size() > 1 && run->path.back() == '/') run->path.pop_back();
  run->disk = disk;
  run->type = eType;
  {
    std::lock_guard<std::mutex> g(lock_);
    // A recovery whose thread is still kept goes on; the callers ask
    // isRecovery first.
    if (SaveThread_) return;
    previous = lastThread_;
    run_ = run;
    DiskModel_ = disk;
    isRecoveryField_ = false;
  }
  const auto n = static_cast<int64_t>(files.size());
  RecoverNumText_->setStringValue(LocalizedFormat("RecoveredCount", int64_t{0}, n));
  RecoverFileNameText_->setStringValue(LocalizedText("文件准备中..."));
  StopBt_->setEnabled(true);
  Progress_Num(n, 0);

  std::weak_ptr<NSRecvoeryFileWindow> weak = std::static_pointer_cast<NSRecvoeryFileWindow>(shared_from_this());
  auto thread = NSThread::initWithBlock([weak, run, previous] {
    if (auto self = weak.lock()) self->SaveThreadEvent(run, previous);
  });
  thread->setName("recovery save");
  {
    std::lock_guard<std::mutex> g(lock_);
    SaveThread_ = thread;
    lastThread_ = thread;
  }
  thread->start();
}

void NSRecvoeryFileWindow::Show(NSObject* sender) { showWindow(sender); }

void NSRecvoeryFileWindow::StopRecoveryBtEvent(NSObject*) {
  if (auto r = CurrentRun()) r->stop = true;
  CloseEvent(nullptr);
}

void NSRecvoeryFileWindow::CloseEvent(NSObject*) {
  std::shared_ptr<NSThread> thread;
  {
    std::lock_guard<std::mutex> g(lock_);
    isRecoveryField_ = true;
    if (run_) run_->stop = true;
    thread = std::move(SaveThread_);
    SaveThread_.reset();
  }
  if (thread) thread->cancel();
  close();
}

void NSRecvoeryFileWindow::UpdateLanguage() {
  if (!isWindowLoaded()) return;
  window()->setTitle(LocalizedText("正在恢复中"));
  if (StopBt_) StopBt_->setTitle(LocalizedText("StopSave"));
}

void NSRecvoeryFileWindow::Progress_Num(int64_t total, int64_t done) {
  std::weak_ptr<NSRecvoeryFileWindow> weak = std::static_pointer_cast<NSRecvoeryFileWindow>(shared_from_this());
  dispatch_async(dispatch_get_main_queue(), [weak, total, done] {
    if (auto self = weak.lock()) self->DrawBar(total, done);
  });
}

void NSRecvoeryFileWindow::DrawBar(int64_t total, int64_t done) {
  if (!Progress_ || !ProgressBackground_) return;
  float width = 0;
  if (total > 0) width = float(done) / float(total) * float(ProgressBackground_->frame().size.width);
  NSRect f = Progress_->frame();
  if (f.size.width == width) return;
  f.size.width = width;
  Progress_->setFrame(f);
  Progress_->setNeedsDisplay(true);
}

void NSRecvoeryFileWindow::SaveThreadEvent(const std::shared_ptr<Run>& run, const std::shared_ptr<NSThread>& previous) {
  // A stopped recovery's thread may still finish its files in progress:
  // wait for it, so that two recoveries never write side by side.
  if (previous) previous->waitUntilFinished(1e12);
  auto self = std::static_pointer_cast<NSRecvoeryFileWindow>(shared_from_this());
  auto thread = NSThread::currentThread();
  if (run->stop || thread->isCancelled()) return;
  const auto n = static_cast<int64_t>(run->files.size());
  std::vector<zk::recovery::FileRecovery::Item> items;
  items.reserve(run->files.size());
  for (const auto& f : run->files)
    items.push_back(f ? zk::recovery::FileRecovery::ItemOf(*f) : zk::recovery::FileRecovery::Item{});

  std::weak_ptr<NSRecvoeryFileWindow> weak = self;
  // Draws the run's newest state on the main queue, unless a drawing is
  // already waiting there (it will draw this state too).
  auto draw = [weak, run, n] {
    if (run->drawing.exchange(true)) return;
    dispatch_async(dispatch_get_main_queue(), [weak, run, n] {
      run->drawing = false;
      Run::Shown shown;
      {
        std::lock_guard<std::mutex> g(run->lock);
        shown = run->shown;
        run->shown.texts = false;
      }
      auto w = weak.lock();
      if (!w || w->CurrentRun() != run || !w->RecoverNumText_ || run->stop) return;
      if (shown.texts) {
        w->RecoverNumText_->setStringValue(LocalizedFormat("RecoveredCount", shown.success, n));
        w->RecoverFileNameText_->setStringValue(LocalizedFormat("InRecovering", shown.number, n, shown.name));
      }
      w->DrawBar(shown.total, shown.done);
    });
  };
  zk::recovery::FileRecovery::Events events;
  // The newest file begun is the one shown, with its bar. (Starts and ends
  // come one at a time; a file's progress comes from its own copier, after
  // its start, and may come beside another's.)
  std::vector<std::string> targets(run->files.size());
  events.started = [run, &targets, &draw](std::size_t index, const std::string& path) {
    targets[index] = path;
    const int64_t number = ++run->started;
    {
      std::lock_guard<std::mutex> g(run->lock);
      run->current = run->files[index];
      run->currentIndex = index;
      run->shown.success = run->success.load();
      run->shown.number = number;
      run->shown.name = run->files[index] ? run->files[index]->FileName() : std::string();
      run->shown.texts = true;
      run->shown.total = 100;
      run->shown.done = 0;
    }
    draw();
  };
  events.progress = [run, &targets, &draw](std::size_t index, uint64_t total, uint64_t done) {
    // One progress line per file, at its end (a line per cluster would cost
    // more than the copy of a small file).
    if (run->type != zk::recovery::kLayoutFlat && done == total)
      zk::LogLine(zk::Format("[数据恢复] 恢复进度[%lld - %lld] [%@]", int64_t(total), int64_t(done), targets[index]));
    {
      std::lock_guard<std::mutex> g(run->lock);
      if (!run->current || run->currentIndex != index) return;
      run->shown.total = int64_t(total);
      run->shown.done = int64_t(done);
    }
    draw();
  };
  events.done = [run, &draw](std::size_t index, const zk::recovery::SavedFile& result) {
    if (result.ok()) ++run->success;
    bool shown;
    {
      std::lock_guard<std::mutex> g(run->lock);
      run->counts.Add(result.failure);
      shown = run->current && run->currentIndex == index;
      if (shown) {
        run->current.reset();
        run->shown.total = run->shown.done = 100;
      }
    }
    if (shown) draw();
  };
  // A stop or a close sets the run's flag: the files not begun are then
  // left alone.
  zk::recovery::FileRecovery::Run(items, run->path, run->type, zk::recovery::DiskInfoOf(run->disk), events,
                                  &run->stop);
  if (run->stop || thread->isCancelled()) return;
  dispatch_async(dispatch_get_main_queue(), [weak, run] {
    if (auto w = weak.lock()) w->Finished(run);
  });
}

void NSRecvoeryFileWindow::Finished(const std::shared_ptr<Run>& run) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (run_ != run || !SaveThread_ || isRecoveryField_ || run->stop) return;
    // The recovery is over: a new one may start, the sheet may still be up.
    SaveThread_.reset();
  }
  const auto n = static_cast<int64_t>(run->files.size());
  const zk::recovery::RecoveryCounts counts = [&] {
    std::lock_guard<std::mutex> g(run->lock);
    return run->counts;
  }();
  RecoverNumText_->setStringValue(LocalizedFormat("RecoveredCount", counts.saved, n));
  RecoverFileNameText_->setStringValue(LocalizedFormat("RecoveryFinished", counts.saved, n, counts.Failed()));
  StopBt_->setEnabled(false);
  Progress_Num(100, 100);
  ShowEndSheet(run);
}

void NSRecvoeryFileWindow::SaveOne(int64_t layout, const std::shared_ptr<NSFileData>& file,
                                   const SaveHandler& handler) {
  if (!file) {
    handler(false);
    return;
  }
  auto run = CurrentRun();
  const std::string path = run ? run->path : std::string();
  const auto disk = run ? run->disk : nullptr;
  std::atomic<bool> ok{false};
  zk::recovery::FileRecovery::Events events;
  events.progress = [this](std::size_t, uint64_t total, uint64_t done) { Progress_Num(int64_t(total), int64_t(done)); };
  events.done = [&ok](std::size_t, const zk::recovery::SavedFile& r) { ok = r.ok(); };
  zk::recovery::FileRecovery::Run({zk::recovery::FileRecovery::ItemOf(*file)}, path, layout,
                                  zk::recovery::DiskInfoOf(disk), events, nullptr, {1, false});
  handler(ok);
}

void NSRecvoeryFileWindow::FileSavePath_handler(const std::shared_ptr<NSFileData>& file, const SaveHandler& handler) {
  SaveOne(zk::recovery::kLayoutFoundPath, file, handler);
}
void NSRecvoeryFileWindow::FileSaveType_handler(const std::shared_ptr<NSFileData>& file, const SaveHandler& handler) {
  SaveOne(zk::recovery::kLayoutByType, file, handler);
}
void NSRecvoeryFileWindow::FileSaveFolder_handler(const std::shared_ptr<NSFileData>& file,
                                                  const SaveHandler& handler) {
  SaveOne(zk::recovery::kLayoutFlat, file, handler);
}

void NSRecvoeryFileWindow::ShowEndSheet(const std::shared_ptr<Run>& run) {
  auto alert = std::make_shared<NSAlert>();
  alert->setAlertStyle(NSAlertStyleInformational);
  alert->setMessageText("");
  zk::recovery::RecoveryCounts counts;
  {
    std::lock_guard<std::mutex> g(run->lock);
    counts = run->counts;
  }
  alert->setInformativeText(EndText(counts, int64_t(run->files.size()), run->path));
  alert->addButtonWithTitle(LocalizedText("打开"));
  alert->addButtonWithTitle(LocalizedText("取消"));
  std::weak_ptr<NSRecvoeryFileWindow> weak = std::static_pointer_cast<NSRecvoeryFileWindow>(shared_from_this());
  const std::string path = run->path;
  alert->beginSheetModalForWindow_completionHandler(window(), [weak, run, path, alert](NSModalResponse r) {
    if (r == NSAlertFirstButtonReturn && OpenFolder()) OpenFolder()(path);
    dispatch_async(dispatch_get_main_queue(), [weak, run] {
      auto w = weak.lock();
      // A recovery started while the sheet was up keeps its window.
      if (w && w->CurrentRun() == run) w->CloseEvent(nullptr);
    });
  });
}

std::string NSRecvoeryFileWindow::SafeComponent(const std::string& name) { return zk::recovery::CleanName(name); }

std::string NSRecvoeryFileWindow::CreatSaveFilePath_fileName(const std::string& folder, const std::string& fileName) {
  return zk::recovery::FreePath(folder, zk::recovery::CleanName(fileName), zk::recovery::PathExists);
}

bool NSRecvoeryFileWindow::CheckFolder(const std::string& path) { return zk::recovery::MakeFolder(path); }
