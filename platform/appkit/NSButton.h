// Buttons drawn by the layer: push buttons, check boxes and image buttons,
// with an optional bezel, an image placed and scaled as asked, and a title
// whose colour comes from its attributed form.
//
// A click moves the state on and then sends the action, so the action reads
// the new state. The states cycle off -> on -> off, or on -> off -> mixed ->
// on when the mixed state is allowed. setState never sends the action.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/NSAttributedString.h"
#include "platform/appkit/NSControl.h"
#include "platform/appkit/NSImage.h"

class NSButton : public NSControl {
 public:
  explicit NSButton(NSRect frame = {});

  // A push button with a title (bordered, rounded).
  static std::shared_ptr<NSButton> buttonWithTitle_target_action(const std::string& title,
                                                                 const std::shared_ptr<NSObject>& target, SEL action);
  // A check box with a title.
  static std::shared_ptr<NSButton> checkboxWithTitle_target_action(const std::string& title,
                                                                   const std::shared_ptr<NSObject>& target,
                                                                   SEL action);

  // The plain title; setting it replaces the attributed title (and with it
  // any colour given before).
  std::string title() const { return attributedTitle_.string(); }
  void setTitle(const std::string& title);
  const NSAttributedString& attributedTitle() const { return attributedTitle_; }
  void setAttributedTitle(const NSAttributedString& title);
  std::string stringValue() const override;
  void setStringValue(const std::string& v) override { setTitle(v); }
  double doubleValue() const override { return static_cast<double>(state_); }
  void setDoubleValue(double v) override { setState(static_cast<NSControlStateValue>(v)); }

  std::shared_ptr<NSImage> image() const { return image_; }
  void setImage(std::shared_ptr<NSImage> image);
  std::shared_ptr<NSImage> alternateImage() const { return alternateImage_; }
  void setAlternateImage(std::shared_ptr<NSImage> image);
  NSCellImagePosition imagePosition() const { return imagePosition_; }
  void setImagePosition(NSCellImagePosition p);
  NSImageScaling imageScaling() const { return imageScaling_; }
  void setImageScaling(NSImageScaling s);
  bool imageHugsTitle() const { return imageHugsTitle_; }
  void setImageHugsTitle(bool on);

  NSBezelStyle bezelStyle() const { return bezelStyle_; }
  void setBezelStyle(NSBezelStyle s);
  NSButtonType buttonType() const { return buttonType_; }
  void setButtonType(NSButtonType t);
  bool isBordered() const { return bordered_; }
  void setBordered(bool on);

  NSControlStateValue state() const { return state_; }
  // Sets the state without sending the action; a mixed state the button
  // does not allow becomes on.
  void setState(NSControlStateValue state);
  bool allowsMixedState() const { return allowsMixedState_; }
  void setAllowsMixedState(bool on);
  // The state a click leads to.
  NSControlStateValue nextState() const;
  void setNextState() { setState(nextState()); }

  bool isHighlighted() const { return highlighted_; }
  void highlight(bool on);
  // As a click: next state, then the action.
  void performClick(NSObject* sender);

  // Return presses the button when its window has it as default button.
  const std::string& keyEquivalent() const { return keyEquivalent_; }

  // Where the title is drawn (view points) and the width it takes whole;
  // a title rectangle narrower than that is cut.
  NSRect titleRect() const;
  NSRect imageRect() const;
  double titleWidth() const;
  void setKeyEquivalent(const std::string& k) { keyEquivalent_ = k; }

  void drawRect(NSRect dirtyRect) override;
  void mouseDown(NSEvent* event) override;
  void mouseDragged(NSEvent* event) override;
  void mouseUp(NSEvent* event) override;
  bool performKeyEquivalent(NSEvent* event) override;

 protected:
  // Rectangles of the image and the title inside the bounds (view points).
  void LayoutContent(NSRect& imageRect, NSRect& titleRect, NSSize& imageSize) const;
  virtual void drawBezel(const NSRect& bounds);

 private:
  NSAttributedString attributedTitle_;
  std::shared_ptr<NSImage> image_;
  std::shared_ptr<NSImage> alternateImage_;
  NSCellImagePosition imagePosition_ = NSNoImage;
  NSImageScaling imageScaling_ = NSImageScaleProportionallyDown;
  bool imageHugsTitle_ = false;
  NSBezelStyle bezelStyle_ = NSBezelStyleRounded;
  NSButtonType buttonType_ = NSButtonTypeMomentaryPushIn;
  bool bordered_ = true;
  NSControlStateValue state_ = NSControlStateValueOff;
  bool allowsMixedState_ = false;
  bool highlighted_ = false;
  bool tracking_ = false;
  std::string keyEquivalent_;
};
