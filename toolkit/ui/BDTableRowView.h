// Row views that draw their selection in one colour over the platform's,
// and the table background that follows the light or dark appearance.
//
// On Linux the appearance is the desktop palette: a light window colour is
// the light ("NSAppearanceNameAqua") appearance, anything else dark.
#pragma once

#include "platform/appkit/NSTableRowView.h"
#include "platform/appkit/NSTableView.h"

// True when the view shows in the light appearance.
bool BDIsLightAppearance(const NSView& view);

class BDTableRowView : public NSTableRowView {
 public:
  using NSTableRowView::NSTableRowView;
  void drawSelectionInRect(NSRect dirtyRect) override;
};

class BDTableRowBlueView : public NSTableRowView {
 public:
  using NSTableRowView::NSTableRowView;
  void drawSelectionInRect(NSRect dirtyRect) override;
};

class BDTableRowGrayView : public NSTableRowView {
 public:
  using NSTableRowView::NSTableRowView;
  void drawSelectionInRect(NSRect dirtyRect) override;
};

class NSTableBackground : public NSTableView {
 public:
  using NSTableView::NSTableView;
  void drawRect(NSRect dirtyRect) override;
};
