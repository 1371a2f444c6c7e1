#include "ui/preview/NSPreViewObject.h"

#include <algorithm>

#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSOpenPanel.h"
#include "platform/dispatch/DispatchQueue.h"
#include "recovery/FileRecovery.h"
#include "recovery/RecoveryNames.h"
#include "recovery/RecoveryRun.h"
#include "recovery/RecoveryWording.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/NSString+MyExtensions.h"
#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "toolkit/ui/NSString+MyExtensionsMeasure.h"
#include "toolkit/ui/NSViewColor.h"
#include "toolkit/ui/NSViewEffect.h"

RecoveryDiskInfo NSPreViewObject::DiskInfoOf(const std::shared_ptr<NSDiskModel>& disk) {
  return zk::recovery::DiskInfoOf(disk);
}

void NSPreViewObject::Init() { FileRecoveryManager_ = NSFileRecoveryManager::init(); }

std::string NSPreViewObject::SafeFileName(const std::string& name) { return zk::recovery::CleanName(name); }

std::string NSPreViewObject::TitleFor(const NSFileData& file) {
  const std::string title = zk::Format("%@(%@)", file.FileName(), NSString_MyExtensions::byte(file.FileSize()));
  return NSString_MyExtensions::ShowLeng(title, 45);
}

void NSPreViewObject::LayoutSaveButton() {
  auto w = window();
  if (!SaveBt_ || !w) return;
  const std::string title = LocalizedText("RecoveryBt");
  const double width = std::max(100.0, static_cast<double>(NSString_MyExtensions::WidthForString(title, 14)) + 20);
  const NSSize content = w->contentView()->frame().size;
  SaveBt_->setFrame(NSMakeRect(content.width - 10 - width, 10, width, 35));
  SaveBt_->setTitle(title);
  SaveBt_->setFont(NSFont::systemFontOfSize(14));
  ButtonTextColor::setTextColor(*SaveBt_, NSColor::whiteColor());
}

void NSPreViewObject::BuildWindowFrame(const std::shared_ptr<NSView>& contentPanel) {
  auto w = window();
  if (!w) return;
  if (auto b = w->standardWindowButton(NSWindowMiniaturizeButton)) b->setHidden(true);
  if (auto b = w->standardWindowButton(NSWindowZoomButton)) b->setHidden(true);
  w->setBackgroundColor(NSColorExternal::ColorHex("eef3f7"));
  w->setTitlebarAppearsTransparent(true);
  // Escape closes the preview as its close box does.
  w->setClosesOnEscape(true);

  SaveBt_ = ButtonTextColor::CreateImage_Image(NSMakeRect(0, 10, 100, 35), NSImage::imageNamed("RecoveryBt"));
  SaveBt_->setTarget(shared_from_this());
  SaveBt_->setAction(ZK_SEL(NSPreViewObject, SaveBtEvent));
  w->contentView()->addSubview(SaveBt_);
  setOutlet("SaveBt", SaveBt_);
  LayoutSaveButton();

  if (auto panel = std::dynamic_pointer_cast<NSViewColor>(contentPanel)) {
    panel->setBackgroundColor(NSColor::whiteColor());
    panel->setCornerRadius(5);
  }
  if (contentPanel)
    NSViewEffect::YinyingNSView_Color(*contentPanel, NSColor::colorWithSRGBRed_green_blue_alpha(0, 0, 0, 0.1));
}

void NSPreViewObject::ShowAndKeep(const std::shared_ptr<NSFileData>& file, const std::shared_ptr<NSDiskModel>& disk) {
  showWindow(nullptr);
  PreviewFile_ = file;
  DiskModel_ = disk;
}

void NSPreViewObject::ApplyTitle() {
  if (auto w = window(); w && PreviewFile_) w->setTitle(TitleFor(*PreviewFile_));
}

void NSPreViewObject::UpdateLanguage() { LayoutSaveButton(); }

void NSPreViewObject::SaveBtEvent(NSObject*) { SaveFile(); }

void NSPreViewObject::ShowSaveAlert(const std::string& text) {
  auto alert = std::make_shared<NSAlert>();
  alert->addButtonWithTitle(LocalizedText("确定"));
  alert->setMessageText("");
  alert->setInformativeText(text);
  alert->setAlertStyle(NSAlertStyleInformational);
  alert->runModal();
}

void NSPreViewObject::SaveFile() {
  auto panel = NSOpenPanel::openPanel();
  panel->setCanChooseDirectories(true);
  panel->setCanChooseFiles(false);
  panel->setPrompt(LocalizedText("保存"));
  auto self = std::static_pointer_cast<NSPreViewObject>(shared_from_this());
  panel->beginSheetModalForWindow_completionHandler(window(), [self, panel](NSModalResponse answer) {
    if (answer != NSModalResponseOK) return;
    const std::string folder = panel->URL();
    if (folder.empty()) return ShowSaveAlert(LocalizedText("恢复失败，获取保存路径失败"));
    auto file = self->PreviewFile_;
    if (!file) return;
    if (!file->DeletedFile() && !file->DeepScanFile()) return;
    if (!self->FileRecoveryManager_) return ShowSaveAlert(LocalizedText("文件恢复失败"));
    // A recovery run of its own, of this one file: a free name in the
    // folder, written under a temporary name and named only once it is
    // whole; one run at a time.
    zk::recovery::RecoveryRun::Request request;
    request.items = {zk::recovery::FileRecovery::ItemOf(*file)};
    request.destination = folder;
    request.layout = zk::recovery::kLayoutFlat;
    request.disk = DiskInfoOf(self->DiskModel_);
    request.options = {1, false};
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto run = zk::recovery::RecoveryRun::Start(std::move(request));
    if (!run) return ShowSaveAlert(LocalizedText("文件正在恢复中，不支持处理"));
    std::weak_ptr<zk::recovery::RecoveryRun> weak = run;
    run->SetFollower([weak, ended] {
      auto r = weak.lock();
      if (!r || !r->Finished() || ended->exchange(true)) return;
      const zk::recovery::RecoveryProgress p = r->Progress();
      dispatch_async(dispatch_get_main_queue(), [p] {
        if (p.counts.saved != 1) return ShowSaveAlert(LocalizedText("文件恢复失败"));
        std::string text = LocalizedFormat("SavePathTitle", zk::recovery::PathIsland(p.lastSavedPath));
        if (p.counts.damaged > 0 && !p.damaged.empty())
          text += "\n\n" + zk::recovery::LocalizedPluralFormat("RecoveryFilesDamaged", 1, int64_t{1}) + "\n\u2022 " +
                  zk::recovery::NameIsland(p.damaged.front().name);
        ShowSaveAlert(text);
      });
    });
  });
}

bool NSPreViewObject::Recover(const std::shared_ptr<NSFileData>& file, const std::shared_ptr<NSDiskModel>& disk,
                              const std::string& path, std::function<void(const std::optional<std::string>&)> done) {
  auto manager = FileRecoveryManager_;
  if (!manager) return false;
  manager->setHandler([done = std::move(done)](const std::optional<std::string>& message) {
    dispatch_async(dispatch_get_main_queue(), [done, message] { done(message); });
  });
  if (auto deleted = file->DeletedFile()) {
    manager->SaveDeleteFile_DiskInfo_ScanMode_SavePath(deleted, DiskInfoOf(disk), file->ScanMode(), path);
  } else if (auto deep = file->DeepScanFile()) {
    manager->SaveDeepFile_SavePath(deep, path);
  }
  return true;
}
