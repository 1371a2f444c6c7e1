/*
 * Shows a found audio file from memory. ShowFilePreview_DiskModel asks the shared preview manager
 * for the file's bytes. ShowData, run on the main queue, either shows "FileIsNoExists" or builds a
 * SoundPlayView over those bytes. Clear, which the destructor also runs, stops playback and drops
 * the player view.
 */
#include "ui/preview/NSWindowPlaySound.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "preview/NSFilePreviewManager.h"
#include "ui/preview/PreviewWindowLayout.h"
#include "toolkit/LocalizedText.h"

namespace {

std::shared_ptr<NSWindow> BuildSoundNib(NSWindowController& owner) {
  auto& c = dynamic_cast<NSWindowPlaySound&>(owner);
  auto l = zk::preview::BuildLoadingLayout(c, {640, 330});
  zk::preview::RaiseLoadingViews(l);
  return l.window;
}

}  // namespace

std::shared_ptr<NSWindowPlaySound> NSWindowPlaySound::Create() {
  static const bool registered = NSNib::registerBuilder("NSWindowPlaySound", BuildSoundNib);
  (void)registered;
  return std::make_shared<NSWindowPlaySound>();
}

NSWindowPlaySound::~NSWindowPlaySound() { Clear(); }

void NSWindowPlaySound::windowDidLoad() {
  BuildWindowFrame(ContentView);
  Init();
}

void NSWindowPlaySound::ShowFilePreview_DiskModel(const std::shared_ptr<NSFileData>& file,
                                                  const std::shared_ptr<NSDiskModel>& disk) {
  ShowAndKeep(file, disk);
  zk::preview::ShowLoading(*LoadingText, *LoadAnimation);
  ApplyTitle();
  auto self = std::static_pointer_cast<NSWindowPlaySound>(shared_from_this());
  // Every disk field becomes nullopt when there is no disk, and a null file falls back to the
  // deleted-file scan mode.
  NSFilePreviewManager::shareInstance()->PreviewData_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
      file, disk ? disk->DAMediaBSDName() : std::nullopt, disk ? std::optional(disk->GetRootDir()) : std::nullopt,
      disk ? disk->DAVolumeKind() : std::nullopt, disk ? disk->DAVolumeType() : std::nullopt,
      file ? file->ScanMode() : zk::scan::kDeletedScan, [self](std::optional<std::vector<uint8_t>> data) {
        // The bytes move into a shared holder, so the main-queue block copies a pointer rather
        // than the file; self stays alive until that block runs.
        auto shared = std::make_shared<std::optional<std::vector<uint8_t>>>(std::move(data));
        dispatch_async(dispatch_get_main_queue(), [self, shared] { self->ShowData(*shared); });
      });
}

void NSWindowPlaySound::ShowData(const std::optional<std::vector<uint8_t>>& data) {
  LoadAnimation->stopAnimation(nullptr);
  LoadAnimation->setHidden(true);
  LoadingText->setHidden(true);
  if (!data) {
    LoadingText->setHidden(false);
    LoadingText->setStringValue(LocalizedText("FileIsNoExists"));
    return;
  }
  const NSSize panel = ContentView->frame().size;
  // A 200-high player, centred vertically and inset 5 points on each side of the panel.
  PlayView = SoundPlayView::initWithFrame(NSMakeRect(5, (panel.height - 200) / 2, panel.width - 10, 200));
  setOutlet("PlayView", PlayView);
  ContentView->addSubview(PlayView);
  // A player that cannot be made from the bytes ends the same way as a failed playback.
  if (!PlayView->LoadSoundData_image(*data, nullptr)) PlayerStatusFailed();
}

void NSWindowPlaySound::PlayerStatusFailed() {
  if (PlayView) {
    PlayView->del();
    PlayView->setHidden(true);
    PlayView->removeFromSuperview();
    PlayView.reset();
  }
  LoadingText->setHidden(false);
  LoadingText->setStringValue(LocalizedText("FileIsNoExists"));
}

void NSWindowPlaySound::Clear() {
  setPreviewFile(nullptr);
  if (PlayView) {
    PlayView->del();
    PlayView->setHidden(true);
    PlayView.reset();
  }
}
