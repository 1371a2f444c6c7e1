/*
 * Each setter stores its value and then tells the owning view through Changed whether the layer's
 * shape changed. The corner radius, masking and all four shadow setters pass true; the background
 * colour, border colour and border width pass false.
 */
#include "platform/appkit/CALayer.h"

#include "platform/appkit/NSView.h"

void CALayer::Changed(bool shape) {
  // A layer with no owner only keeps its values, and nothing is notified.
  if (!owner_) return;
  owner_->LayerChanged(shape);
}

void CALayer::setBackgroundColor(std::shared_ptr<NSColor> c) {
  backgroundColor_ = std::move(c);
  Changed(false);
}
void CALayer::setCornerRadius(CGFloat r) {
  cornerRadius_ = r;
  Changed(true);
}
void CALayer::setMasksToBounds(bool on) {
  masksToBounds_ = on;
  Changed(true);
}
void CALayer::setBorderWidth(CGFloat w) {
  borderWidth_ = w;
  Changed(false);
}
void CALayer::setBorderColor(std::shared_ptr<NSColor> c) {
  borderColor_ = std::move(c);
  Changed(false);
}
void CALayer::setShadowColor(std::shared_ptr<NSColor> c) {
  shadowColor_ = std::move(c);
  Changed(true);
}
void CALayer::setShadowOffset(NSSize s) {
  shadowOffset_ = s;
  Changed(true);
}
void CALayer::setShadowOpacity(float o) {
  shadowOpacity_ = o;
  Changed(true);
}
void CALayer::setShadowRadius(CGFloat r) {
  shadowRadius_ = r;
  Changed(true);
}
