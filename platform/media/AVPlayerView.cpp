/*
 * Draws a player's picture: a repeating 0.04-second timer marks the view dirty only while the
 * player's rate is nonzero, and each draw fills the rounded view with black, then scales the
 * asset's frame at the player's current time into the aspect-fitted rect. The timer holds the view
 * weakly, so setPlayer needs a view owned by a shared_ptr.
 */
#include "platform/media/AVPlayerView.h"

#include <QPainter>
#include <QPainterPath>

#include "platform/appkit/NSGraphicsContext.h"
#include "platform/dispatch/NSTimer.h"

AVPlayerView::AVPlayerView(NSRect frame) : NSView(frame) {}

AVPlayerView::~AVPlayerView() {
  if (refresh_) refresh_->invalidate();
}

void AVPlayerView::setPlayer(std::shared_ptr<AVPlayer> player) {
  player_ = std::move(player);
  // Each call drops the old timer; a null player leaves none.
  if (refresh_) refresh_->invalidate();
  refresh_.reset();
  if (!player_) return;
  std::weak_ptr<AVPlayerView> weak = shared_as<AVPlayerView>();
  refresh_ = NSTimer::scheduledTimerWithTimeInterval_repeats_block(0.04, true, [weak](NSTimer&) {
    auto self = weak.lock();
    if (self && self->player_ && self->player_->rate() != 0) self->setNeedsDisplay(true);
  });
  // One redraw now, so a paused player still shows its current picture.
  setNeedsDisplay(true);
}

NSRect AVPlayerView::videoRect() const {
  if (!player_ || !player_->currentItem() || !player_->currentItem()->asset()) return {};
  auto asset = player_->currentItem()->asset();
  const double w = asset->width(), h = asset->height();
  const NSRect b = bounds();
  // A missing size in the asset or the view gives an empty rect, and drawRect then leaves only
  // black.
  if (w <= 0 || h <= 0 || b.size.width <= 0 || b.size.height <= 0) return {};
  // Aspect fit: 1920×1080 in 400×300 takes the smaller scale 400/1920 ≈ 0.208, giving 400×225
  // centred at y 37.5.
  const double scale = std::min(b.size.width / w, b.size.height / h);
  const double vw = w * scale, vh = h * scale;
  return NSMakeRect((b.size.width - vw) / 2, (b.size.height - vh) / 2, vw, vh);
}

void AVPlayerView::drawRect(NSRect dirtyRect) {
  NSView::drawRect(dirtyRect);
  auto* ctx = NSGraphicsContext::currentContext();
  QPainter* p = ctx ? ctx->painter() : nullptr;
  if (!p) return;
  const NSRect b = bounds();
  p->save();
  QPainterPath clip;
  // The clip rounds the black fill and the picture alike; radius 0 is a plain rectangle.
  clip.addRoundedRect(QRectF(0, 0, b.size.width, b.size.height), cornerRadius_, cornerRadius_);
  p->setClipPath(clip);
  p->fillRect(QRectF(0, 0, b.size.width, b.size.height), Qt::black);
  const NSRect r = videoRect();
  if (r.size.width > 0 && player_ && player_->currentItem() &&
      player_->currentItem()->status() == AVPlayerItemStatusReadyToPlay) {
    // Decodes a frame from the asset on every draw.
    const QImage frame = player_->currentItem()->asset()->FrameAt(player_->currentSeconds());
    if (!frame.isNull()) {
      p->setRenderHint(QPainter::SmoothPixmapTransform);
      p->drawImage(QRectF(r.origin.x, r.origin.y, r.size.width, r.size.height), frame);
    }
  }
  p->restore();
}
