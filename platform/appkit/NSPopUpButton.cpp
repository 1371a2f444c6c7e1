/*
 * The button owns an NSMenu and holds the selected item weakly, so an item dropped from the menu
 * stops being selected. Watch installs the menu's items-changed handler, which repairs the
 * selection and redraws; setMenu moves that handler to the new menu. A click opens a QMenu built
 * from the NSMenu, and a choice comes back through UserChose, which updates the selection and
 * check marks and sends the action. drawRect paints the frame, the arrows and the title from the
 * current selection.
 */
#include "platform/appkit/NSPopUpButton.h"

#include <QFont>
#include <QMenu>
#include <QPointer>

#include "platform/appkit/NSGraphicsContext.h"

NSPopUpButton::NSPopUpButton(NSRect frame, bool pullsDown)
    : NSControl(frame), menu_(std::make_shared<NSMenu>()), pullsDown_(pullsDown) {
  Watch();
}

std::shared_ptr<NSPopUpButton> NSPopUpButton::initWithFrame_pullsDown(NSRect frame, bool pullsDown) {
  return std::make_shared<NSPopUpButton>(frame, pullsDown);
}

void NSPopUpButton::Watch() {
  NSPopUpButton* self = this;
  // The handler captures the raw pointer. setMenu clears the handler on a menu it replaces, so
  // that menu stops calling into this button.
  menu_->handlerItemsChanged = [self] {
    // A pop-up always shows something while it has items.
    if (!self->selected_.lock() || self->menu_->indexOfItem(self->selected_.lock().get()) < 0) {
      self->selected_.reset();
      if (!self->pullsDown_ && self->menu_->numberOfItems() > 0) self->selected_ = self->menu_->itemAtIndex(0);
    }
    self->setNeedsDisplay(true);
  };
  // Run once now, so a menu that already has items starts with a selection.
  menu_->handlerItemsChanged();
}

void NSPopUpButton::setMenu(std::shared_ptr<NSMenu> menu) {
  if (menu_) menu_->handlerItemsChanged = nullptr;
  // A null menu is replaced by an empty one, so menu_ is never null.
  menu_ = menu ? std::move(menu) : std::make_shared<NSMenu>();
  // Cleared so that, for a pop-up, the handler picks the new menu's first item.
  selected_.reset();
  Watch();
}

void NSPopUpButton::setPullsDown(bool on) {
  pullsDown_ = on;
  setNeedsDisplay(true);
}

void NSPopUpButton::addItemWithTitle(const std::string& title) {
  // A title already there moves to the end, as the platform does.
  if (auto old = menu_->itemWithTitle(title)) menu_->removeItem(old);
  menu_->addItem(NSMenuItem::initWithTitle_action_keyEquivalent(title, {}, ""));
}

void NSPopUpButton::addItemsWithTitles(const std::vector<std::string>& titles) {
  for (const auto& t : titles) addItemWithTitle(t);
}

void NSPopUpButton::removeAllItems() { menu_->removeAllItems(); }

std::shared_ptr<NSMenuItem> NSPopUpButton::lastItem() const {
  return menu_->numberOfItems() ? menu_->itemArray().back() : nullptr;
}

NSInteger NSPopUpButton::indexOfSelectedItem() const {
  auto item = selected_.lock();
  return item ? menu_->indexOfItem(item.get()) : -1;
}

std::string NSPopUpButton::titleOfSelectedItem() const {
  auto item = selected_.lock();
  return item ? item->title() : std::string();
}

void NSPopUpButton::selectItemAtIndex(NSInteger index) {
  auto item = menu_->itemAtIndex(index);
  selected_ = item;  // out of range clears the selection
  setNeedsDisplay(true);
}

void NSPopUpButton::selectItem(const std::shared_ptr<NSMenuItem>& item) {
  // A null item gives index -1, which clears the selection.
  selectItemAtIndex(item ? menu_->indexOfItem(item.get()) : -1);
}

void NSPopUpButton::selectItemWithTitle(const std::string& title) {
  selectItemAtIndex(menu_->indexOfItemWithTitle(title));
}

void NSPopUpButton::UserChose(const std::shared_ptr<NSMenuItem>& item) {
  // Keeps the button alive while the actions run.
  auto keep = shared_from_this();
  // Items of submenus are not in menu_'s own item list, so their index is negative.
  if (!enabled_ || menu_->indexOfItem(item.get()) < 0) {
    // An item of a submenu: only its own action.
    if (enabled_) item->SendAction();
    return;
  }
  selected_ = item;
  if (!pullsDown_) {
    // Only a pop-up keeps check marks, and only the chosen item is left on.
    for (auto& other : menu_->itemArray())
      other->setState(other == item ? NSControlStateValueOn : NSControlStateValueOff);
  }
  setNeedsDisplay(true);
  if (item->action()) item->SendAction();
  else SendAction();
}

QMenu* NSPopUpButton::openMenu() const { return open_; }

QMenu* NSPopUpButton::OpenMenu() {
  // Only one menu is open at a time.
  if (open_) open_->close();
  std::weak_ptr<NSObject> weak = weak_from_this();
  // The callback holds the button weakly, so a choice made after the button is gone does nothing.
  QMenu* menu = menu_->MakeQMenu(widget(), [weak](const std::shared_ptr<NSMenuItem>& item) {
    if (auto self = std::static_pointer_cast<NSPopUpButton>(weak.lock())) self->UserChose(item);
  });
  // Qt deletes the menu itself once it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose, true);
  open_ = menu;
  QObject::connect(menu, &QObject::destroyed, widget(), [weak, menu] {
    // open_ is cleared only if it still names this menu, since a later OpenMenu may already have
    // replaced it before this one is destroyed.
    if (auto self = std::static_pointer_cast<NSPopUpButton>(weak.lock()); self && self->open_ == menu)
      self->open_ = nullptr;
  });
  // The menu opens at the button's bottom-left corner, in screen coordinates.
  menu->popup(widget()->mapToGlobal(QPoint(0, widget()->height())));
  return menu;
}

void NSPopUpButton::mouseDown(NSEvent*) {
  // A disabled or hidden button ignores clicks.
  if (!enabled_ || isHiddenOrHasHiddenAncestor()) return;
  OpenMenu();
}

void NSPopUpButton::drawRect(NSRect) {
  auto* c = NSGraphicsContext::currentContext();
  // Nothing is drawn outside an active drawing pass.
  if (!c || !c->isDrawing()) return;
  const NSRect b = bounds();
  auto frame = NSBezierPath::bezierPathWithRoundedRect_xRadius_yRadius(NSInsetRect(b, 0.5, 0.5), 4, 4);
  NSColor(1, 1, 1, 1).setFill();
  frame->fill();
  NSColor(0.7, 0.7, 0.7, 1).setStroke();
  frame->stroke();
  // The arrows at the right end.
  const double ax = b.size.width - 12, ay = b.size.height / 2;
  auto arrow = NSBezierPath::bezierPath();
  arrow->moveToPoint({ax - 3, ay + 1.5});
  arrow->lineToPoint({ax, ay + 4.5});
  arrow->lineToPoint({ax + 3, ay + 1.5});
  arrow->moveToPoint({ax - 3, ay - 1.5});
  arrow->lineToPoint({ax, ay - 4.5});
  arrow->lineToPoint({ax + 3, ay - 1.5});
  // A disabled button draws its arrows and title at 40% opacity.
  NSColor(0.3, 0.3, 0.3, enabled_ ? 1 : 0.4).setStroke();
  arrow->stroke();
  // A pull-down always shows its first item's title as its label; a pop-up shows the selected
  // item's title.
  const std::string title = pullsDown_ && menu_->numberOfItems() ? menu_->itemAtIndex(0)->title()
                                                                  : titleOfSelectedItem();
  // The text starts at x = 8 and stops 20 points before the right edge, clear of the arrows. A
  // 100-point button gets 72 points of text, with the arrows spanning 85 to 91.
  c->drawText(title, font_->toQFont(), NSColor(0, 0, 0, enabled_ ? 1 : 0.4),
              NSMakeRect(8, 0, std::max(0.0, b.size.width - 28), b.size.height),
              int(Qt::AlignLeft | Qt::AlignVCenter));
}
