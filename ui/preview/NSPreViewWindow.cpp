/*
 * Builds and drives the generic preview. The registered builder lays out the panel and a plain
 * button, and windowDidLoad adds the Quick Look view and a centred status text.
 * PreviewFile_DiskModel recovers the file into a hidden scratch copy. When the recovery manager
 * answers, RecoveredFile shows a failure text or passes the copy to the Quick Look view, with
 * FilePath and FileName carrying the copy between those calls.
 */
#include "ui/preview/NSPreViewWindow.h"

#include "platform/appkit/NSFont.h"
#include "platform/dispatch/DispatchQueue.h"
#include "ui/preview/PreviewScratch.h"
#include "ui/preview/PreviewWindowLayout.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/NSString+MyExtensions.h"

namespace {

constexpr const char* kQuickLookFailure = "QuickLook Loading Failure！";

// The cast throws std::bad_cast for any other controller, so this builder is registered only under
// this class's nib name; the null status and spinner names leave those parts of the layout empty.
std::shared_ptr<NSWindow> BuildGenericNib(NSWindowController& owner) {
  auto& c = dynamic_cast<NSPreViewWindow&>(owner);
  auto l = zk::preview::BuildPreviewLayout(owner, {760, 560}, "PreView", nullptr, nullptr);
  c.PreView = l.panel;
  // A button of the layout with no action of its own; hidden for sounds.
  c.BtEvent = std::make_shared<NSButton>(NSMakeRect(10, 10, 100, 35));
  c.BtEvent->setTitle("");
  c.BtEvent->setBordered(false);
  owner.setOutlet("BtEvent", c.BtEvent);
  l.window->contentView()->addSubview(c.BtEvent);
  return l.window;
}

}  // namespace

void NSPreView::ShowResources(const std::string& path, const std::string& title) {
  // An empty or relative path leaves the view as it was. A later call reuses the item and
  // refreshes it instead of setting it again.
  if (path.empty() || path.front() != '/') return;
  if (item) {
    item->setPreviewItemURL(path);
    item->setPreviewItemTitle(title);
    refreshPreviewItem();
  } else {
    item = std::make_shared<PreviewItem>();
    item->setPreviewItemURL(path);
    item->setPreviewItemTitle(title);
    setPreviewItem(item);
  }
  setHidden(false);
}

std::shared_ptr<NSPreViewWindow> NSPreViewWindow::Create() {
  // The function-local static makes the registration happen once, on the first Create.
  static const bool registered = NSNib::registerBuilder("NSPreViewWindow", BuildGenericNib);
  (void)registered;
  return std::make_shared<NSPreViewWindow>();
}

void NSPreViewWindow::windowDidLoad() {
  BuildWindowFrame(PreView);
  const NSSize p = PreView->frame().size;
  QuickLookView = std::make_shared<NSPreView>(NSMakeRect(0, 0, p.width, p.height));
  setOutlet("QuickLookView", QuickLookView);
  PreView->addSubview(QuickLookView);
  // Centred in the panel: for a 495-high panel (560 − 65), y = (495 − 40) / 2 = 227.5.
  LoadText = std::make_shared<NSTextField>(NSMakeRect(0, (p.height - 40) / 2, p.width, 40));
  LoadText->setStringValue(LocalizedText("Loading"));
  LoadText->setFont(NSFont::fontWithName_size("Helvetica", 20));
  LoadText->setAlignment(NSTextAlignmentCenter);
  LoadText->setTextColor(NSColor::blackColor());
  LoadText->setDrawsBackground(false);
  LoadText->setBordered(false);
  LoadText->setBezeled(false);
  LoadText->setEditable(false);
  setOutlet("LoadText", LoadText);
  PreView->addSubview(LoadText);
  Init();
}

// An exact match, dot and case included: ".MP3" or "mp3" give false.
bool NSPreViewWindow::isPrviewAudio(const std::string& extension) {
  static const char* const kAudio[] = {".wma", ".wav", ".s48", ".ram", ".ra",  ".ogg",  ".mpa", ".mp3",
                                       ".mmf", ".mid", ".m4r", ".m4p", ".m4a", ".cda",  ".au",  ".ape",
                                       ".amr", ".aiff", ".aif", ".afc", ".aac", ".3gpp", ".caf", ".flac"};
  for (const char* e : kAudio)
    if (extension == e) return true;
  return false;
}

void NSPreViewWindow::PreviewFile_DiskModel(const std::shared_ptr<NSFileData>& file,
                                            const std::shared_ptr<NSDiskModel>& disk) {
  showWindow(nullptr);
  // The folder is emptied before the new file is kept, so the previous copy never lingers; a null
  // file then stops with only the window shown.
  PreviewScratch::DeleteFileEvent();
  setPreviewFile(file);
  setDiskModel(disk);
  if (!file) return;
  FileName = file->FileName();
  ApplyTitle();
  auto folder = PreviewScratch::CreateFolder();
  if (!folder) {
    LoadText->setHidden(false);
    LoadText->setStringValue(LocalizedText(kQuickLookFailure));
    return;
  }
  BtEvent->setHidden(isPrviewAudio(NSString_MyExtensions::Suffix(FileName)));
  LoadText->setHidden(false);
  LoadText->setStringValue(LocalizedText("Loading"));
  LoadText->setTextColor(NSColor::blackColor());
  FilePath = PreviewScratch::HiddenCopyPath(*folder, FileName);
  // Held weakly, so a window closed before the recovery ends is freed and the callback does
  // nothing.
  std::weak_ptr<NSPreViewWindow> weak = std::static_pointer_cast<NSPreViewWindow>(shared_from_this());
  // Without a recovery manager the window stays at "Loading".
  Recover(file, disk, FilePath, [weak](const std::optional<std::string>& message) {
    if (auto self = weak.lock()) self->RecoveredFile(message);
  });
}

void NSPreViewWindow::RecoveredFile(const std::optional<std::string>& message) {
  // The recovery manager reports success as nil or an empty text.
  if (message && !message->empty()) {
    LoadText->setStringValue(LocalizedText(kQuickLookFailure));
    return;
  }
  LoadText->setStringValue(zk::preview::ApplicationName());
  LoadText->setTextColor(zk::preview::ApplicationNameColor());
  // The copy's name is hidden; a person sees the found file's name.
  if (QuickLookView) QuickLookView->ShowResources(FilePath, FileName);
}

void NSPreViewWindow::Clear() { QuickLookView.reset(); }
