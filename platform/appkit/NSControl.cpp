/*
 * Holds a control's target, action, value string and display attributes, and sends the action
 * through NSApplication's sendAction_to_from. The value is kept as a string: the numeric getters
 * parse it and the numeric setters format into it. Changing the value, font, alignment, line
 * breaking or enabled state repaints.
 */
#include "platform/appkit/NSControl.h"

#include <QWidget>

#include "platform/appkit/NSApplication.h"
#include <charconv>

#include "platform/foundation/Format.h"
#include "platform/foundation/Text.h"

NSControl::NSControl(NSRect frame) : NSView(frame), font_(NSFont::systemFontOfSize(NSFont::systemFontSize())) {}

void NSControl::setTarget(const std::shared_ptr<NSObject>& target) {
  target_ = target;
  // hasTarget_ tells a target that was set and has since gone apart from never having one.
  hasTarget_ = static_cast<bool>(target);
}

bool NSControl::sendAction_to(const SEL& action, const std::shared_ptr<NSObject>& target) {
  return NSApplication::sharedApplication()->sendAction_to_from(action, target.get(), this);
}

bool NSControl::SendAction() {
  // A disabled control or an empty action sends nothing.
  if (!enabled_ || !action_) return false;
  auto keep = shared_from_this();
  if (hasTarget_) {
    auto t = target_.lock();
    if (!t) return false;  // the target has gone
    return sendAction_to(action_, t);
  }
  // A null target leaves routing to the application.
  return sendAction_to(action_, nullptr);
}

void NSControl::setEnabled(bool enabled) {
  enabled_ = enabled;
  widget()->update();
}

void NSControl::setStringValue(const std::string& value) {
  stringValue_ = value;
  setNeedsDisplay(true);
}

double NSControl::doubleValue() const {
  // Leading white space, then the longest number that reads; 0 otherwise.
  const std::string s = stringValue();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) ++i;
  // A leading plus is skipped before from_chars; " +2.5kg" reads 2.5.
  if (i < s.size() && s[i] == '+') ++i;
  double v = 0;
  // When nothing parses, v stays 0.
  std::from_chars(s.data() + i, s.data() + s.size(), v);
  return v;
}

// %g drops trailing zeros: 2.50 becomes "2.5".
void NSControl::setDoubleValue(double value) { setStringValue(zk::Format("%g", value)); }

NSInteger NSControl::integerValue() const { return zk::LongLongValue(stringValue()); }

void NSControl::setFont(std::shared_ptr<NSFont> font) {
  // A null font brings back the system font.
  font_ = font ? std::move(font) : NSFont::systemFontOfSize(NSFont::systemFontSize());
  setNeedsDisplay(true);
}

void NSControl::setAlignment(NSTextAlignment a) {
  alignment_ = a;
  setNeedsDisplay(true);
}

void NSControl::setLineBreakMode(NSLineBreakMode mode) {
  lineBreakMode_ = mode;
  setNeedsDisplay(true);
}
