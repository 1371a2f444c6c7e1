// The view behind one row of a table: it holds the row's cell views and
// draws the row's background and, while the row is selected, its
// selection (subclasses draw their own through drawSelectionInRect).
#pragma once

#include "platform/appkit/NSView.h"

enum NSTableViewSelectionHighlightStyle : NSInteger {
  NSTableViewSelectionHighlightStyleNone = -1,
  NSTableViewSelectionHighlightStyleRegular = 0,
};

class NSTableRowView : public NSView {
 public:
  explicit NSTableRowView(NSRect frame = {});

  bool isSelected() const { return selected_; }
  void setSelected(bool selected);
  NSTableViewSelectionHighlightStyle selectionHighlightStyle() const { return style_; }
  void setSelectionHighlightStyle(NSTableViewSelectionHighlightStyle style);
  std::shared_ptr<NSColor> backgroundColor() const { return background_; }
  void setBackgroundColor(std::shared_ptr<NSColor> color);

  bool isFlipped() const override { return true; }
  void drawRect(NSRect dirtyRect) override;
  virtual void drawBackgroundInRect(NSRect dirtyRect);
  virtual void drawSelectionInRect(NSRect dirtyRect);

 private:
  bool selected_ = false;
  NSTableViewSelectionHighlightStyle style_ = NSTableViewSelectionHighlightStyleRegular;
  std::shared_ptr<NSColor> background_;
};
