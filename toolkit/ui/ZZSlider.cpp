/*
 * Implements a two-thumb range slider over a track TrackLength() points long, starting 17 points
 * in. InitSlider builds a full-length blue track, grey bars that cover the track before the left
 * thumb and after the right one, and two 35-point thumb images, each driven by a pan gesture.
 * Thumb positions in points map linearly onto the integer range nMinValue_..nMaxValue_ through
 * ValueAt, and every accepted move reports both values to block_. The view must be created through
 * init, because InitSlider needs shared ownership for the gesture targets.
 */
#include "toolkit/ui/ZZSlider.h"

#include <algorithm>

#include "platform/appkit/CALayer.h"

ZZSlider::ZZSlider(NSRect frame) : NSView(frame) {}

std::shared_ptr<ZZSlider> ZZSlider::init(NSRect frame) {
  auto slider = std::make_shared<ZZSlider>(frame);
  slider->InitSlider();
  return slider;
}

void ZZSlider::InitSlider() {
  // Repeated calls are ignored once the track exists.
  if (defaultSliderView_) return;
  auto self = std::static_pointer_cast<ZZSlider>(shared_from_this());
  const double L = TrackLength();
  defaultSliderView_ = std::make_shared<NSBlueColorView>(NSMakeRect(17, 12.5, L, 10));
  defaultSliderView_->setWantsLayer(true);
  defaultSliderView_->layer()->setCornerRadius(5);
  addSubview(defaultSliderView_);
  LeftSliderView_ = std::make_shared<NSGrayColorView>(NSMakeRect(17, 12.5, 0, 10));
  addSubview(LeftSliderView_);
  LeftCenterImage_ = std::make_shared<NSImageView>(NSMakeRect(0, 0, 35, 35));
  LeftCenterImage_->setImage(NSImage::imageNamed("ZZSliderBt"));
  LeftCenterImage_->addGestureRecognizer(
      NSPanGestureRecognizer::initWithTarget_action(self, ZK_SEL(ZZSlider, LeftImageEvent)));
  addSubview(LeftCenterImage_);
  RightSliderView_ = std::make_shared<NSGrayColorView>(NSMakeRect(17 + L, 12.5, 0, 10));
  addSubview(RightSliderView_);
  RightCenterImage_ = std::make_shared<NSImageView>(NSMakeRect(L, 0, 35, 35));
  RightCenterImage_->setImage(NSImage::imageNamed("ZZSliderBt"));
  RightCenterImage_->addGestureRecognizer(
      NSPanGestureRecognizer::initWithTarget_action(self, ZK_SEL(ZZSlider, RightImageEvent)));
  addSubview(RightCenterImage_);
  // Starts with the full range selected: the left thumb at 0 and the right thumb at the track's
  // end.
  Load_Max_right_left(0, 100, 100, 0);
}

void ZZSlider::PlaceLeft(double x) {
  LeftSliderView_->setFrame(NSMakeRect(17, 12.5, x, 10));
  LeftCenterImage_->setFrame(NSMakeRect(x, 0, 35, 35));
}

void ZZSlider::PlaceRight(double x) {
  // The right grey bar runs from the thumb to the track's end, so it narrows as the thumb moves
  // right.
  RightSliderView_->setFrame(NSMakeRect(x + 17, 12.5, TrackLength() - x, 10));
  RightCenterImage_->setFrame(NSMakeRect(x, 0, 35, 35));
}

double ZZSlider::ValueAt(double x) const {
  const double L = TrackLength();
  if (!(L > 0)) return nMinValue_;
  // Takes the range in 64 bits so max - min cannot overflow; for example, min 0, max 100, a
  // 200-point track and x = 50 give 25. A zero, negative or NaN track returns the minimum.
  return nMinValue_ + double(int64_t(nMaxValue_) - nMinValue_) * x / L;
}

void ZZSlider::Load_Max_right_left(int32_t min, int32_t max, int32_t right, int32_t left) {
  nMinValue_ = min;
  nMaxValue_ = max;
  fLeftValue_ = left;
  fRightValue_ = right;
  const double L = TrackLength();
  const double span = double(int64_t(max) - min);
  // An empty or reversed range has nowhere to put the thumbs but the start.
  auto at = [&](int32_t v) { return span > 0 ? double(float(L * (double(v) - min) / span)) : 0.0; };
  fLeftPontX_ = at(left);
  fRightPontX_ = at(right);
  // Until InitSlider has built the subviews, only the stored values change.
  if (!defaultSliderView_) return;
  defaultSliderView_->setFrame(NSMakeRect(17, 12.5, L, 10));
  PlaceLeft(fLeftPontX_);
  PlaceRight(fRightPontX_);
}

void ZZSlider::LeftImageEvent(NSObject* sender) {
  auto* pan = dynamic_cast<NSPanGestureRecognizer*>(sender);
  if (!pan) return;
  fLeftCenterValue_ = pan->translationInView(LeftCenterImage_.get()).x;
  double p = 0;
  switch (pan->state()) {
    case NSGestureRecognizerStateChanged: {
      // fLeftPontX_ stays at the drag-start position until the gesture ends, so the translation is
      // added to it. Moves to 0 or below, or past the right thumb, are dropped and the thumb stays
      // where it last was.
      p = fLeftPontX_ + fLeftCenterValue_;
      if (p <= 0) return;
      p = float(p);
      if (p > fRightPontX_) return;
      PlaceLeft(p);
      break;
    }
    case NSGestureRecognizerStateEnded: {
      // Released past the right thumb: it stops at the right thumb.
      fLeftPontX_ = std::min(fLeftPontX_ + fLeftCenterValue_, fRightPontX_);
      if (fLeftPontX_ <= 0) fLeftPontX_ = 0;
      PlaceLeft(fLeftPontX_);
      p = fLeftPontX_;
      break;
    }
    default: return;
  }
  fLeftValue_ = ValueAt(p);
  NoticeMessgae();
}

void ZZSlider::RightImageEvent(NSObject* sender) {
  auto* pan = dynamic_cast<NSPanGestureRecognizer*>(sender);
  if (!pan) return;
  fRightCenterValue_ = pan->translationInView(RightSliderView_.get()).x;
  const double L = TrackLength();
  double p = 0;
  switch (pan->state()) {
    case NSGestureRecognizerStateChanged: {
      p = fRightPontX_ + fRightCenterValue_;
      // A move to 0 or less, to the track's end or beyond, or onto or before the left thumb is
      // dropped.
      if (p <= 0 || p >= L) return;
      p = float(p);
      if (fLeftPontX_ >= p) return;
      PlaceRight(p);
      break;
    }
    case NSGestureRecognizerStateEnded: {
      // Released past the left thumb: it stops at the left thumb.
      fRightPontX_ = std::clamp(fRightPontX_ + fRightCenterValue_, fLeftPontX_, std::max(fLeftPontX_, L));
      PlaceRight(fRightPontX_);
      p = fRightPontX_;
      break;
    }
    default: return;
  }
  fRightValue_ = ValueAt(p);
  NoticeMessgae();
}

void ZZSlider::NoticeMessgae() {
  // Values go out as floats after both Changed and Ended moves; with no block set, nothing is
  // reported.
  if (block_) block_(float(fLeftValue_), float(fRightValue_));
}
