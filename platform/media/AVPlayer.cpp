/*
 * Items load on the main queue: the asset's playability sets the status, and a playable item then
 * reports loaded ranges and keeping up, in that order. A player keeps time on a PlaybackClock and
 * schedules a one-shot timer for the end. Periodic observers are repeating timers that play and
 * seek put back on multiples of their interval. Sound is built from the asset's samples when a
 * device exists. Timer and queue blocks hold the player and item weakly, so both must be owned by
 * a shared_ptr before these calls.
 */
#include "platform/media/AVPlayer.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/SoundOutput.h"

std::shared_ptr<AVPlayerItem> AVPlayerItem::playerItemWithAsset(std::shared_ptr<AVAsset> asset) {
  return std::make_shared<AVPlayerItem>(std::move(asset));
}

void AVPlayerItem::Load() {
  // A second Load does nothing, so an item is reported only once.
  if (loading_) return;
  loading_ = true;
  // Weak capture: an item released before the queue runs is skipped.
  std::weak_ptr<AVPlayerItem> weak = std::static_pointer_cast<AVPlayerItem>(shared_from_this());
  dispatch_async(dispatch_get_main_queue(), [weak] {
    auto self = weak.lock();
    if (!self) return;
    const bool ok = self->asset_ && self->asset_->isPlayable();
    self->duration_ = ok ? self->asset_->duration() : CMTime{};
    self->status_ = ok ? AVPlayerItemStatusReadyToPlay : AVPlayerItemStatusFailed;
    self->Notify("status");
    // A failed item reports only its status.
    if (!ok) return;
    self->Notify("loadedTimeRanges");
    self->likelyToKeepUp_ = true;
    self->Notify("playbackLikelyToKeepUp");
  });
}

struct AVPlayer::TimeObserver : NSObject {
  std::function<void(CMTime)> block;
  // Interval in seconds of playing time.
  double step = 1;
  std::shared_ptr<NSTimer> timer;
};

std::shared_ptr<AVPlayer> AVPlayer::playerWithPlayerItem(std::shared_ptr<AVPlayerItem> item) {
  auto p = std::make_shared<AVPlayer>();
  p->replaceCurrentItemWithPlayerItem(std::move(item));
  return p;
}

AVPlayer::AVPlayer() = default;

// The timer blocks hold the player weakly, but the timers keep firing until invalidated.
AVPlayer::~AVPlayer() {
  if (endTimer_) endTimer_->invalidate();
  for (auto& o : observers_)
    if (o->timer) o->timer->invalidate();
}

void AVPlayer::replaceCurrentItemWithPlayerItem(std::shared_ptr<AVPlayerItem> item) {
  // Stops the old item's clock, sound and end timer; the sound is dropped because its samples came
  // from the old asset. Time observers stay.
  pause();
  clock_.Set(0);
  sound_.reset();
  item_ = std::move(item);
  if (item_) item_->Load();
}

double AVPlayer::DurationSeconds() const {
  // 0 until the item is ready, and for a NaN duration.
  if (!item_ || item_->status() != AVPlayerItemStatusReadyToPlay) return 0;
  const double d = CMTimeGetSeconds(item_->duration());
  return std::isnan(d) ? 0 : d;
}

CMTime AVPlayer::currentTime() const { return CMTimeMakeWithSeconds(currentSeconds(), AVAsset::kTimescale); }

double AVPlayer::currentSeconds() const {
  const double d = DurationSeconds();
  // std::max keeps the upper bound from falling below the lower one, as std::clamp requires.
  return std::clamp(clock_.Position(), 0.0, std::max(d, 0.0));
}

void AVPlayer::StartSound() {
  // Without a device the clock plays on silently; the sound output is built once per item and
  // restarted at the clock's position.
  if (!zk::media::SoundOutput::HasDevice() || !item_ || !item_->asset()) return;
  if (!sound_) {
    auto samples = item_->asset()->Sound();
    if (!samples) return;
    sound_ = std::make_unique<zk::media::SoundOutput>(samples);
  }
  sound_->SetVolume(volume_);
  sound_->Start(clock_.Position());
}

void AVPlayer::play() {
  if (!item_ || item_->status() != AVPlayerItemStatusReadyToPlay || clock_.Running()) return;
  if (currentSeconds() >= DurationSeconds()) return;  // at the end: seek first
  // The clock starts first so sound, end timer and observers read the running position.
  clock_.Start();
  StartSound();
  ScheduleEnd();
  AlignObservers();
}

void AVPlayer::pause() {
  clock_.Stop();
  if (sound_) sound_->Stop();
  if (endTimer_) endTimer_->invalidate();
  endTimer_.reset();
}

void AVPlayer::ScheduleEnd() {
  if (endTimer_) endTimer_->invalidate();
  // Remaining play time, e.g. duration 10 at position 4 gives a 6-second timer.
  const double left = std::max(0.0, DurationSeconds() - currentSeconds());
  std::weak_ptr<AVPlayer> weak = shared_as<AVPlayer>();
  endTimer_ = NSTimer::scheduledTimerWithTimeInterval_repeats_block(left, false, [weak](NSTimer&) {
    if (auto self = weak.lock()) self->ReachedEnd();
  });
}

void AVPlayer::ReachedEnd() {
  endTimer_.reset();
  clock_.Stop();
  // Parked on the end, so play refuses until a seek moves it back.
  clock_.Set(DurationSeconds());
  if (sound_) sound_->Stop();
  if (item_ && item_->handlerDidPlayToEnd) {
    // The copied item is still notified if the player changes items, and the handler runs later on
    // the main queue, outside the timer's block.
    auto item = item_;
    dispatch_async(dispatch_get_main_queue(), [item] {
      if (item->handlerDidPlayToEnd) item->handlerDidPlayToEnd();
    });
  }
}

void AVPlayer::seekToTime_completionHandler(CMTime time, std::function<void(bool)> completion) {
  double to = CMTimeGetSeconds(time);
  // A NaN time seeks to 0; before the item is ready the duration is 0, so every seek lands on 0.
  if (std::isnan(to)) to = 0;
  clock_.Set(std::clamp(to, 0.0, DurationSeconds()));
  // A paused seek only moves the clock; a playing one restarts sound, end timer and observers from
  // the new place.
  if (clock_.Running()) {
    StartSound();
    ScheduleEnd();
    AlignObservers();
  }
  std::weak_ptr<AVPlayer> weak = shared_as<AVPlayer>();
  dispatch_async(dispatch_get_main_queue(), [weak, completion] {
    auto self = weak.lock();
    if (!self) return;
    // Iterates a copy so a block that removes an observer cannot break the loop.
    for (auto& o : std::vector<std::shared_ptr<TimeObserver>>(self->observers_))
      if (o->block) o->block(self->currentTime());
    if (completion) completion(true);
  });
}

void AVPlayer::AlignObservers() {
  const double at = clock_.Position();
  for (auto& o : observers_) {
    if (!o->timer) continue;
    // Time to the next multiple of the step: step 0.5 at 1.2 gives ceil(2.4)·0.5 − 1.2 = 0.3;
    // exactly on a multiple gives 0, so a full step is used.
    double next = std::ceil(at / o->step) * o->step - at;
    if (next <= 1e-9) next = o->step;
    o->timer->setFireDate(zk::Clock::NowSeconds() + next);
  }
}

void AVPlayer::setVolume(float v) {
  volume_ = std::clamp(v, 0.0f, 1.0f);
  if (sound_) sound_->SetVolume(volume_);
}

bool AVPlayer::isSounding() const { return sound_ && sound_->IsSounding(); }

std::shared_ptr<NSObject> AVPlayer::addPeriodicTimeObserverForInterval_usingBlock(CMTime interval,
                                                                                  std::function<void(CMTime)> block) {
  auto o = std::make_shared<TimeObserver>();
  o->block = std::move(block);
  double step = CMTimeGetSeconds(interval);
  // A NaN, zero or negative interval falls back to one second.
  if (std::isnan(step) || step <= 0) step = 1;
  o->step = step;
  std::weak_ptr<AVPlayer> weak = shared_as<AVPlayer>();
  std::weak_ptr<TimeObserver> weakObserver = o;
  o->timer = NSTimer::scheduledTimerWithTimeInterval_repeats_block(step, true, [weak, weakObserver](NSTimer&) {
    auto self = weak.lock();
    auto observer = weakObserver.lock();
    // Only playing time counts.
    if (!self || !observer || !self->clock_.Running()) return;
    if (observer->block) observer->block(self->currentTime());
  });
  observers_.push_back(o);
  return o;
}

// Matches by pointer; an unknown handle is ignored.
void AVPlayer::removeTimeObserver(const std::shared_ptr<NSObject>& observer) {
  auto it = std::find_if(observers_.begin(), observers_.end(),
                         [&](const std::shared_ptr<TimeObserver>& o) { return o == observer; });
  if (it == observers_.end()) return;
  if ((*it)->timer) (*it)->timer->invalidate();
  observers_.erase(it);
}
