/*
 * Shared base of the preview windows. BuildWindowFrame styles the window, adds the recovery button
 * sized from its localized title and decorates the content panel; ShowAndKeep and ApplyTitle
 * record and name the previewed file. SaveFile lets the user pick a folder and writes the file
 * there through the recovery manager made by Init, reporting the result in an alert; Recover
 * writes to a caller-given path and reports to a callback. Subclasses call BuildWindowFrame and
 * then Init from windowDidLoad.
 */
#include "ui/preview/NSPreViewObject.h"

#include <algorithm>

#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSOpenPanel.h"
#include "platform/dispatch/DispatchQueue.h"
#include "recovery/FileRecovery.h"
#include "recovery/RecoveryNames.h"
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

// Replaces any earlier manager; until this runs, SaveFile reports failure and Recover returns
// false.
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
  // Example: a title measured at 60 points gives 80, raised to the 100 minimum; one at 120 gives
  // 140.
  const double width = std::max(100.0, static_cast<double>(NSString_MyExtensions::WidthForString(title, 14)) + 20);
  const NSSize content = w->contentView()->frame().size;
  // The button's right edge stays 10 points from the content view's right edge.
  SaveBt_->setFrame(NSMakeRect(content.width - 10 - width, 10, width, 35));
  SaveBt_->setTitle(title);
  SaveBt_->setFont(NSFont::systemFontOfSize(14));
  ButtonTextColor::setTextColor(*SaveBt_, NSColor::whiteColor());
}

void NSPreViewObject::BuildWindowFrame(const std::shared_ptr<NSView>& contentPanel) {
  auto w = window();
  // With no window nothing is built, and SaveBt_ stays null, so LayoutSaveButton does nothing
  // later.
  if (!w) return;
  if (auto b = w->standardWindowButton(NSWindowMiniaturizeButton)) b->setHidden(true);
  if (auto b = w->standardWindowButton(NSWindowZoomButton)) b->setHidden(true);
  w->setBackgroundColor(NSColorExternal::ColorHex("eef3f7"));
  w->setTitlebarAppearsTransparent(true);
  // Escape closes the preview as its close box does.
  w->setClosesOnEscape(true);

  SaveBt_ = ButtonTextColor::CreateImage_Image(NSMakeRect(0, 10, 100, 35), NSImage::imageNamed("RecoveryBt"));
  // shared_from_this needs the controller to be owned by a shared_ptr, as the Create functions
  // make it.
  SaveBt_->setTarget(shared_from_this());
  SaveBt_->setAction(ZK_SEL(NSPreViewObject, SaveBtEvent));
  w->contentView()->addSubview(SaveBt_);
  setOutlet("SaveBt", SaveBt_);
  LayoutSaveButton();

  // Only an NSViewColor panel gets the white background and rounded corners; any non-null panel
  // still gets the effect below.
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

// The button is laid out again because its width depends on the localized title.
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
  // The panel is captured so its URL can be read in the handler; self keeps the controller alive
  // until the sheet closes.
  panel->beginSheetModalForWindow_completionHandler(window(), [self, panel](NSModalResponse answer) {
    if (answer != NSModalResponseOK) return;
    std::string folder = panel->URL();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.empty()) return ShowSaveAlert(LocalizedText("恢复失败，获取保存路径失败"));
    auto file = self->PreviewFile_;
    if (!file) return;
    // A file with neither a deleted nor a deep-scan record is ignored without an alert.
    if (!file->DeletedFile() && !file->DeepScanFile()) return;
    if (!self->FileRecoveryManager_) return ShowSaveAlert(LocalizedText("文件恢复失败"));
    // A free name in the folder: nothing there is overwritten. The file is
    // written under a temporary name and named only once it is whole.
    const std::string target =
        zk::recovery::FreePath(folder, zk::recovery::CleanName(file->FileName()), zk::recovery::PathExists);
    auto manager = self->FileRecoveryManager_;
    const std::string name = file->FileName();
    std::weak_ptr<NSFileRecoveryManager> weakManager = manager;
    manager->setHandler([weakManager, name](const std::optional<std::string>& message) {
      // A missing or empty message counts as success.
      const bool ok = !message || message->empty();
      zk::recovery::SavedFile end;
      // The manager is held weakly because it keeps this handler; LastFile is read here, before
      // the hop to the main queue.
      if (auto m = weakManager.lock()) end = m->LastFile();
      dispatch_async(dispatch_get_main_queue(), [ok, end, name] {
        if (!ok) return ShowSaveAlert(LocalizedText("文件恢复失败"));
        std::string text = LocalizedFormat("SavePathTitle", zk::recovery::PathIsland(end.path));
        // The damaged note uses the plural format with a count of one, followed by the file's
        // name.
        if (end.damaged)
          text += "\n\n" + zk::recovery::LocalizedPluralFormat("RecoveryFilesDamaged", 1, int64_t{1}) + "\n\u2022 " +
                  zk::recovery::NameIsland(name);
        ShowSaveAlert(text);
      });
    });
    // A deleted-file record is used before a deep-scan record.
    if (auto deleted = file->DeletedFile())
      manager->SaveDeleteFile_DiskInfo_ScanMode_SavePath(deleted, DiskInfoOf(self->DiskModel_), file->ScanMode(),
                                                         target);
    else if (auto deep = file->DeepScanFile())
      manager->SaveDeepFile_SavePath(deep, target);
  });
}

bool NSPreViewObject::Recover(const std::shared_ptr<NSFileData>& file, const std::shared_ptr<NSDiskModel>& disk,
                              const std::string& path, std::function<void(const std::optional<std::string>&)> done) {
  auto manager = FileRecoveryManager_;
  if (!manager) return false;
  // Setting the handler replaces the one an earlier save or Recover set; done is always called on
  // the main queue.
  manager->setHandler([done = std::move(done)](const std::optional<std::string>& message) {
    dispatch_async(dispatch_get_main_queue(), [done, message] { done(message); });
  });
  if (auto deleted = file->DeletedFile()) {
    manager->SaveDeleteFile_DiskInfo_ScanMode_SavePath(deleted, DiskInfoOf(disk), file->ScanMode(), path);
  } else if (auto deep = file->DeepScanFile()) {
    manager->SaveDeepFile_SavePath(deep, path);
  }
  // True only means a manager existed; the outcome arrives through done.
  return true;
}
