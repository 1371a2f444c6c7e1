// A rounded coloured button: a fill behind an inner button that shows the
// title or image and sends the action.
#pragma once

#include <memory>

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSView.h"

class NSButtonColor : public NSView {
 public:
  explicit NSButtonColor(NSRect frame = {});

  std::shared_ptr<NSButton> Bt() const { return Bt_; }
  void setBt(std::shared_ptr<NSButton> b) { Bt_ = std::move(b); }
  std::shared_ptr<NSColor> backgroundColor() const { return backgroundColor_; }
  // Stores the colour and asks for a redraw.
  void setBackgroundColor(std::shared_ptr<NSColor> c);
  float cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(float r) { cornerRadius_ = r; }

  // Title and tool tip at once.
  void setTitle(const std::string& title);
  void setFont(std::shared_ptr<NSFont> font);
  // Colours the title set at this moment.
  void setTextColor(std::shared_ptr<NSColor> color);
  void setAction(SEL action);
  void setTarget(const std::shared_ptr<NSObject>& target);
  void setImage(std::shared_ptr<NSImage> image);

  void drawRect(NSRect dirtyRect) override;
  CGFloat shadowCornerRadius() const override { return cornerRadius_; }

 private:
  std::shared_ptr<NSButton> Bt_;
  std::shared_ptr<NSColor> backgroundColor_;
  float cornerRadius_ = 0;
};
