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
#include "recovery/RecoveryNames.h"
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
  std::shared_ptr<zk::recovery::RecoveryRun> run;
  {
    std::lock_guard<std::mutex> g(shared->lock_);
    run = shared->run_;
  }
  if (run) {
    run->Stop();
    run->Wait(1e9);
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
  auto close = w->standardWindowButton(NSWindowCloseButton);
  close->setTarget(shared_from_this());
  close->setAction(ZK_SEL(NSRecvoeryFileWindow, CloseEvent));
  w->setTitle(LocalizedText("正在恢复中"));

  const NSSize W = w->contentView()->frame().size;
  ContentView_->setFrame(NSMakeRect(10, 60, W.width - 20, W.height - 100));
  SmallWindowLook(*w, ContentView_.get());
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

std::shared_ptr<zk::recovery::RecoveryRun> NSRecvoeryFileWindow::CurrentRun() const {
  std::lock_guard<std::mutex> g(lock_);
  return run_;
}

int64_t NSRecvoeryFileWindow::lSaveSuccessfulFileNum() const {
  auto r = CurrentRun();
  return r ? r->Progress().counts.saved : 0;
}
zk::recovery::RecoveryCounts NSRecvoeryFileWindow::Counts() const {
  auto r = CurrentRun();
  return r ? r->Progress().counts : zk::recovery::RecoveryCounts{};
}
int64_t NSRecvoeryFileWindow::eSaveType() const {
  auto r = CurrentRun();
  return r ? r->request().layout : 0;
}
std::string NSRecvoeryFileWindow::SavePath() const {
  std::lock_guard<std::mutex> g(lock_);
  return path_;
}
std::shared_ptr<NSFileData> NSRecvoeryFileWindow::CurrRecoveryFileData() const {
  std::lock_guard<std::mutex> g(lock_);
  if (!run_) return nullptr;
  const int64_t current = run_->Progress().current;
  return current >= 0 && std::size_t(current) < files_.size() ? files_[std::size_t(current)] : nullptr;
}
std::shared_ptr<NSThread> NSRecvoeryFileWindow::SaveThread() const {
  std::lock_guard<std::mutex> g(lock_);
  return SaveThread_;
}

bool NSRecvoeryFileWindow::isRecovery() const {
  std::lock_guard<std::mutex> g(lock_);
  return SaveThread_ && !isRecoveryField_ && run_ && !run_->StopRequested();
}

zk::recovery::RecoveryRun::Request NSRecvoeryFileWindow::RequestFor(const FileList& files, const std::string& path,
                                                                    const std::shared_ptr<NSDiskModel>& disk,
                                                                    int64_t eType) {
  zk::recovery::RecoveryRun::Request request;
  request.items.reserve(files.size());
  for (const auto& f : files)
    request.items.push_back(f ? zk::recovery::FileRecovery::ItemOf(*f) : zk::recovery::FileRecovery::Item{});
  request.destination = path;
  while (request.destination.size() > 1 && request.destination.back() == '/') request.destination.pop_back();
  request.layout = eType;
  request.disk = zk::recovery::DiskInfoOf(disk);
  return request;
}

void NSRecvoeryFileWindow::RecoveryFile_Path_Disk_eType(const FileList& files, const std::string& path,
                                                        const std::shared_ptr<NSDiskModel>& disk, int64_t eType) {
  if (files.empty()) return;
  auto request = RequestFor(files, path, disk, eType);
  const std::string folder = request.destination;
  // A recovery still running goes on; the callers ask isRecovery first.
  auto run = zk::recovery::RecoveryRun::Start(std::move(request));
  if (!run) return;
  Follow(run, folder, files, disk);
}

void NSRecvoeryFileWindow::Follow(const std::shared_ptr<zk::recovery::RecoveryRun>& run, const std::string& path,
                                  const FileList& files, const std::shared_ptr<NSDiskModel>& disk) {
  if (!run) return;
  window();  // the texts and the bar live in the window
  {
    std::lock_guard<std::mutex> g(lock_);
    files_ = files;
    DiskModel_ = disk;
    run_ = run;
    path_ = path;
    while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
    SaveThread_ = run->Thread();
    isRecoveryField_ = false;
  }
  const auto p = run->Progress();
  RecoverNumText_->setStringValue(LocalizedFormat("RecoveredCount", int64_t{0}, p.files));
  RecoverFileNameText_->setStringValue(LocalizedText("文件准备中..."));
  StopBt_->setEnabled(true);
  DrawFraction(0);
  // The run's changes come from its threads: one drawing waits on the main
  // queue at a time, and it draws the newest state, so the copiers never
  // wait for the window and the main queue never fills with stale drawings.
  std::weak_ptr<NSRecvoeryFileWindow> weak = std::static_pointer_cast<NSRecvoeryFileWindow>(shared_from_this());
  auto waiting = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<Run> weakRun = run;
  run->SetFollower([weak, weakRun, waiting] {
    if (waiting->exchange(true)) return;
    dispatch_async(dispatch_get_main_queue(), [weak, weakRun, waiting] {
      *waiting = false;
      auto w = weak.lock();
      auto r = weakRun.lock();
      if (w && r) w->Draw(r);
    });
  });
}

void NSRecvoeryFileWindow::Draw(const std::shared_ptr<Run>& run) {
  if (CurrentRun() != run || !RecoverNumText_) return;
  const zk::recovery::RecoveryProgress p = run->Progress();
  if (p.finished) return Finished(run, p);
  RecoverNumText_->setStringValue(zk::recovery::CountLine(p));
  if (p.stopRequested)
    RecoverFileNameText_->setStringValue(LocalizedText("RecoveryStopping"));
  else if (p.current >= 0)
    RecoverFileNameText_->setStringValue(LocalizedFormat("InRecovering", p.current + 1, p.files, p.currentName));
  DrawFraction(p.Fraction());
}

void NSRecvoeryFileWindow::Show(NSObject* sender) { showWindow(sender); }

void NSRecvoeryFileWindow::StopRecoveryBtEvent(NSObject*) {
  // The window stays: the run ends within one piece of the file being
  // written, and the end sheet tells what was saved and what was not.
  auto run = CurrentRun();
  if (!run || run->Finished()) return;
  run->Stop();
  StopBt_->setEnabled(false);
  RecoverFileNameText_->setStringValue(LocalizedText("RecoveryStopping"));
}

void NSRecvoeryFileWindow::CloseEvent(NSObject*) {
  std::shared_ptr<Run> run;
  {
    std::lock_guard<std::mutex> g(lock_);
    isRecoveryField_ = true;
    run = run_;
    SaveThread_.reset();
  }
  if (run) run->Stop();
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
  DrawFraction(total > 0 ? float(done) / float(total) : 0);
}

void NSRecvoeryFileWindow::DrawFraction(double fraction) {
  if (!Progress_ || !ProgressBackground_) return;
  const float width = float(fraction) * float(ProgressBackground_->frame().size.width);
  NSRect f = Progress_->frame();
  if (f.size.width == width) return;
  f.size.width = width;
  Progress_->setFrame(f);
  Progress_->setNeedsDisplay(true);
}

void NSRecvoeryFileWindow::Finished(const std::shared_ptr<Run>& run, const zk::recovery::RecoveryProgress& p) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (run_ != run || !SaveThread_ || isRecoveryField_) return;
    // The recovery is over: a new one may start, the sheet may still be up.
    SaveThread_.reset();
  }
  RecoverNumText_->setStringValue(zk::recovery::CountLine(p));
  RecoverFileNameText_->setStringValue(zk::recovery::EndLine(p));
  StopBt_->setEnabled(false);
  DrawFraction(p.Fraction());
  ShowEndSheet(run, p);
}

void NSRecvoeryFileWindow::SaveOne(int64_t layout, const std::shared_ptr<NSFileData>& file,
                                   const SaveHandler& handler) {
  if (!file) {
    handler(false);
    return;
  }
  std::string path;
  std::shared_ptr<NSDiskModel> disk;
  {
    std::lock_guard<std::mutex> g(lock_);
    path = path_;
    disk = DiskModel_;
  }
  std::atomic<bool> ok{false};
  zk::recovery::FileRecovery::Events events;
  events.progress = [this](std::size_t, uint64_t total, uint64_t done) {
    if (done == 0 || done == total) Progress_Num(int64_t(total), int64_t(done));
  };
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

void NSRecvoeryFileWindow::ShowEndSheet(const std::shared_ptr<Run>& run, const zk::recovery::RecoveryProgress& p) {
  auto alert = std::make_shared<NSAlert>();
  alert->setAlertStyle(NSAlertStyleInformational);
  alert->setMessageText("");
  const std::string path = SavePath();
  alert->setInformativeText(zk::recovery::EndSheetText(p, path));
  alert->addButtonWithTitle(LocalizedText("打开"));
  alert->addButtonWithTitle(LocalizedText("取消"));
  std::weak_ptr<NSRecvoeryFileWindow> weak = std::static_pointer_cast<NSRecvoeryFileWindow>(shared_from_this());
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
