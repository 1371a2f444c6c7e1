// The scan page's previews: the found file's extension chooses the window;
// one window at a time.
#include <filesystem>

#include "app/NSTools.h"
#include "preview/NSFilePreviewFormat.h"
#include "scan/NSFileData.h"
#include "toolkit/NSString+MyExtensions.h"
#include "ui/browser/NSScanFileView.h"

namespace {
// The window's close box closes the preview through the page.
void RouteCloseBox(NSWindowController& preview, const std::shared_ptr<NSObject>& page) {
  auto w = preview.window();
  if (!w) return;
  if (auto close = w->standardWindowButton(NSWindowCloseButton)) {
    close->setTarget(page);
    close->setAction(ZK_SEL(NSScanFileView, ClosePreView));
  }
}
}  // namespace

void NSScanFileView::PreviewEvent(const std::shared_ptr<NSFileData>& file) {
  // Closing first means at most one of the five preview fields is set, which OpenPreview relies
  // on. The close runs before the null check, so a null file just closes the current preview.
  ClosePreView(nullptr);
  if (!file) return;
  // Checks run in a fixed order: image, then text or package, then audio, then video. The first
  // match picks the window. An extension that matches nothing goes to the generic window, which is
  // filled by PreviewFile_DiskModel instead of ShowFilePreview_DiskModel.
  const std::string ext = NSString_MyExtensions::Suffix(file->FileName());
  auto formats = NSFilePreviewFormat::shareInstance();
  // shared_from_this needs the page to be owned by a shared_ptr, as initWithFrame arranges. The
  // same pointer becomes the close box's target in every branch.
  auto page = shared_from_this();
  if (formats->isPreviewImage(ext)) {
    PreViewImage_ = NSPreViewImage::Create();
    PreViewImage_->ShowFilePreview_DiskModel(file, ScanDiskModel_);
    RouteCloseBox(*PreViewImage_, page);
  } else if (formats->isPreviewText(ext) || formats->isPreviewPackge(ext)) {
    PreViewDocument_ = NSPreViewDocument::Create();
    PreViewDocument_->ShowFilePreview_DiskModel(file, ScanDiskModel_);
    RouteCloseBox(*PreViewDocument_, page);
  } else if (formats->isPreviewAudio(ext)) {
    PreViewPlaySound_ = NSWindowPlaySound::Create();
    PreViewPlaySound_->ShowFilePreview_DiskModel(file, ScanDiskModel_);
    RouteCloseBox(*PreViewPlaySound_, page);
  } else if (formats->isPreviewVideo(ext)) {
    PreViewPlayVideo_ = NSWindowPlayVideo::Create();
    PreViewPlayVideo_->ShowFilePreview_DiskModel(file, ScanDiskModel_);
    RouteCloseBox(*PreViewPlayVideo_, page);
  } else {
    PreViewOthe_ = NSPreViewWindow::Create();
    PreViewOthe_->PreviewFile_DiskModel(file, ScanDiskModel_);
    RouteCloseBox(*PreViewOthe_, page);
  }
}

// The argument is ignored, so the close box's action and direct calls both work. The generic and
// video windows get Clear before close; the other three are only closed. Each field is reset, so a
// repeated call does nothing to the windows.
void NSScanFileView::ClosePreView(NSObject*) {
  if (PreViewDocument_) {
    PreViewDocument_->close();
    PreViewDocument_.reset();
  }
  if (PreViewOthe_) {
    PreViewOthe_->Clear();
    PreViewOthe_->close();
    PreViewOthe_.reset();
  }
  if (PreViewImage_) {
    PreViewImage_->close();
    PreViewImage_.reset();
  }
  if (PreViewPlayVideo_) {
    PreViewPlayVideo_->Clear();
    PreViewPlayVideo_->close();
    PreViewPlayVideo_.reset();
  }
  if (PreViewPlaySound_) {
    PreViewPlaySound_->close();
    PreViewPlaySound_.reset();
  }
  // The whole preview cache is removed only after every window has closed. The error_code overload
  // means a missing or locked cache fails silently instead of throwing. An empty path is skipped,
  // so remove_all is never called with "".
  const std::string cache = NSTools::PreviewCachePath();
  if (!cache.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(cache, ec);
  }
}

// Returns the first non-null field in the order image, document, sound, video, generic. It returns
// null when no preview is open, since PreViewOthe_ is then empty as well.
std::shared_ptr<NSWindowController> NSScanFileView::OpenPreview() const {
  if (PreViewImage_) return PreViewImage_;
  if (PreViewDocument_) return PreViewDocument_;
  if (PreViewPlaySound_) return PreViewPlaySound_;
  if (PreViewPlayVideo_) return PreViewPlayVideo_;
  return PreViewOthe_;
}
