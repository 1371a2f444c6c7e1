/*
 * Keeps a tab view's items in order and shows only the selected item's view, with each item's view
 * added as a subview of the tab view. Every change to the items, the selection, the type or the
 * size ends in Place. Place gives all item views the content rectangle and hides all but the
 * selected one. Drawing and clicks both measure tabs through RectOfTabAtIndex, so the painted
 * strip and the hit areas agree. The tab view holds its items strongly and the selection and
 * delegate weakly; each item points back weakly, which is how setLabel and setView reach their tab
 * view.
 */
#include "platform/appkit/NSTabView.h"

#include <QFontMetricsF>

#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSGraphicsContext.h"

NSTabViewItem::NSTabViewItem(std::string identifier)
    : identifier_(std::move(identifier)), view_(std::make_shared<NSView>()) {}

std::shared_ptr<NSTabViewItem> NSTabViewItem::initWithIdentifier(const std::string& identifier) {
  return std::make_shared<NSTabViewItem>(identifier);
}

std::shared_ptr<NSTabView> NSTabViewItem::tabView() const { return tabView_.lock(); }

void NSTabViewItem::setLabel(const std::string& label) {
  label_ = label;
  if (auto t = tabView()) t->setNeedsDisplay(true);
}

// The old view leaves the tab view only while the item belongs to one. A null view is replaced by
// a fresh plain view, so view_ is never null, and Place then gives the new view its frame and
// hidden state.
void NSTabViewItem::setView(std::shared_ptr<NSView> view) {
  auto tab = tabView();
  if (tab && view_) view_->removeFromSuperview();
  view_ = view ? std::move(view) : std::make_shared<NSView>();
  if (tab) {
    tab->addSubview(view_);
    tab->Place();
  }
}

void NSTabView::setTabViewType(NSTabViewType type) {
  type_ = type;
  Place();
  setNeedsDisplay(true);
}

void NSTabView::addTabViewItem(const std::shared_ptr<NSTabViewItem>& item) {
  insertTabViewItem_atIndex(item, numberOfTabViewItems());
}

void NSTabView::insertTabViewItem_atIndex(const std::shared_ptr<NSTabViewItem>& item, NSInteger index) {
  // Rejects null and any index past the end; inserting at the count appends. It also rejects an
  // item already in a tab view, this one included, so no item is listed twice.
  if (!item || index < 0 || index > numberOfTabViewItems() || item->tabView()) return;
  items_.insert(items_.begin() + index, item);
  // shared_from_this requires the tab view itself to be owned by a shared_ptr before items are
  // added.
  item->tabView_ = std::static_pointer_cast<NSTabView>(shared_from_this());
  addSubview(item->view_);
  // The first item added is selected, without a word to the delegate.
  if (!selected_.lock()) selected_ = item;
  Place();
  setNeedsDisplay(true);
}

void NSTabView::removeTabViewItem(const std::shared_ptr<NSTabViewItem>& item) {
  const NSInteger index = indexOfTabViewItem(item.get());
  if (index < 0) return;
  items_.erase(items_.begin() + index);
  item->view_->removeFromSuperview();
  item->tabView_.reset();
  // Removing the selected item selects the new first item, or none, directly and without delegate
  // calls.
  if (selected_.lock() == item) selected_ = items_.empty() ? nullptr : items_[0];
  Place();
  setNeedsDisplay(true);
}

std::shared_ptr<NSTabViewItem> NSTabView::tabViewItemAtIndex(NSInteger index) const {
  if (index < 0 || index >= numberOfTabViewItems()) return nullptr;
  return items_[size_t(index)];
}

NSInteger NSTabView::indexOfTabViewItem(const NSTabViewItem* item) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == item) return static_cast<NSInteger>(i);
  return -1;
}

NSInteger NSTabView::indexOfTabViewItemWithIdentifier(const std::string& identifier) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i]->identifier() == identifier) return static_cast<NSInteger>(i);
  return -1;
}

void NSTabView::selectTabViewItem(const std::shared_ptr<NSTabViewItem>& item) {
  // Null, an item not in this tab view and the item already selected are ignored, so the delegate
  // never hears of a no-op.
  if (!item || indexOfTabViewItem(item.get()) < 0 || selected_.lock() == item) return;
  // keep holds the tab view alive while delegate callbacks run, in case one of them drops the last
  // other reference.
  auto keep = shared_from_this();
  auto d = delegate();
  // A refusing delegate leaves the selection and the display as they were, and will/did are not
  // called.
  if (d && !d->tabView_shouldSelectTabViewItem(this, item.get())) return;
  if (d) d->tabView_willSelectTabViewItem(this, item.get());
  selected_ = item;
  Place();
  setNeedsDisplay(true);
  if (d) d->tabView_didSelectTabViewItem(this, item.get());
}

// An out-of-range index gives null, which selectTabViewItem ignores.
void NSTabView::selectTabViewItemAtIndex(NSInteger index) { selectTabViewItem(tabViewItemAtIndex(index)); }

void NSTabView::selectTabViewItemWithIdentifier(const std::string& identifier) {
  // An unknown identifier gives -1 and so selects nothing.
  selectTabViewItemAtIndex(indexOfTabViewItemWithIdentifier(identifier));
}

NSRect NSTabView::contentRect() const {
  const NSRect b = bounds();
  switch (type_) {
    case NSNoTabsNoBorder: return b;
    case NSNoTabsBezelBorder: return NSInsetRect(b, 1, 1);
    default:
      // With tabs, a 1-point border is kept on the left, right and bottom and the strip's height
      // is taken off the top. Example: bounds 200 by 100 give (1, 1, 198, 75), matching the strip
      // that RectOfTabAtIndex puts at the top edge.
      return NSMakeRect(1, 1, std::max(0.0, b.size.width - 2), std::max(0.0, b.size.height - kTabHeight - 1));
  }
}

NSRect NSTabView::RectOfTabAtIndex(NSInteger index) const {
  // Only NSTopTabsBezelBorder has a strip. Other types and bad indexes get an empty rectangle,
  // which drawRect skips and mouseDown never hits.
  if (type_ != NSTopTabsBezelBorder || index < 0 || index >= numberOfTabViewItems()) return {};
  const QFontMetricsF metrics(NSFont::systemFontOfSize(NSFont::systemFontSize())->toQFont());
  std::vector<double> widths;
  double total = 0;
  for (auto& item : items_) {
    // Each tab is its label's width in the system font, rounded up, plus 24 points. All widths are
    // measured on every call, since a tab's x depends on every width before it.
    widths.push_back(std::ceil(metrics.horizontalAdvance(QString::fromStdString(item->label()))) + 24);
    total += widths.back();
  }
  // The tabs sit side by side, centred along the top edge.
  double x = std::max(0.0, (frame().size.width - total) / 2);
  // Example: widths 60 and 80 in a 300-wide view give a total of 140, so tab 0 starts at 80 and
  // tab 1 at 140. A strip wider than the view starts at 0.
  for (NSInteger i = 0; i < index; ++i) x += widths[size_t(i)];
  return NSMakeRect(x, frame().size.height - kTabHeight, widths[size_t(index)], kTabHeight);
}

// A selection that has expired locks to null, and every view is then hidden.
void NSTabView::Place() {
  auto selected = selected_.lock();
  const NSRect content = contentRect();
  for (auto& item : items_) {
    item->view_->setFrame(content);
    item->view_->setHidden(item != selected);
  }
}

void NSTabView::mouseDown(NSEvent* event) {
  // Tabs are hit-tested in the tab view's own coordinates; a click outside every tab is passed on
  // to NSView.
  const NSPoint p = convertPoint_fromView(event->locationInWindow(), nullptr);
  for (NSInteger i = 0; i < numberOfTabViewItems(); ++i) {
    if (NSPointInRect(p, RectOfTabAtIndex(i))) {
      // A click selects through the same delegate checks as selection from code.
      selectTabViewItemAtIndex(i);
      return;
    }
  }
  NSView::mouseDown(event);
}

void NSTabView::drawRect(NSRect) {
  auto* c = NSGraphicsContext::currentContext();
  // Nothing is drawn without a current drawing context or for NSNoTabsNoBorder.
  // NSNoTabsBezelBorder still gets the filled, outlined content area.
  if (!c || !c->isDrawing() || type_ == NSNoTabsNoBorder) return;
  const NSRect content = contentRect();
  NSColor(0.93, 0.93, 0.93, 1).setFill();
  NSRectFill(content);
  NSColor(0.75, 0.75, 0.75, 1).setStroke();
  // Insetting by -0.5 puts the centre of the 1-point outline half a point outside the content
  // edge.
  NSBezierPath::bezierPathWithRect(NSInsetRect(content, -0.5, -0.5))->stroke();
  auto selected = selected_.lock();
  const QFont font = NSFont::systemFontOfSize(NSFont::systemFontSize())->toQFont();
  for (NSInteger i = 0; i < numberOfTabViewItems(); ++i) {
    const NSRect r = RectOfTabAtIndex(i);
    if (NSIsEmptyRect(r)) continue;
    auto tab = NSBezierPath::bezierPathWithRoundedRect_xRadius_yRadius(NSInsetRect(r, 0.5, 2.5), 4, 4);
    const bool on = items_[size_t(i)] == selected;
    // The selected tab is filled blue with white text, the others white with black text.
    NSColor(on ? 0.031 : 1, on ? 0.537 : 1, on ? 0.98 : 1, 1).setFill();
    tab->fill();
    NSColor(0.75, 0.75, 0.75, 1).setStroke();
    tab->stroke();
    c->drawText(items_[size_t(i)]->label(), font, on ? NSColor(1, 1, 1, 1) : NSColor(0, 0, 0, 1), r,
                int(Qt::AlignCenter));
  }
}
