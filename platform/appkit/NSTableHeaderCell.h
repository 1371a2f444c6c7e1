// The cell that draws one column's header: a light background, a separator
// on the right, a line at the bottom, and the title. Subclasses draw their
// own through drawWithFrame_inView and highlight_withFrame_inView.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSView.h"

class NSTableHeaderCell : public NSObject {
 public:
  NSTableHeaderCell();
  virtual ~NSTableHeaderCell() = default;

  const std::string& stringValue() const { return title_; }
  void setStringValue(const std::string& title) { title_ = title; }
  std::shared_ptr<NSFont> font() const { return font_; }
  void setFont(std::shared_ptr<NSFont> font);

  // Frames are in the header view's coordinates (flipped).
  virtual void drawWithFrame_inView(NSRect cellFrame, NSView* controlView);
  virtual void highlight_withFrame_inView(bool flag, NSRect cellFrame, NSView* controlView);
  // The title, left-aligned and vertically centred.
  virtual void drawInteriorWithFrame_inView(NSRect cellFrame, NSView* controlView);

 private:
  void Draw(bool highlighted, NSRect cellFrame, NSView* controlView);
  std::string title_;
  std::shared_ptr<NSFont> font_;
};
