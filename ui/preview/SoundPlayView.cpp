/*
 * A player panel for audio held in memory or in a file. Build lays out the artwork, a position
 * slider with elapsed and total time labels, play and stop buttons and a volume slider. Loaded
 * attaches an AVAudioPlayer and sets the sliders and labels from it. Pressing play starts a
 * 0.1-second repeating timer that moves the slider until near the end. isPlay is true while the
 * button offers play. Stop, del and the timer's end rewind the player and drop the timer.
 */
#include "ui/preview/SoundPlayView.h"

#include <QPainter>
#include <QPainterPath>

#include "platform/appkit/NSGraphicsContext.h"
#include "platform/foundation/Format.h"
#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSTextField+NSTextFieldExpansion.h"

namespace {

std::shared_ptr<NSTextField> TimeLabel(NSRect frame, NSTextAlignment alignment) {
  auto t = NSTextFieldExpansion::CreateLabel(frame);
  t->setStringValue("00:00:00");
  t->setAlignment(alignment);
  t->setTextColor(NSColor::blackColor());
  return t;
}

// Zero-pads to two digits: 7 gives "07" and 12 gives "12"; 100 or more keeps all its digits.
std::string TwoDigits(long v) { return v < 10 ? zk::Format("0%d", v) : zk::Format("%d", v); }

}  // namespace

// Build needs shared_from_this, so it runs after make_shared instead of in the constructor.
std::shared_ptr<SoundPlayView> SoundPlayView::initWithFrame(NSRect frame) {
  auto v = std::make_shared<SoundPlayView>(frame);
  v->Build();
  return v;
}

// Invalidating the timer here keeps its block from firing for a view that is gone.
SoundPlayView::~SoundPlayView() { DropTimer(); }

void SoundPlayView::Build() {
  const double W = frame().size.width, H = frame().size.height;
  // Every control uses the view itself as its target.
  auto self = shared_from_this();
  imageView = std::make_shared<NSImageView>(NSMakeRect(20, (H - 200) / 2, 180, 200));
  imageView->setImage(NSImage::imageNamed("Music"));
  imageView->setImageScaling(NSImageScaleProportionallyUpOrDown);
  // The controls start 30 points right of the artwork: 20 + 180 + 30 = 230, cut to a whole point.
  const double X = static_cast<long>(imageView->frame().origin.x + imageView->frame().size.width + 30);
  videoSlider = std::make_shared<NSSlider>(NSMakeRect(X, H - 34, W - (X + 20), 14));
  videoSlider->setFocusRingType(NSFocusRingTypeNone);
  videoSlider->setTarget(self);
  videoSlider->setAction(ZK_SEL(SoundPlayView, videoSlierChangeValue));
  const NSRect s = videoSlider->frame();
  TimerBeginText = TimeLabel(NSMakeRect(X, s.origin.y - 27, 150, 17), NSTextAlignmentLeft);
  // The end label's right edge matches the slider's right edge.
  TimerEndText = TimeLabel(NSMakeRect(s.origin.x + s.size.width - 150, s.origin.y - 27, 150, 17), NSTextAlignmentRight);
  playButton = ButtonTextColor::CreateImage_Image(NSMakeRect(X, 20, 45, 45), NSImage::imageNamed("PlayBt"));
  playButton->setTitle("");
  playButton->setTarget(self);
  playButton->setAction(ZK_SEL(SoundPlayView, playEvent));
  stopButton = ButtonTextColor::CreateImage_Image(NSMakeRect(X + 45 + 20, 20, 45, 45), NSImage::imageNamed("StopBt"));
  stopButton->setTitle("");
  stopButton->setTarget(self);
  stopButton->setAction(ZK_SEL(SoundPlayView, StopEvent));
  // The volume slider's right edge lines up with the position slider's right edge.
  volumeSlider = std::make_shared<NSSlider>(NSMakeRect(s.origin.x + s.size.width - 80, 32, 80, 20));
  volumeSlider->setFocusRingType(NSFocusRingTypeNone);
  volumeSlider->setTarget(self);
  volumeSlider->setAction(ZK_SEL(SoundPlayView, volumeSlierChangeValue));
  iamgeVolumeLogo = std::make_shared<NSImageView>(NSMakeRect(volumeSlider->frame().origin.x - 32, 31, 22, 22));
  iamgeVolumeLogo->setImage(NSImage::imageNamed("VolumeBt"));
  for (auto v : std::vector<std::shared_ptr<NSView>>{imageView, videoSlider, TimerBeginText, TimerEndText, playButton,
                                                     stopButton, volumeSlider, iamgeVolumeLogo})
    addSubview(v);
  isPlay = true;
}

std::string SoundPlayView::stringFromTime(double seconds) {
  // Negative times show as zero; 3725.9 seconds becomes "01:02:05".
  const long s = seconds > 0 ? static_cast<long>(seconds) : 0;
  return zk::Format("%@:%@:%@", TwoDigits(s / 3600), TwoDigits((s % 3600) / 60), TwoDigits(s % 60));
}

bool SoundPlayView::Loaded(const std::shared_ptr<NSImage>& image) {
  // A player that could not be made gives false and leaves the view as built.
  if (!player) return false;
  if (image) imageView->setImage(image);
  player->delegate = std::static_pointer_cast<SoundPlayView>(shared_from_this());
  player->setNumberOfLoops(1);
  player->prepareToPlay();
  videoSlider->setMinValue(0);
  // The slider's range is the duration in seconds, so slider values and currentTime share one
  // scale.
  videoSlider->setMaxValue(player->duration());
  TimerBeginText->setStringValue("00:00:00");
  TimerEndText->setStringValue(stringFromTime(player->duration()));
  isPlay = true;
  playButton->setImage(NSImage::imageNamed("PlayBt"));
  volumeSlider->setMinValue(0.0);
  volumeSlider->setMaxValue(1.0);
  volumeSlider->setDoubleValue(player->volume());
  return true;
}

bool SoundPlayView::LoadSoundData_image(const std::vector<uint8_t>& data, const std::shared_ptr<NSImage>& image) {
  std::string error;
  // The error text is not read; success is judged only by whether a player came back.
  player = AVAudioPlayer::initWithData_error(data, &error);
  return Loaded(image);
}

bool SoundPlayView::LoadSoundFile_image(const std::string& path, const std::shared_ptr<NSImage>& image) {
  std::string error;
  player = AVAudioPlayer::initWithContentsOfURL_error(path, &error);
  return Loaded(image);
}

void SoundPlayView::DropTimer() {
  if (timer) timer->invalidate();
  timer.reset();
}

void SoundPlayView::playEvent(NSObject*) {
  if (!player) return;
  if (isPlay) {
    player->play();
    // A timer is made only when none exists, so repeated presses do not stack timers. It holds the
    // view weakly, so a dropped view gets no more updates.
    if (!timer) {
      std::weak_ptr<SoundPlayView> weak = std::static_pointer_cast<SoundPlayView>(shared_from_this());
      timer = NSTimer::scheduledTimerWithTimeInterval_repeats_block(0.1, true, [weak](NSTimer&) {
        if (auto self = weak.lock()) self->playProgress();
      });
    }
    isPlay = false;
    playButton->setImage(NSImage::imageNamed("PauseBt"));
  } else {
    player->pause();
    DropTimer();
    isPlay = true;
    playButton->setImage(NSImage::imageNamed("PlayBt"));
  }
}

// Called by the timer every tenth of a second while playing.
void SoundPlayView::playProgress() {
  if (!player) return;
  const double now = player->currentTime();
  videoSlider->setDoubleValue(now);
  TimerBeginText->setStringValue(stringFromTime(now));
  // The last half second is not played.
  if (videoSlider->doubleValue() + 0.5 >= player->duration()) StopEvent(nullptr);
}

void SoundPlayView::StopEvent(NSObject*) {
  if (player) {
    // Rewinds before stopping, so the next play starts at the beginning.
    player->setCurrentTime(0);
    videoSlider->setDoubleValue(0);
    player->stop();
    TimerBeginText->setStringValue("00:00:00");
    isPlay = true;
    playButton->setImage(NSImage::imageNamed("PlayBt"));
  }
  DropTimer();
}

void SoundPlayView::videoSlierChangeValue(NSObject*) {
  // Slider values are seconds, on the range that Loaded sets.
  if (player) player->setCurrentTime(videoSlider->doubleValue());
}

void SoundPlayView::volumeSlierChangeValue(NSObject*) {
  // The slider runs from 0 to 1, the range Loaded gives it.
  if (player) player->setVolume(static_cast<float>(volumeSlider->doubleValue()));
}

// Like StopEvent, but it leaves the labels and the play button as they are.
void SoundPlayView::del() {
  if (player) {
    player->setCurrentTime(0);
    videoSlider->setDoubleValue(0);
    player->stop();
  }
  DropTimer();
}

void SoundPlayView::drawRect(NSRect dirtyRect) {
  NSView::drawRect(dirtyRect);
  auto* ctx = NSGraphicsContext::currentContext();
  QPainter* p = ctx ? ctx->painter() : nullptr;
  // Nothing is drawn when the current context has no painter.
  if (!p) return;
  QPainterPath path;
  // The half-point inset and the one-point smaller size keep the rounded outline inside the view's
  // bounds.
  path.addRoundedRect(QRectF(0.5, 0.5, frame().size.width - 1, frame().size.height - 1), 1.0, 1.0);
  p->fillPath(path, Qt::white);
}
