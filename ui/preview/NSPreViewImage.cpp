/*
 * Image preview window: ShowFilePreview_DiskModel shows the spinner and asks the preview manager
 * for a picture, which ShowImage receives on the main queue. A usable picture is shown in the
 * image view; for extensions outside the decoded list, the file is instead copied to a scratch
 * folder by the recovery manager and shown in a generic preview view placed in the same panel.
 * RecoveredCopy ends that path and stops the spinner. The recovery manager comes from Init, called
 * in windowDidLoad.
 */
#include "ui/preview/NSPreViewImage.h"

#include "platform/dispatch/DispatchQueue.h"
#include "preview/NSFilePreviewManager.h"
#include "ui/preview/PreviewScratch.h"
#include "ui/preview/PreviewWindowLayout.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/NSString+MyExtensions.h"

namespace {

std::shared_ptr<NSWindow> BuildImageNib(NSWindowController& owner) {
  auto& c = dynamic_cast<NSPreViewImage&>(owner);
  auto l = zk::preview::BuildLoadingLayout(c, {700, 540});
  const NSSize p = l.panel->frame().size;
  // Inset 5 points on every side of the panel.
  c.PreViewImage = std::make_shared<NSImageView>(NSMakeRect(5, 5, p.width - 10, p.height - 10));
  owner.setOutlet("PreViewImage", c.PreViewImage);
  l.panel->addSubview(c.PreViewImage);
  zk::preview::RaiseLoadingViews(l);
  return l.window;
}

}  // namespace

std::shared_ptr<NSPreViewImage> NSPreViewImage::Create() {
  static const bool registered = NSNib::registerBuilder("NSPreViewImage", BuildImageNib);
  (void)registered;
  return std::make_shared<NSPreViewImage>();
}

void NSPreViewImage::windowDidLoad() {
  BuildWindowFrame(ContentView);
  // No frame and centred; the scaling is chosen per picture in ShowImage.
  PreViewImage->setImageFrameStyle(NSImageFrameNone);
  PreViewImage->setImageAlignment(NSImageAlignCenter);
  Init();
}

void NSPreViewImage::ShowFilePreview_DiskModel(const std::shared_ptr<NSFileData>& file,
                                               const std::shared_ptr<NSDiskModel>& disk) {
  ShowAndKeep(file, disk);
  zk::preview::ShowLoading(*LoadingText, *LoadAnimation);
  ApplyTitle();
  auto self = std::static_pointer_cast<NSPreViewImage>(shared_from_this());
  NSFilePreviewManager::shareInstance()->Preview_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
      file, disk ? disk->DAMediaBSDName() : std::nullopt, disk ? std::optional(disk->GetRootDir()) : std::nullopt,
      disk ? disk->DAVolumeKind() : std::nullopt, disk ? disk->DAVolumeType() : std::nullopt,
      file ? file->ScanMode() : zk::scan::kDeletedScan, [self](std::shared_ptr<NSImage> image, std::optional<std::string>) {
        // Only the image is forwarded; the text part of the answer is ignored.
        dispatch_async(dispatch_get_main_queue(), [self, image] { self->ShowImage(image); });
      });
}

void NSPreViewImage::ShowImage(const std::shared_ptr<NSImage>& image) {
  // A picture with a zero width or height counts as no picture.
  if (image && image->size().width > 0 && image->size().height > 0) {
    PreViewImage->setImage(image);
    const NSSize box = PreViewImage->frame().size;
    // A picture wider or taller than the view is scaled to fit keeping its proportions; one that
    // fits is shown at its own size and never enlarged.
    const bool larger = image->size().width > box.width || image->size().height > box.height;
    PreViewImage->setImageScaling(larger ? NSImageScaleProportionallyUpOrDown : NSImageScaleNone);
    LoadingText->setStringValue(zk::preview::ApplicationName());
    LoadingText->setTextColor(zk::preview::ApplicationNameColor());
  } else if (PreviewFile() && FallsBackToGenericPreview(NSString_MyExtensions::Suffix(PreviewFile()->FileName()))) {
    // Returns before the spinner is stopped; RecoveredCopy stops it when the copy ends.
    return ShowGenericPreview();
  } else {
    LoadingText->setStringValue(LocalizedText("FileIsNoExists"));
  }
  LoadAnimation->stopAnimation(nullptr);
  LoadAnimation->setHidden(true);
}

bool NSPreViewImage::FallsBackToGenericPreview(const std::string& extension) {
  // The kinds the scan service hands out as pictures.
  static const char* const kDecoded[] = {".bmp", ".jpg", ".jpeg", ".png", ".heic", ".ico",
                                         ".gif", ".nef", ".tif",  ".cr2", ".tiff", ".webp"};
  for (const char* e : kDecoded)
    if (extension == e) return false;
  // The match is exact: ".pdf" gives true, ".png" false, and an empty extension false, so a file
  // without one shows "FileIsNoExists".
  return !extension.empty();
}

void NSPreViewImage::ShowGenericPreview() {
  // The spinner keeps turning while the file is copied out.
  auto file = PreviewFile();
  auto manager = FileRecoveryManager();
  PreviewScratch::DeleteFileEvent();
  auto folder = PreviewScratch::CreateFolder();
  // Each missing part ends through RecoveredCopy with a non-empty message, which shows
  // "FileIsNoExists" and stops the spinner.
  if (!file || !manager || !folder) return RecoveredCopy(std::string("no scratch copy"));
  FilePath = PreviewScratch::HiddenCopyPath(*folder, file->FileName());
  // The handler holds the preview weakly, so a closed window is not kept alive; it is set before
  // the save starts so the answer is not missed.
  std::weak_ptr<NSPreViewImage> weak = std::static_pointer_cast<NSPreViewImage>(shared_from_this());
  manager->setHandler([weak](const std::optional<std::string>& message) {
    dispatch_async(dispatch_get_main_queue(), [weak, message] {
      if (auto self = weak.lock()) self->RecoveredCopy(message);
    });
  });
  // A deleted-file record is used before a deep-scan record.
  if (auto deleted = file->DeletedFile()) {
    manager->SaveDeleteFile_DiskInfo_ScanMode_SavePath(deleted, DiskInfoOf(DiskModel()), file->ScanMode(), FilePath);
  } else if (auto deep = file->DeepScanFile()) {
    manager->SaveDeepFile_SavePath(deep, FilePath);
  } else {
    RecoveredCopy(std::string("no record"));
  }
}

void NSPreViewImage::RecoveredCopy(const std::optional<std::string>& message) {
  LoadAnimation->stopAnimation(nullptr);
  LoadAnimation->setHidden(true);
  // A missing or empty message means the copy succeeded.
  if (message && !message->empty()) {
    LoadingText->setStringValue(LocalizedText("FileIsNoExists"));
    return;
  }
  // The generic view is created once and reused by later previews in this window.
  if (!QuickLookView) {
    QuickLookView = std::make_shared<NSPreView>(PreViewImage->frame());
    setOutlet("QuickLookView", QuickLookView);
    // Under the status line, which shows the application's name over it.
    LoadingText->removeFromSuperview();
    ContentView->addSubview(QuickLookView);
    ContentView->addSubview(LoadingText);
  }
  // The image view is hidden so only the generic preview shows.
  PreViewImage->setHidden(true);
  QuickLookView->ShowResources(FilePath, PreviewFile() ? PreviewFile()->FileName() : std::string());
  LoadingText->setStringValue(zk::preview::ApplicationName());
  LoadingText->setTextColor(zk::preview::ApplicationNameColor());
}
