/*
 * Plays the scan animation. The constructor decodes the bundle's GIF into ImageArr_ through
 * FramesOfGIF and places a 150 x 150 image view in the middle. StartAnimation schedules a
 * repeating 0.05 s timer whose ticks call AnimationTimeEvent, which steps PayNum_ through
 * ImageArr_ and shows that frame. StopAnimation and the destructor invalidate the timer, and
 * drawRect paints white and re-centres the image view.
 */
#include "toolkit/ui/NSScanAnimationView.h"

#include <QBuffer>
#include <QImageReader>

#include "platform/appkit/NSGraphicsContext.h"
#include "platform/dispatch/NSTimer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"

namespace {
// The animation's frames are few; a file claiming more is not ours.
constexpr int kMaxFrames = 1000;
}  // namespace

NSScanAnimationView::NSScanAnimationView(NSRect frame) : NSView(frame) {
  // This runs before ScanImageView_ exists, so its setImage of frame 0 is skipped and the
  // "ScanIcon" set below shows until the first tick.
  LoadingGif();
  // A 400 x 300 frame puts the view at (125, 75); the default empty frame puts it at (-75, -75).
  ScanImageView_ = std::make_shared<NSImageView>(
      NSMakeRect((frame.size.width - 150) / 2, (frame.size.height - 150) / 2, 150, 150));
  ScanImageView_->setImage(NSImage::imageNamed("ScanIcon"));
  ScanImageView_->setImageScaling(NSImageScaleProportionallyDown);
  addSubview(ScanImageView_);
}

std::shared_ptr<NSScanAnimationView> NSScanAnimationView::initWithFrame(NSRect frame) {
  return std::make_shared<NSScanAnimationView>(frame);
}

NSScanAnimationView::~NSScanAnimationView() {
  if (AnimationTime_) AnimationTime_->invalidate();
}

std::vector<std::shared_ptr<NSImage>> NSScanAnimationView::FramesOfGIF(const std::vector<uint8_t>& data) {
  std::vector<std::shared_ptr<NSImage>> frames;
  if (data.empty()) return frames;
  QByteArray bytes(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, "gif");
  // Qt's reader hands out each frame composited over the ones before it,
  // as the frame's disposal and transparency say.
  QImage first;
  while (frames.size() < size_t(kMaxFrames)) {
    QImage image = reader.read();
    if (image.isNull()) break;
    if (first.isNull()) first = image;
    // Frames of another size are cut to the first frame's rectangle, and QImage::copy fills any
    // part outside the image with 0.
    if (image.size() != first.size()) image = image.copy(0, 0, first.width(), first.height());
    frames.push_back(std::make_shared<NSImage>(image.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                                               NSSize{double(first.width()), double(first.height())}));
    if (!reader.canRead()) break;
  }
  return frames;
}

void NSScanAnimationView::LoadingGif() {
  auto bundle = NSBundle::mainBundle();
  if (bundle) {
    std::optional<std::string> path = bundle->pathForResource_ofType("ScanAnimation", "gif");
    // If the bundle lookup finds nothing, this falls back to Images/ScanAnimation.gif under the
    // resource path.
    if (!path && zk::FileExists(bundle->resourcePath() + "/Images/ScanAnimation.gif"))
      path = bundle->resourcePath() + "/Images/ScanAnimation.gif";
    if (path) {
      if (auto text = zk::ReadWholeFile(*path, 32u << 20)) {
        const std::vector<uint8_t> data(text->begin(), text->end());
        for (auto& frame : FramesOfGIF(data)) ImageArr_.push_back(frame);
      }
    }
  }
  // Missing or undecodable data leaves ImageArr_ empty, so ticks do nothing and "ScanIcon" stays.
  if (!ImageArr_.empty()) {
    PayNum_ = 0;
    if (ScanImageView_) ScanImageView_->setImage(ImageArr_[0]);
  }
}

void NSScanAnimationView::StartAnimation() {
  // Only one timer runs at a time, so restarting needs StopAnimation first.
  if (AnimationTime_) return;
  PayNum_ = 0;
  // The block holds only a weak reference, so the timer doesn't keep the view alive; once the view
  // is gone, ticks do nothing.
  std::weak_ptr<NSObject> weak = weak_from_this();
  AnimationTime_ = NSTimer::scheduledTimerWithTimeInterval_repeats_block(0.05, true, [weak](NSTimer&) {
    if (auto self = std::static_pointer_cast<NSScanAnimationView>(weak.lock())) self->AnimationTimeEvent();
  });
}

void NSScanAnimationView::StopAnimation() {
  if (!AnimationTime_) return;
  AnimationTime_->invalidate();
  AnimationTime_.reset();
}

void NSScanAnimationView::AnimationTimeEvent() {
  if (ImageArr_.empty()) return;
  PayNum_ += 1;
  // With 3 frames, successive ticks show frames 1, 2, 0, 1 and so on.
  if (PayNum_ >= static_cast<int64_t>(ImageArr_.size())) PayNum_ = 0;
  ScanImageView_->setImage(ImageArr_[size_t(PayNum_)]);
}

void NSScanAnimationView::drawRect(NSRect dirtyRect) {
  NSView::drawRect(dirtyRect);
  NSColor::whiteColor()->setFill();
  NSRectFill(bounds());
  const NSSize s = ScanImageView_->frame().size;
  // The image view is re-centred on every draw so the icon stays in the middle after resizes.
  ScanImageView_->setFrameOrigin({(frame().size.width - s.width) / 2, (frame().size.height - s.height) / 2});
}
