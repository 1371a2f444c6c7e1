/*
 * Shows a found video file. ShowFilePreview_DiskModel recovers it into a hidden copy in a fresh
 * scratch folder. RecoveredFile opens that copy as an asset and, if it has a video track, puts an
 * XSMediaPlayer over the panel with this window as its delegate. Every failure shown here ends in
 * the "FileIsNoExists" text.
 */
#include "ui/preview/NSWindowPlayVideo.h"

#include "platform/dispatch/DispatchQueue.h"
#include "ui/preview/PreviewScratch.h"
#include "ui/preview/PreviewWindowLayout.h"
#include "toolkit/LocalizedText.h"

namespace {

std::shared_ptr<NSWindow> BuildVideoNib(NSWindowController& owner) {
  auto& c = dynamic_cast<NSWindowPlayVideo&>(owner);
  auto l = zk::preview::BuildLoadingLayout(c, {800, 560});
  zk::preview::RaiseLoadingViews(l);
  return l.window;
}

}  // namespace

std::shared_ptr<NSWindowPlayVideo> NSWindowPlayVideo::Create() {
  static const bool registered = NSNib::registerBuilder("NSWindowPlayVideo", BuildVideoNib);
  (void)registered;
  return std::make_shared<NSWindowPlayVideo>();
}

NSWindowPlayVideo::~NSWindowPlayVideo() { Clear(); }

void NSWindowPlayVideo::windowDidLoad() {
  BuildWindowFrame(ContentView);
  Init();
}

// Stops and hides the spinner, leaving only the text; every early return of the show and recovery
// steps ends here.
void NSWindowPlayVideo::Failed() {
  LoadAnimation->stopAnimation(nullptr);
  LoadAnimation->setHidden(true);
  LoadingText->setHidden(false);
  LoadingText->setStringValue(LocalizedText("FileIsNoExists"));
}

void NSWindowPlayVideo::ShowFilePreview_DiskModel(const std::shared_ptr<NSFileData>& file,
                                                  const std::shared_ptr<NSDiskModel>& disk) {
  showWindow(nullptr);
  // Each preview starts without any earlier scratch copy.
  PreviewScratch::DeleteFileEvent();
  ShowAndKeep(file, disk);
  PreviewScratch::DeleteFileEvent();
  // The window names its file also when the file cannot be shown.
  ApplyTitle();
  LoadingText->setHidden(false);
  if (!file) return Failed();
  auto folder = PreviewScratch::CreateFolder();
  // An empty folder path is treated like none, since the copy path would otherwise become
  // "/.name".
  if (!folder || folder->empty()) return Failed();
  FilePath = PreviewScratch::HiddenCopyPath(*folder, file->FileName());
  zk::preview::ShowLoading(*LoadingText, *LoadAnimation);
  std::weak_ptr<NSWindowPlayVideo> weak = std::static_pointer_cast<NSWindowPlayVideo>(shared_from_this());
  // Recover starts nothing and returns false when the window has no recovery manager, so the
  // spinner is stopped here.
  const bool started = Recover(file, disk, FilePath, [weak](const std::optional<std::string>& message) {
    if (auto self = weak.lock()) self->RecoveredFile(message);
  });
  if (!started) return Failed();
}

void NSWindowPlayVideo::RecoveredFile(const std::optional<std::string>& message) {
  LoadAnimation->stopAnimation(nullptr);
  LoadAnimation->setHidden(true);
  if (message && !message->empty()) return Failed();
  auto asset = AVAsset::assetWithPath(FilePath);
  // An audio-only file has no video track and is refused.
  if (asset->tracksWithMediaType(AVMediaTypeVideo) == 0) return Failed();
  const NSSize panel = ContentView->frame().size;
  PlayVideo = XSMediaPlayer::initWithFrame(NSMakeRect(0, 0, panel.width, panel.height));
  setOutlet("PlayVideo", PlayVideo);
  // The delegate link lets the player report failures through PlayerStatusFailed.
  PlayVideo->delegate = std::static_pointer_cast<NSWindowPlayVideo>(shared_from_this());
  ContentView->addSubview(PlayVideo);
  PlayVideo->setVideoAsset(asset);
}

void NSWindowPlayVideo::PlayerStatusFailed() {
  if (PlayVideo) PlayVideo->setHidden(true);
  LoadingText->setHidden(false);
  LoadingText->setStringValue(LocalizedText("FileIsNoExists"));
}

void NSWindowPlayVideo::Clear() {
  setPreviewFile(nullptr);
  // The scratch folder is removed either way, so the copy does not outlive the window.
  if (ContentView && PlayVideo) {
    PlayVideo->del();
    PlayVideo.reset();
  }
  PreviewScratch::DeleteFileEvent();
}
