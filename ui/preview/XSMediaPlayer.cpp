/*
 * A video view with a control strip under the picture. initWithFrame builds the controls.
 * setVideoAsset, or playWithData, which routes in-memory bytes through a VideoURLConnection, makes
 * a fresh player, item and picture view. Status callbacks from the current item set the slider
 * range and total time and start a once-a-second observer that moves the slider and time text;
 * "playbackLikelyToKeepUp" enables the controls. playState is 2 after a load or an end, 1 while
 * playing and 3 when paused. The destructor also runs del, which detaches the callbacks and
 * releases the player.
 */
#include "ui/preview/XSMediaPlayer.h"

#include "platform/dispatch/DispatchQueue.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "platform/appkit/NSGraphicsContext.h"
#include "platform/foundation/Format.h"
#include "toolkit/ui/NSButton+ButtonTextColor.h"

// Build calls shared_from_this, so it can only run once make_shared owns the view; constructing
// the view directly skips Build.
std::shared_ptr<XSMediaPlayer> XSMediaPlayer::initWithFrame(NSRect frame) {
  auto v = std::make_shared<XSMediaPlayer>(frame);
  v->Build();
  return v;
}

XSMediaPlayer::~XSMediaPlayer() { del(); }

void XSMediaPlayer::Build() {
  const double W = frame().size.width;
  auto self = shared_from_this();
  ToolsView = std::make_shared<NSViewColor>(NSMakeRect(0, 0, W, 32));
  ToolsView->setBackgroundColor(NSColor::whiteColor());
  // The button starts disabled and is only enabled once the item reports "playbackLikelyToKeepUp".
  playButton = ButtonTextColor::CreateImage_Image(NSMakeRect(10, 5, 20, 20), NSImage::imageNamed("PlayBt"));
  playButton->setTitle("");
  playButton->setEnabled(false);
  playButton->setTarget(self);
  playButton->setAction(ZK_SEL(XSMediaPlayer, PlayButtonEvent));
  TimeTextField = std::make_shared<NSTextField>(NSMakeRect(W - 150, 5, 100, 18));
  TimeTextField->setStringValue("00:00/00:00");
  TimeTextField->setEditable(false);
  TimeTextField->setBezeled(false);
  TimeTextField->setBordered(false);
  TimeTextField->setDrawsBackground(false);
  TimeTextField->setAlignment(NSTextAlignmentCenter);
  TimeTextField->setTextColor(NSColor::blackColor());
  videoSlider = std::make_shared<NSSlider>(NSMakeRect(40, 5, W - 40 - 150, 20));
  videoSlider->setFocusRingType(NSFocusRingTypeNone);
  // A non-continuous slider sends its action only when released, so a drag causes one seek, not
  // many.
  videoSlider->setContinuous(false);
  videoSlider->setEnabled(false);
  videoSlider->setTarget(self);
  videoSlider->setAction(ZK_SEL(XSMediaPlayer, videoSlierChangeValue));
  volumeSlider = std::make_shared<NSSlider>(NSMakeRect(W - 60, 5, 40, 18));
  volumeSlider->setFocusRingType(NSFocusRingTypeNone);
  volumeSlider->setTarget(self);
  volumeSlider->setAction(ZK_SEL(XSMediaPlayer, volumeSlierChangeValue));
  for (auto v : std::vector<std::shared_ptr<NSView>>{playButton, TimeTextField, videoSlider, volumeSlider})
    ToolsView->addSubview(v);
  addSubview(ToolsView);
  playState = 2;
}

void XSMediaPlayer::Observe(const std::shared_ptr<AVPlayerItem>& item) {
  // The callbacks capture weak pointers so the item does not keep the view alive, and the item
  // check drops late calls from an item that has been replaced.
  std::weak_ptr<XSMediaPlayer> weak = std::static_pointer_cast<XSMediaPlayer>(shared_from_this());
  std::weak_ptr<AVPlayerItem> weakItem = item;
  item->observer = [weak, weakItem](const std::string& key) {
    auto self = weak.lock();
    // Only changes of the current item count.
    if (!self || self->playerItme != weakItem.lock()) return;
    self->observeValueForKeyPath(key);
  };
  item->handlerDidPlayToEnd = [weak] {
    if (auto self = weak.lock()) self->moviePlayDidEnd();
  };
}

void XSMediaPlayer::setVideoAsset(const std::shared_ptr<AVAsset>& asset) {
  const double W = frame().size.width, H = frame().size.height;
  player = std::make_shared<AVPlayer>();
  if (playerLayer) playerLayer->removeFromSuperview();
  playerLayer = std::make_shared<AVPlayerView>(NSMakeRect(0, 30, W, H - 30));
  playerLayer->setCornerRadius(5);
  // Lowest, under the controls.
  addSubview(playerLayer);
  // Removing and re-adding ToolsView makes it the last subview, which keeps the controls above the
  // new picture view.
  ToolsView->removeFromSuperview();
  addSubview(ToolsView);
  // The old item's callbacks are cleared so it cannot call into this view after it is replaced.
  if (playerItme) {
    playerItme->observer = nullptr;
    playerItme->handlerDidPlayToEnd = nullptr;
  }
  playerItme = AVPlayerItem::playerItemWithAsset(asset);
  Observe(playerItme);
  player->replaceCurrentItemWithPlayerItem(playerItme);
  playerLayer->setPlayer(player);
  playButton->setImage(NSImage::imageNamed("PlayBt"));
  playButton->setHidden(false);
  playState = 2;
  volumeSlider->setMinValue(0.0);
  volumeSlider->setMaxValue(1.0);
  // The volume slider spans 0 to 1 and starts at the new player's own volume.
  volumeSlider->setDoubleValue(player->volume());
}

void XSMediaPlayer::playWithData(const std::vector<uint8_t>& data) {
  VideoConnection = std::make_shared<VideoURLConnection>();
  VideoConnection->delegate = std::dynamic_pointer_cast<XSMediaPlayer>(shared_from_this());
  VideoConnection->SetData(std::make_shared<const std::vector<uint8_t>>(data));
  // The custom scheme sends the asset's byte loading to VideoConnection, whose callbacks are
  // delivered on the main queue.
  auto asset = AVURLAsset::URLAssetWithURL_options(VideoURLConnection::getSchemeVideoURL("1.mp4"));
  asset->resourceLoader()->setDelegate_queue(VideoConnection, DispatchQueue::Main());
  setVideoAsset(asset);
}

void XSMediaPlayer::observeValueForKeyPath(const std::string& keyPath) {
  if (keyPath == "status") {
    if (!player || !playerItme) return;
    if (playerItme->status() == AVPlayerItemStatusReadyToPlay) {
      const CMTime duration = playerItme->duration();
      customVideoSlider(duration);
      // Whole seconds, and only over a positive timescale: a duration with a
      // zero timescale is no duration at all.
      long total = 0;
      // Example: value 9000 with timescale 600 gives 15, shown as "00:15". A zero or negative
      // duration leaves total at 0 and reports failure, but the text and the time observer are
      // still set up.
      if (duration.timescale > 0 && duration.value > 0) {
        total = static_cast<long>(duration.value / duration.timescale);
      } else if (auto d = delegate.lock()) {
        d->PlayerStatusFailed();
      }
      totalTime = convertTime(static_cast<double>(total));
      TimeTextField->setStringValue(zk::Format("00:00/%@", totalTime));
      monitoringPlayback(playerItme);
    } else if (playerItme->status() == AVPlayerItemStatusFailed) {
      // On failure the play, time and position controls are hidden; the volume slider stays
      // visible.
      playButton->setHidden(true);
      TimeTextField->setHidden(true);
      videoSlider->setHidden(true);
      if (auto d = delegate.lock()) d->PlayerStatusFailed();
    }
  } else if (keyPath == "playbackLikelyToKeepUp") {
    playButton->setEnabled(true);
    videoSlider->setEnabled(true);
  }
}

void XSMediaPlayer::customVideoSlider(CMTime duration) {
  // A non-positive timescale leaves the slider range as it was, so the duration is never divided
  // by zero.
  if (duration.timescale <= 0) return;
  videoSlider->setMinValue(0);
  videoSlider->setMaxValue(CMTimeGetSeconds(duration));
}

void XSMediaPlayer::monitoringPlayback(const std::shared_ptr<AVPlayerItem>&) {
  if (!player) return;
  // Any earlier observer is removed first so that only one updates the controls.
  if (playbackTimeObserver) player->removeTimeObserver(playbackTimeObserver);
  std::weak_ptr<XSMediaPlayer> weak = std::static_pointer_cast<XSMediaPlayer>(shared_from_this());
  playbackTimeObserver = player->addPeriodicTimeObserverForInterval_usingBlock(CMTimeMake(1, 1), [weak](CMTime t) {
    auto self = weak.lock();
    if (!self || t.timescale <= 0) return;
    // Truncated to whole seconds: value 2500 with timescale 1000 gives 2.
    const long position = static_cast<long>(t.value / t.timescale);
    self->videoSlider->setDoubleValue(static_cast<double>(position));
    self->TimeTextField->setStringValue(
        zk::Format("%@/%@", convertTime(static_cast<double>(position)), self->totalTime));
  });
}

std::string XSMediaPlayer::convertTime(double seconds) {
  const long s = seconds > 0 ? static_cast<long>(seconds) : 0;
  // Examples: 59 gives "00:59" and 3725 gives "01:02:05"; 90000 (25 hours) wraps to "01:00:00";
  // negative input counts as 0.
  const long hh = (s / 3600) % 24, mm = (s % 3600) / 60, ss = s % 60;
  if (s < 3600) return zk::Format("%02ld:%02ld", mm, ss);
  return zk::Format("%02ld:%02ld:%02ld", hh, mm, ss);
}

void XSMediaPlayer::PlayButtonEvent(NSObject*) {
  if (!player) return;
  // States 2 and 3 mean the next press plays; state 1 means it pauses.
  if (playState == 2 || playState == 3) {
    player->play();
    playButton->setImage(NSImage::imageNamed("PauseBt"));
    playState = 1;
  } else {
    player->pause();
    playButton->setImage(NSImage::imageNamed("PlayBt"));
    playState = 3;
  }
}

void XSMediaPlayer::moviePlayDidEnd() {
  if (!player) return;
  std::weak_ptr<XSMediaPlayer> weak = std::static_pointer_cast<XSMediaPlayer>(shared_from_this());
  // At the end the player rewinds to zero, and the completion resets the slider and the state to
  // 2, so the next press plays from the start.
  player->seekToTime_completionHandler(kCMTimeZero, [weak](bool) {
    auto self = weak.lock();
    if (!self) return;
    self->videoSlider->setDoubleValue(0);
    self->playButton->setHidden(false);
    self->playButton->setImage(NSImage::imageNamed("PlayBt"));
    self->playState = 2;
  });
}

void XSMediaPlayer::videoSlierChangeValue(NSObject*) {
  if (!player) return;
  // The value is rounded because the seek uses timescale 1: 12.6 seeks to 13 s. Playback resumes
  // after the seek even if it was paused.
  const double to = std::round(videoSlider->doubleValue());
  std::weak_ptr<XSMediaPlayer> weak = std::static_pointer_cast<XSMediaPlayer>(shared_from_this());
  player->seekToTime_completionHandler(CMTimeMake(static_cast<int64_t>(to), 1), [weak](bool) {
    auto self = weak.lock();
    if (!self || !self->player) return;
    self->player->play();
    self->playButton->setImage(NSImage::imageNamed("PauseBt"));
    self->playState = 1;
  });
}

void XSMediaPlayer::volumeSlierChangeValue(NSObject*) {
  if (player) player->setVolume(static_cast<float>(volumeSlider->doubleValue()));
}

// The item callbacks are cleared before release, and the time observer is removed while the player
// is still held. Each step checks for null, so a second call does nothing.
void XSMediaPlayer::del() {
  if (player) player->pause();
  if (playerItme) {
    playerItme->observer = nullptr;
    playerItme->handlerDidPlayToEnd = nullptr;
    playerItme.reset();
  }
  if (playerLayer) {
    playerLayer->setPlayer(nullptr);
    playerLayer.reset();
  }
  if (playbackTimeObserver && player) player->removeTimeObserver(playbackTimeObserver);
  playbackTimeObserver.reset();
  player.reset();
}

// Draws a black rounded rectangle with radius 5, matching the picture view's corner radius.
void XSMediaPlayer::drawRect(NSRect dirtyRect) {
  NSView::drawRect(dirtyRect);
  auto* ctx = NSGraphicsContext::currentContext();
  QPainter* p = ctx ? ctx->painter() : nullptr;
  if (!p) return;
  QPainterPath path;
  path.addRoundedRect(QRectF(0, 0, frame().size.width, frame().size.height), 5, 5);
  p->fillPath(path, Qt::black);
}
