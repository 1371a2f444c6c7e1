// A two-thumb range slider: a blue track between grey covers, a left thumb
// for the lower value and a right thumb for the upper one, dragged with pan
// gestures. A drag starts from the stored thumb position and is stored when
// it ends; every stored change reports both values to the block.
//
// The thumbs travel L = width - 35 points; the slider is laid out for a
// height of 35. A thumb released past the other stops at it: its frames,
// position and value then agree, and the block hears the stored values.
#pragma once

#include <functional>
#include <memory>

#include "platform/appkit/NSGestureRecognizer.h"
#include "platform/appkit/NSImageView.h"
#include "toolkit/ui/NSColorViews.h"

class ZZSlider : public NSView {
 public:
  explicit ZZSlider(NSRect frame = NSMakeRect(0, 0, 235, 35));
  // Builds the subviews: call once the slider is owned (the factory does).
  static std::shared_ptr<ZZSlider> init(NSRect frame = NSMakeRect(0, 0, 235, 35));

  void InitSlider();
  // Range and both values; the thumbs move, the block is not called.
  void Load_Max_right_left(int32_t min, int32_t max, int32_t right, int32_t left);
  void setBlock(std::function<void(float lower, float upper)> block) { block_ = std::move(block); }
  void LeftImageEvent(NSObject* recognizer);
  void RightImageEvent(NSObject* recognizer);
  void NoticeMessgae();

  // The thumbs' travel.
  double TrackLength() const { return frame().size.width - 35; }

  int32_t nMinValue() const { return nMinValue_; }
  void setNMinValue(int32_t v) { nMinValue_ = v; }
  int32_t nMaxValue() const { return nMaxValue_; }
  void setNMaxValue(int32_t v) { nMaxValue_ = v; }
  double fLeftValue() const { return fLeftValue_; }
  void setFLeftValue(double v) { fLeftValue_ = v; }
  double fRightValue() const { return fRightValue_; }
  void setFRightValue(double v) { fRightValue_ = v; }
  double fLeftPontX() const { return fLeftPontX_; }
  void setFLeftPontX(double v) { fLeftPontX_ = v; }
  double fRightPontX() const { return fRightPontX_; }
  void setFRightPontX(double v) { fRightPontX_ = v; }
  double fLeftCenterValue() const { return fLeftCenterValue_; }
  double fRightCenterValue() const { return fRightCenterValue_; }
  std::shared_ptr<NSBlueColorView> defaultSliderView() const { return defaultSliderView_; }
  std::shared_ptr<NSGrayColorView> LeftSliderView() const { return LeftSliderView_; }
  std::shared_ptr<NSGrayColorView> RightSliderView() const { return RightSliderView_; }
  std::shared_ptr<NSImageView> LeftCenterImage() const { return LeftCenterImage_; }
  std::shared_ptr<NSImageView> RightCenterImage() const { return RightCenterImage_; }

 private:
  void PlaceLeft(double x);
  void PlaceRight(double x);
  double ValueAt(double x) const;

  int32_t nMinValue_ = 0, nMaxValue_ = 100;
  std::shared_ptr<NSBlueColorView> defaultSliderView_;
  std::shared_ptr<NSGrayColorView> LeftSliderView_, RightSliderView_;
  std::shared_ptr<NSImageView> LeftCenterImage_, RightCenterImage_;
  double fLeftValue_ = 0, fLeftCenterValue_ = 0, fLeftPontX_ = 0;
  double fRightValue_ = 100, fRightCenterValue_ = 0, fRightPontX_ = 0;
  std::function<void(float, float)> block_;
};
