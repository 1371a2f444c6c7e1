#include "ui/browser/NSRecvoeryFileWindow.h"

#include <QDesktopServices>
#include <QUrl>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

#include "disk/NSDiskModel.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSImage.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Log.h"
#include "recovery/NSFileRecoveryManager.h"
#include "recovery/RecoveryTarget.h"
#include "recovery/RecoveryTexts.h"
#include "recovery/VolumeKindTable.h"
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
  std::atomic<bool> stop{false};
  mutable std::mutex lock;
  std::shared_ptr<NSFileData> current;

  std::shared_ptr<NSFileData> Current() const {
    std::lock_guard<std::mutex> g(lock);
    return current;
  }
  void SetCurrent(std::shared_ptr<NSFileData> f) {
    std::lock_guard<std::mutex> g(lock);
    current = std::move(f);
  }
};

struct NSRecvoeryFileWindow::FileDone {
  std::mutex lock;
  std::condition_variable cv;
  bool done = false;
  // The first end counts; a repeated one is dropped.
  bool Finish() {
    std::lock_guard<std::mutex> g(lock);
    if (done) return false;
    done = true;
    cv.notify_all();
    return true;
  }
  void Wait() {
    std::unique_lock<std::mutex> g(lock);
    cv.wait(g, [this] { return done; });
  }
};

namespace {

std::shared_ptr<NSRecvoeryFileWindow>& Shared() {
  static auto* shared = new std::shared_ptr<NSRecvoeryFileWindow>();
  return *shared;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// The extension of a name as it stands (not lower-cased), "" when none.
std::string PathExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot + 1);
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

  RecoverNumText_ = NSTextFieldExpansion::CreateLabel(NSMakeRect(10, c.height - 38, c.width - 20, 18));
  RecoverNumText_->setFont(NSFont::systemFontOfSize(14));
  ContentView_->addSubview(RecoverNumText_);
  setOutlet("RecoverNumText", RecoverNumText_);
  RecoverFileNameText_ =
      NSTextFieldExpansion::CreateLabel(NSMakeRect(10, RecoverNumText_->frame().origin.y - 28, c.width - 20, 18));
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
    auto self = weak.lock();
    if (!self || !self->Progress_ || !self->ProgressBackground_) return;
    float width = 0;
    if (total > 0) width = float(done) / float(total) * float(self->ProgressBackground_->frame().size.width);
    NSRect f = self->Progress_->frame();
    f.size.width = width;
    self->Progress_->setFrame(f);
    self->Progress_->setNeedsDisplay(true);
  });
}

void NSRecvoeryFileWindow::SaveThreadEvent(const std::shared_ptr<Run>& run, const std::shared_ptr<NSThread>& previous) {
  // A stopped recovery's thread may still finish its file: the recovery
  // manager serves one file at a time, so wait for it.
  if (previous) previous->waitUntilFinished(1e12);
  auto self = std::static_pointer_cast<NSRecvoeryFileWindow>(shared_from_this());
  auto thread = NSThread::currentThread();
  const auto n = static_cast<int64_t>(run->files.size());
  for (int64_t i = 0;; ++i) {
    if (run->stop || thread->isCancelled()) return;
    if (i >= n) break;
    auto file = run->files[size_t(i)];
    run->SetCurrent(file);
    Progress_Num(100, 0);
    const int64_t success = run->success.load();
    const std::string name = file ? file->FileName() : std::string();
    std::weak_ptr<NSRecvoeryFileWindow> weak = self;
    dispatch_async(dispatch_get_main_queue(), [weak, run, success, i, n, name] {
      auto w = weak.lock();
      if (!w || w->CurrentRun() != run || !w->RecoverNumText_) return;
      w->RecoverNumText_->setStringValue(LocalizedFormat("RecoveredCount", success, n));
      w->RecoverFileNameText_->setStringValue(LocalizedFormat("InRecovering", i + 1, n, name));
    });
    auto done = std::make_shared<FileDone>();
    SaveOne(run, file, [weak, run, done](bool ok) {
      if (!done->Finish()) return;
      if (ok) ++run->success;
      run->SetCurrent(nullptr);
      if (auto w = weak.lock()) w->Progress_Num(100, 100);
    });
    done->Wait();
  }
  std::weak_ptr<NSRecvoeryFileWindow> weak = self;
  dispatch_async(dispatch_get_main_queue(), [weak, run] {
    if (auto w = weak.lock()) w->ShowEndSheet(run);
  });
}

void NSRecvoeryFileWindow::SaveOne(const std::shared_ptr<Run>& run, const std::shared_ptr<NSFileData>& file,
                                   const SaveHandler& handler) {
  if (!file) {
    handler(false);
    return;
  }
  std::string target;
  bool log = true;
  if (run->type == 1) {
    const std::string name = SafeComponent(file->FileName());
    const std::string category =
        run->path + "/" + SafeComponent(LocalizedText(NSString_MyExtensions::VerifyFileType(file->FileName())));
    CheckFolder(category);
    std::string ext = PathExtension(name);
    const std::string extFolder = category + "/" + (ext.empty() ? std::string("unknown") : SafeComponent(ext));
    CheckFolder(extFolder);
    target = CreatSaveFilePath_fileName(extFolder, name);
  } else if (run->type == 0) {
    // The found folders, each one component; a leading "." becomes "·" so
    // that no recovered folder is hidden.
    std::string folder = run->path;
    for (std::string c : Components(file->FilePath())) {
      if (c[0] == '.') c = "\xC2\xB7" + c.substr(1);
      folder += "/" + SafeComponent(c);
      CheckFolder(folder);
    }
    target = CreatSaveFilePath_fileName(folder, SafeComponent(file->FileName()));
  } else {
    log = false;
    target = CreatSaveFilePath_fileName(run->path, SafeComponent(file->FileName()));
  }
  if (target.empty()) {
    zk::LogLine("[数据恢复] 没有空闲的文件名 [" + file->FileName() + "]");
    handler(false);
    return;
  }
  HandOver(run, file, target, log, handler);
}

void NSRecvoeryFileWindow::FileSavePath_handler(const std::shared_ptr<NSFileData>& file, const SaveHandler& handler) {
  auto run = std::make_shared<Run>();
  if (auto r = CurrentRun()) run->path = r->path, run->disk = r->disk;
  run->type = 0;
  SaveOne(run, file, handler);
}
void NSRecvoeryFileWindow::FileSaveType_handler(const std::shared_ptr<NSFileData>& file, const SaveHandler& handler) {
  auto run = std::make_shared<Run>();
  if (auto r = CurrentRun()) run->path = r->path, run->disk = r->disk;
  run->type = 1;
  SaveOne(run, file, handler);
}
void NSRecvoeryFileWindow::FileSaveFolder_handler(const std::shared_ptr<NSFileData>& file,
                                                  const SaveHandler& handler) {
  auto run = std::make_shared<Run>();
  if (auto r = CurrentRun()) run->path = r->path, run->disk = r->disk;
  run->type = 2;
  SaveOne(run, file, handler);
}

void NSRecvoeryFileWindow::HandOver(const std::shared_ptr<Run>& run, const std::shared_ptr<NSFileData>& file,
                                    const std::string& target, bool logProgress, const SaveHandler& handler) {
  auto deep = file->DeepScanFile();
  auto deleted = file->DeletedFile();
  RecoveryDiskInfo info;
  if (run->disk)
    info = {run->disk->DAMediaBSDName().value_or(""), run->disk->GetRootDir(), run->disk->DAVolumeKind().value_or(""),
            run->disk->DAVolumeType().value_or("")};
  if (!deep && (!deleted || zk::recovery::VolumeFamilyOf(info.DAVolumeKind, info.DAVolumeType) ==
                                zk::recovery::VolumeFamily::None)) {
    // Nothing can copy it: fail the file now rather than wait for an end
    // that no recoverer would report.
    zk::LogLine(std::string(zk::recovery::kNoRecoveryInfo) + " [" + target + "]");
    handler(false);
    return;
  }
  auto manager = FileRecoveryManager();
  std::weak_ptr<NSRecvoeryFileWindow> weak = std::static_pointer_cast<NSRecvoeryFileWindow>(shared_from_this());
  manager->setHandlerProgress([weak, logProgress, target](uint64_t total, uint64_t done) {
    auto self = weak.lock();
    if (!self) return;
    self->Progress_Num(int64_t(total), int64_t(done));
    if (logProgress)
      zk::LogLine(zk::Format("[数据恢复] 恢复进度[%lld - %lld] [%@]", int64_t(total), int64_t(done), target));
  });
  manager->setHandler([handler](const std::optional<std::string>& text) {
    if (text && !text->empty()) zk::LogLine(*text);
    handler(!text || text->empty());
  });
  if (deep)
    manager->SaveDeepFile_SavePath(deep, target);
  else
    manager->SaveDeleteFile_DiskInfo_ScanMode_SavePath(deleted, info, file->ScanMode(), target);
}

void NSRecvoeryFileWindow::ShowEndSheet(const std::shared_ptr<Run>& run) {
  if (CurrentRun() != run || !isRecovery()) return;
  auto alert = std::make_shared<NSAlert>();
  alert->setAlertStyle(NSAlertStyleInformational);
  alert->setMessageText("");
  alert->setInformativeText(LocalizedFormat("SavePathTitle", run->path));
  alert->addButtonWithTitle(LocalizedText("打开"));
  alert->addButtonWithTitle(LocalizedText("取消"));
  std::weak_ptr<NSRecvoeryFileWindow> weak = std::static_pointer_cast<NSRecvoeryFileWindow>(shared_from_this());
  const std::string path = run->path;
  alert->beginSheetModalForWindow_completionHandler(window(), [weak, path, alert](NSModalResponse r) {
    if (r == NSAlertFirstButtonReturn && OpenFolder()) OpenFolder()(path);
    dispatch_async(dispatch_get_main_queue(), [weak] {
      if (auto w = weak.lock()) w->CloseEvent(nullptr);
    });
  });
}

std::string NSRecvoeryFileWindow::SafeComponent(const std::string& name) {
  std::string s;
  s.reserve(name.size());
  for (char ch : name) s += (ch == '/' || ch == '\0') ? '_' : ch;
  if (s.empty()) return "_";
  if (s == "." || s == "..") return std::string(s.size(), '_');
  return zk::recovery::RecoveryTarget::FitName(s, 12);
}

std::string NSRecvoeryFileWindow::CreatSaveFilePath_fileName(const std::string& folder, const std::string& fileName) {
  const std::string name = SafeComponent(fileName);
  const std::string first = folder + "/" + name;
  if (!Exists(first)) return first;
  const std::string suffix = NSString_MyExtensions::Suffix(name);
  const size_t dot = name.rfind('.');
  // Lower-casing may change the length of non-ASCII text, so the stem is
  // cut where the suffix starts in the name itself.
  const std::string stem = dot == std::string::npos ? std::string() : name.substr(0, dot);
  for (int n = 1; n <= 100000; ++n) {
    const std::string numbered =
        suffix.empty() ? zk::Format("%@(%d)", name, n) : zk::Format("%@(%d)%@", stem, n, suffix);
    const std::string candidate = folder + "/" + numbered;
    if (!Exists(candidate)) return candidate;
  }
  return {};
}

bool NSRecvoeryFileWindow::CheckFolder(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string built;
  for (const auto& c : Components(path)) {
    built += "/" + c;
    if (::stat(built.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return false;
      continue;
    }
    if (::mkdir(built.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
