// The video player view of the video preview: the picture above a white
// control strip with play/pause, position, time text and volume.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSSlider.h"
#include "platform/appkit/NSTextField.h"
#include "platform/media/AVPlayer.h"
#include "platform/media/AVPlayerView.h"
#include "ui/preview/VideoURLConnection.h"
#include "toolkit/ui/NSViewColor.h"

class XSMediaPlayerDelegate {
 public:
  virtual ~XSMediaPlayerDelegate() = default;
  virtual void PlayerStatusFailed() = 0;
};

class XSMediaPlayer : public NSView, public VideoURLConnectionDelegate {
 public:
  static std::shared_ptr<XSMediaPlayer> initWithFrame(NSRect frame);
  explicit XSMediaPlayer(NSRect frame) : NSView(frame) {}
  ~XSMediaPlayer() override;

  void setVideoAsset(const std::shared_ptr<AVAsset>& asset);
  // Plays bytes held in memory: the asset's address has a scheme of its
  // own, so its bytes come through VideoConnection.
  void playWithData(const std::vector<uint8_t>& data);
  std::shared_ptr<VideoURLConnection> VideoConnection;
  void PlayButtonEvent(NSObject* sender);
  void videoSlierChangeValue(NSObject* sender);
  void volumeSlierChangeValue(NSObject* sender);
  void observeValueForKeyPath(const std::string& keyPath);
  void moviePlayDidEnd();
  void customVideoSlider(CMTime duration);
  void monitoringPlayback(const std::shared_ptr<AVPlayerItem>& item);
  // "mm:ss" below an hour, else "HH:mm:ss" (hours wrap after 24).
  static std::string convertTime(double seconds);
  void del();
  void drawRect(NSRect dirtyRect) override;

  std::weak_ptr<XSMediaPlayerDelegate> delegate;
  std::shared_ptr<AVPlayer> player;
  std::shared_ptr<AVPlayerItem> playerItme;
  std::shared_ptr<AVPlayerView> playerLayer;
  std::shared_ptr<NSObject> playbackTimeObserver;
  int playState = 2;
  std::string totalTime;
  std::shared_ptr<NSViewColor> ToolsView;
  std::shared_ptr<NSButton> playButton;
  std::shared_ptr<NSTextField> TimeTextField;
  std::shared_ptr<NSSlider> videoSlider;
  std::shared_ptr<NSSlider> volumeSlider;

 private:
  void Build();
  void Observe(const std::shared_ptr<AVPlayerItem>& item);
};
