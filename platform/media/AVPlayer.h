// A video player on the program's clock. An item turns ready (or failed)
// on the main queue after it became a player's current item, and then
// reports that it is likely to keep up; observers hear each change by key.
// The end of play, seek completions and periodic time observers run on the
// main queue. Sound goes to the default output when there is one. Main
// thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/NSTimer.h"
#include "platform/media/AVAsset.h"
#include "platform/media/PlaybackClock.h"

namespace zk::media {
class SoundOutput;
}

enum AVPlayerItemStatus : int { AVPlayerItemStatusUnknown = 0, AVPlayerItemStatusReadyToPlay = 1, AVPlayerItemStatusFailed = 2 };

class AVPlayerItem : public NSObject {
 public:
  static std::shared_ptr<AVPlayerItem> playerItemWithAsset(std::shared_ptr<AVAsset> asset);
  const std::shared_ptr<AVAsset>& asset() const { return asset_; }
  AVPlayerItemStatus status() const { return status_; }
  // Invalid until the item is ready.
  CMTime duration() const { return duration_; }
  bool isPlaybackLikelyToKeepUp() const { return likelyToKeepUp_; }

  // Key-value observation: called with "status", "loadedTimeRanges",
  // "playbackBufferEmpty" or "playbackLikelyToKeepUp" after each change.
  std::function<void(const std::string& keyPath)> observer;
  // The end-of-play notification.
  std::function<void()> handlerDidPlayToEnd;

  explicit AVPlayerItem(std::shared_ptr<AVAsset> asset) : asset_(std::move(asset)) {}
  // The player's side: loads the item and reports it.
  void Load();

 private:
  void Notify(const std::string& key) {
    auto o = observer;
    if (o) o(key);
  }
  std::shared_ptr<AVAsset> asset_;
  AVPlayerItemStatus status_ = AVPlayerItemStatusUnknown;
  CMTime duration_;
  bool likelyToKeepUp_ = false;
  bool loading_ = false;
};

class AVPlayer : public NSObject {
 public:
  static std::shared_ptr<AVPlayer> playerWithPlayerItem(std::shared_ptr<AVPlayerItem> item);
  ~AVPlayer() override;

  std::shared_ptr<AVPlayerItem> currentItem() const { return item_; }
  void replaceCurrentItemWithPlayerItem(std::shared_ptr<AVPlayerItem> item);
  void play();
  void pause();
  // 1 while playing, 0 otherwise.
  float rate() const { return clock_.Running() ? 1.0f : 0.0f; }
  CMTime currentTime() const;
  double currentSeconds() const;
  void seekToTime_completionHandler(CMTime time, std::function<void(bool finished)> completion);
  float volume() const { return volume_; }
  void setVolume(float v);
  bool isSounding() const;

  // Calls the block every `interval` of playing time, on the main queue,
  // and once after each seek. Returns the handle for removeTimeObserver.
  std::shared_ptr<NSObject> addPeriodicTimeObserverForInterval_usingBlock(CMTime interval,
                                                                          std::function<void(CMTime)> block);
  void removeTimeObserver(const std::shared_ptr<NSObject>& observer);

  AVPlayer();

 private:
  struct TimeObserver;
  void ScheduleEnd();
  void ReachedEnd();
  double DurationSeconds() const;
  void StartSound();
  // Puts the periodic observers on whole multiples of their interval in
  // playing time.
  void AlignObservers();

  std::shared_ptr<AVPlayerItem> item_;
  zk::media::PlaybackClock clock_;
  std::shared_ptr<NSTimer> endTimer_;
  std::vector<std::shared_ptr<TimeObserver>> observers_;
  std::unique_ptr<zk::media::SoundOutput> sound_;
  float volume_ = 1.0f;
};
