/*
 * Preview window for text: the builder lays out the shared loading panel and adds a read-only,
 * selectable text view. ShowFilePreview_DiskModel records the file and disk and sets the title,
 * then shows text the file already holds or asks the preview manager with the disk's identifiers.
 * That answer reaches ShowText on the main queue, which shows the text or "FileIsNoExists" and, in
 * both cases, stops the spinner.
 */
#include "ui/preview/NSPreViewDocument.h"

#include "platform/appkit/NSFont.h"
#include "platform/dispatch/DispatchQueue.h"
#include "preview/NSFilePreviewManager.h"
#include "ui/preview/PreviewWindowLayout.h"
#include "toolkit/LocalizedText.h"

namespace {

std::shared_ptr<NSWindow> BuildDocumentNib(NSWindowController& owner) {
  auto& c = dynamic_cast<NSPreViewDocument&>(owner);
  auto l = zk::preview::BuildLoadingLayout(c, {700, 540});
  const NSSize p = l.panel->frame().size;
  // Inset 10 points on every side of the panel.
  c.DocumentText = std::make_shared<NSTextView>(NSMakeRect(10, 10, p.width - 20, p.height - 20));
  c.DocumentText->setEditable(false);
  c.DocumentText->setSelectable(true);
  c.DocumentText->setDrawsBackground(false);
  c.DocumentText->setFont(NSFont::systemFontOfSize(13));
  owner.setOutlet("DocumentText", c.DocumentText);
  l.panel->addSubview(c.DocumentText);
  // Raised after the text view is added, so the loading label and spinner draw above it.
  zk::preview::RaiseLoadingViews(l);
  return l.window;
}

}  // namespace

std::shared_ptr<NSPreViewDocument> NSPreViewDocument::Create() {
  static const bool registered = NSNib::registerBuilder("NSPreViewDocument", BuildDocumentNib);
  (void)registered;
  return std::make_shared<NSPreViewDocument>();
}

void NSPreViewDocument::windowDidLoad() {
  // Init creates the recovery manager that the save button needs; it must run before any save.
  BuildWindowFrame(ContentView);
  Init();
}

void NSPreViewDocument::StopSpinner() {
  LoadAnimation->stopAnimation(nullptr);
  LoadAnimation->setHidden(true);
}

void NSPreViewDocument::ShowFilePreview_DiskModel(const std::shared_ptr<NSFileData>& file,
                                                  const std::shared_ptr<NSDiskModel>& disk) {
  ShowAndKeep(file, disk);
  ApplyTitle();
  // The thumbnail grid may have fetched the text already.
  if (file && !file->PreviewText().empty()) {
    // Returning early skips the request to the preview manager.
    DocumentText->textStorage().mutableString().setString(file->PreviewText());
    LoadingText->setHidden(true);
    StopSpinner();
    return;
  }
  zk::preview::ShowLoading(*LoadingText, *LoadAnimation);
  auto self = std::static_pointer_cast<NSPreViewDocument>(shared_from_this());
  // Without a disk every disk argument is nullopt; without a file the scan mode defaults to
  // kDeletedScan.
  NSFilePreviewManager::shareInstance()->Preview_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
      file, disk ? disk->DAMediaBSDName() : std::nullopt, disk ? std::optional(disk->GetRootDir()) : std::nullopt,
      disk ? disk->DAVolumeKind() : std::nullopt, disk ? disk->DAVolumeType() : std::nullopt,
      file ? file->ScanMode() : zk::scan::kDeletedScan, [self](std::shared_ptr<NSImage>, std::optional<std::string> text) {
        // The strong self keeps the controller alive until the answer arrives; the image argument
        // is ignored.
        dispatch_async(dispatch_get_main_queue(), [self, text] { self->ShowText(text); });
      });
}

void NSPreViewDocument::ShowText(const std::optional<std::string>& text) {
  if (text && !text->empty()) {
    DocumentText->textStorage().mutableString().setString(*text);
    LoadingText->setHidden(true);
  } else {
    // A missing text and an empty one are handled alike.
    DocumentText->setString("");
    LoadingText->setHidden(false);
    LoadingText->setStringValue(LocalizedText("FileIsNoExists"));
  }
  StopSpinner();
}
