/*
 * Keeps a menu's items in a vector of shared pointers, while each item points back weakly at its
 * menu and each submenu weakly at its supermenu. Insertion goes through insertItem_atIndex and
 * Adopt, which first move an item out of any other menu. Item changes report through ItemChanged,
 * which calls handlerItemsChanged and climbs the supermenu chain. Key equivalents are matched
 * depth-first through submenus, and the QMenu on screen is rebuilt from the items each time one is
 * shown.
 */
#include "platform/appkit/NSMenu.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <algorithm>

#include "platform/appkit/NSEvent.h"
#include "platform/appkit/NSView.h"

std::shared_ptr<NSMenu> NSMenu::initWithTitle(const std::string& title) { return std::make_shared<NSMenu>(title); }

void NSMenu::Adopt(const std::shared_ptr<NSMenuItem>& item) {
  // An item lives in one menu at a time, so adopting it removes it from the previous one. This
  // needs the menu to be owned by a shared_ptr, because the next line calls shared_from_this.
  if (auto old = item->menu_.lock(); old && old.get() != this) old->removeItem(item);
  item->menu_ = std::static_pointer_cast<NSMenu>(shared_from_this());
  if (item->submenu_) item->submenu_->supermenu_ = item->menu_;
}

void NSMenu::addItem(const std::shared_ptr<NSMenuItem>& item) { insertItem_atIndex(item, numberOfItems()); }

std::shared_ptr<NSMenuItem> NSMenu::addItemWithTitle_action_keyEquivalent(const std::string& title, SEL action,
                                                                          const std::string& keyEquivalent) {
  auto item = NSMenuItem::initWithTitle_action_keyEquivalent(title, std::move(action), keyEquivalent);
  addItem(item);
  return item;
}

void NSMenu::insertItem_atIndex(const std::shared_ptr<NSMenuItem>& item, NSInteger index) {
  // Null items, indexes outside 0..count, and items already in this menu are ignored; an index
  // equal to count appends.
  if (!item || index < 0 || index > numberOfItems() || indexOfItem(item.get()) >= 0) return;
  Adopt(item);
  items_.insert(items_.begin() + index, item);
  ItemChanged(item.get());
}

void NSMenu::removeItem(const std::shared_ptr<NSMenuItem>& item) { removeItemAtIndex(indexOfItem(item.get())); }

void NSMenu::removeItemAtIndex(NSInteger index) {
  if (index < 0 || index >= numberOfItems()) return;
  // The copy keeps the item alive until its back pointer is cleared.
  auto item = items_[size_t(index)];
  items_.erase(items_.begin() + index);
  item->menu_.reset();
  ItemChanged(nullptr);
}

void NSMenu::removeAllItems() {
  for (auto& item : items_) item->menu_.reset();
  items_.clear();
  ItemChanged(nullptr);
}

std::shared_ptr<NSMenuItem> NSMenu::itemAtIndex(NSInteger index) const {
  if (index < 0 || index >= numberOfItems()) return nullptr;
  return items_[size_t(index)];
}

std::shared_ptr<NSMenuItem> NSMenu::itemWithTitle(const std::string& title) const {
  for (auto& item : items_)
    if (item->title() == title) return item;
  return nullptr;
}

NSInteger NSMenu::indexOfItem(const NSMenuItem* item) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == item) return static_cast<NSInteger>(i);
  return -1;
}

NSInteger NSMenu::indexOfItemWithTitle(const std::string& title) const {
  auto item = itemWithTitle(title);
  return item ? indexOfItem(item.get()) : -1;
}

void NSMenu::performActionForItemAtIndex(NSInteger index) {
  if (auto item = itemAtIndex(index)) item->SendAction();
}

bool NSMenu::performKeyEquivalent(NSEvent* event) {
  if (!event) return false;
  const NSEventModifierFlags flags = event->modifierFlags();
  // Command must be held with neither Option nor Control; Shift is allowed.
  if (!(flags & NSEventModifierFlagCommand) || (flags & (NSEventModifierFlagOption | NSEventModifierFlagControl)))
    return false;
  const std::string& key = event->charactersIgnoringModifiers();
  if (key.empty()) return false;
  // Iterates over a copy because a sent action may add or remove items of this menu.
  const auto items = items_;
  for (const auto& item : items) {
    if (item->isHidden() || item->isSeparatorItem()) continue;
    // Submenus are searched before the item's own key, depth-first.
    if (auto sub = item->submenu(); sub && sub->performKeyEquivalent(event)) return true;
    if (item->isEnabled() && item->keyEquivalent() == key && item->SendAction()) return true;
  }
  return false;
}

void NSMenu::ItemChanged(NSMenuItem*) {
  if (handlerItemsChanged) handlerItemsChanged();
  // A change deep in a submenu reaches every menu above it, and each one calls its own handler.
  if (auto super = supermenu_.lock()) super->ItemChanged(nullptr);
}

QMenu* NSMenu::MakeQMenu(QWidget* parent, std::function<void(const std::shared_ptr<NSMenuItem>&)> chosen) const {
  auto* menu = new QMenu(QString::fromStdString(title_), parent);
  for (const auto& item : items_) {
    if (item->isHidden()) continue;
    if (item->isSeparatorItem()) {
      menu->addSeparator();
      continue;
    }
    if (item->submenu()) {
      QMenu* sub = item->submenu()->MakeQMenu(menu, chosen);
      sub->setTitle(QString::fromStdString(item->title()));
      if (item->image()) sub->setIcon(QIcon(QPixmap::fromImage(item->image()->qimage())));
      menu->addMenu(sub)->setEnabled(item->isEnabled());
      continue;
    }
    QAction* action = menu->addAction(QString::fromStdString(item->title()));
    action->setEnabled(item->isEnabled());
    if (item->image()) action->setIcon(QIcon(QPixmap::fromImage(item->image()->qimage())));
    // Both the on and the mixed state show as a plain check mark.
    if (item->state() != NSControlStateValueOff) {
      action->setCheckable(true);
      action->setChecked(true);
    }
    // The weak capture means the QAction does not keep a removed item alive, and a choice on an
    // item already gone is dropped.
    std::weak_ptr<NSMenuItem> weak = item;
    QObject::connect(action, &QAction::triggered, menu, [weak, chosen] {
      if (auto it = weak.lock()) chosen(it);
    });
  }
  return menu;
}

QMenu* NSMenu::popUpMenuPositioningItem_atLocation_inView(const std::shared_ptr<NSMenuItem>&, NSPoint location,
                                                          NSView* view) {
  QWidget* parent = view ? view->widget() : nullptr;
  QMenu* menu = MakeQMenu(parent, [](const std::shared_ptr<NSMenuItem>& item) { item->SendAction(); });
  // Qt deletes the QMenu when it closes, so the returned pointer is only good while the menu is
  // open.
  menu->setAttribute(Qt::WA_DeleteOnClose, true);
  // Qt measures y from the top, so in an unflipped view 200 points high, y 30 becomes 170. Without
  // a view, y stays 0 and the point is taken as global.
  QPoint at(int(location.x), 0);
  if (view) at.setY(int(view->isFlipped() ? location.y : view->frame().size.height - location.y));
  menu->popup(parent ? parent->mapToGlobal(at) : at);
  return menu;
}
