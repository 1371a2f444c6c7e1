// Controls: a view with a target and an action, a value and a font.
//
// Only the user sends actions: a click, Return in a field, a drag of a
// slider. Setting a value, a state or a text from code never does.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSView.h"

class NSControl : public NSView {
 public:
  explicit NSControl(NSRect frame = {});

  // The target is not retained. With no target the action goes to the
  // first responder of the key window and up its chain.
  std::shared_ptr<NSObject> target() const { return target_.lock(); }
  void setTarget(const std::shared_ptr<NSObject>& target);
  const SEL& action() const { return action_; }
  void setAction(SEL action) { action_ = std::move(action); }
  // Sends the action as the user would; false when nobody took it.
  bool sendAction_to(const SEL& action, const std::shared_ptr<NSObject>& target);

  bool isEnabled() const { return enabled_; }
  virtual void setEnabled(bool enabled);
  NSInteger tag() const { return tag_; }
  void setTag(NSInteger tag) { tag_ = tag; }

  virtual std::string stringValue() const { return stringValue_; }
  virtual void setStringValue(const std::string& value);
  virtual double doubleValue() const;
  virtual void setDoubleValue(double value);
  int intValue() const { return static_cast<int>(integerValue()); }
  NSInteger integerValue() const;
  void setIntegerValue(NSInteger v) { setDoubleValue(static_cast<double>(v)); }

  std::shared_ptr<NSFont> font() const { return font_; }
  virtual void setFont(std::shared_ptr<NSFont> font);
  NSTextAlignment alignment() const { return alignment_; }
  virtual void setAlignment(NSTextAlignment a);
  NSLineBreakMode lineBreakMode() const { return lineBreakMode_; }
  void setLineBreakMode(NSLineBreakMode mode);
  NSFocusRingType focusRingType() const { return focusRingType_; }
  void setFocusRingType(NSFocusRingType t) { focusRingType_ = t; }

  // The action as the user's doing (a click, Return): to the target, else
  // along the responder chain.
  bool SendAction();

 protected:
  std::weak_ptr<NSObject> target_;
  bool hasTarget_ = false;
  SEL action_;
  bool enabled_ = true;
  NSInteger tag_ = 0;
  std::string stringValue_;
  std::shared_ptr<NSFont> font_;
  NSTextAlignment alignment_ = NSTextAlignmentNatural;
  NSLineBreakMode lineBreakMode_ = NSLineBreakByWordWrapping;
  NSFocusRingType focusRingType_ = NSFocusRingTypeDefault;
};
