/*
 * Builds the picture preview window in code and fills it with the answer of the preview client.
 * Create registers BuildImageNib once under the window's nib name; when the window loads,
 * windowDidLoad frames the panel and centres the image view. ShowFilePreview_DiskModel shows the
 * loading label and spinner, then sends the file and its volume texts to NSFilePreviewManager. The
 * answer is passed to ShowImage on the main queue, which shows the picture or the not-found text
 * and stops the spinner.
 */
#include "preview/NSPreViewImage.h"

#include "platform/dispatch/DispatchQueue.h"
#include "preview/NSFilePreviewManager.h"
#include "preview/PreviewWindowLayout.h"
#include "toolkit/LocalizedText.h"

namespace {

std::shared_ptr<NSWindow> BuildImageNib(NSWindowController& owner) {
  // A reference dynamic_cast throws std::bad_cast when the owner is not an NSPreViewImage, so this
  // builder serves only this class.
  auto& c = dynamic_cast<NSPreViewImage&>(owner);
  auto l = zk::preview::BuildPreviewLayout(owner, {700, 540}, "ContentView", "LoadingText", "LoadAnimation");
  c.ContentView = l.panel;
  c.LoadingText = l.status;
  c.LoadAnimation = l.spinner;
  const NSSize p = l.panel->frame().size;
  // The image view is inset 5 points on each side of the panel; a panel 700 wide gives a view 690
  // wide.
  c.PreViewImage = std::make_shared<NSImageView>(NSMakeRect(5, 5, p.width - 10, p.height - 10));
  owner.setOutlet("PreViewImage", c.PreViewImage);
  l.panel->addSubview(c.PreViewImage);
  // The label and spinner are added after the image view, so they are drawn above the picture.
  l.panel->addSubview(c.LoadingText);
  l.panel->addSubview(c.LoadAnimation);
  return l.window;
}

}  // namespace

std::shared_ptr<NSPreViewImage> NSPreViewImage::Create() {
  // The function-local static runs the registration only on the first Create, even when several
  // threads call it.
  static const bool registered = NSNib::registerBuilder("NSPreViewImage", BuildImageNib);
  (void)registered;
  return std::make_shared<NSPreViewImage>();
}

void NSPreViewImage::windowDidLoad() {
  BuildWindowFrame(ContentView);
  PreViewImage->setImageFrameStyle(NSImageFrameNone);
  PreViewImage->setImageAlignment(NSImageAlignCenter);
  Init();
}

void NSPreViewImage::ShowFilePreview_DiskModel(const std::shared_ptr<NSFileData>& file,
                                               const std::shared_ptr<NSDiskModel>& disk) {
  ShowAndKeep(file, disk);
  LoadingText->setHidden(false);
  LoadingText->setStringValue(LocalizedText("Loading"));
  LoadingText->setTextColor(NSColor::blackColor());
  LoadAnimation->setHidden(false);
  LoadAnimation->startAnimation(nullptr);
  ApplyTitle();
  // The strong self in the callback keeps the controller alive until its answer is shown.
  auto self = std::static_pointer_cast<NSPreViewImage>(shared_from_this());
  // Without a disk, every volume text goes as nullopt; without a file, the scan mode goes as 0.
  NSFilePreviewManager::shareInstance()->Preview_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
      file, disk ? disk->DAMediaBSDName() : std::nullopt, disk ? std::optional(disk->GetRootDir()) : std::nullopt,
      disk ? disk->DAVolumeKind() : std::nullopt, disk ? disk->DAVolumeType() : std::nullopt,
      file ? file->ScanMode() : 0, [self](std::shared_ptr<NSImage> image, std::optional<std::string>) {
        // The answer is moved onto the main queue because ShowImage changes views.
        dispatch_async(dispatch_get_main_queue(), [self, image] { self->ShowImage(image); });
      });
}

void NSPreViewImage::ShowImage(const std::shared_ptr<NSImage>& image) {
  // A missing image, or one with a zero width or height, counts as not found.
  if (image && image->size().width > 0 && image->size().height > 0) {
    PreViewImage->setImage(image);
    const NSSize box = PreViewImage->frame().size;
    // A 1200 by 400 picture in a 690 by 530 box is scaled down proportionally; a 300 by 200 one
    // keeps its own size.
    const bool larger = image->size().width > box.width || image->size().height > box.height;
    PreViewImage->setImageScaling(larger ? NSImageScaleProportionallyUpOrDown : NSImageScaleNone);
    LoadingText->setStringValue(zk::preview::ApplicationName());
    LoadingText->setTextColor(zk::preview::ApplicationNameColor());
  } else {
    LoadingText->setStringValue(LocalizedText("FileIsNoExists"));
  }
  LoadAnimation->stopAnimation(nullptr);
  LoadAnimation->setHidden(true);
}
