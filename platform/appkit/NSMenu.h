// Menus: an ordered list of items (separators and submenus included). On
// screen a menu is a QMenu built from the items when it opens, so changes
// made while it is closed cost nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/NSMenuItem.h"

class QMenu;
class QWidget;
class NSEvent;
class NSView;

class NSMenu : public NSObject {
 public:
  explicit NSMenu(std::string title = {}) : title_(std::move(title)) {}
  static std::shared_ptr<NSMenu> initWithTitle(const std::string& title);

  const std::string& title() const { return title_; }
  void setTitle(const std::string& title) { title_ = title; }

  void addItem(const std::shared_ptr<NSMenuItem>& item);
  std::shared_ptr<NSMenuItem> addItemWithTitle_action_keyEquivalent(const std::string& title, SEL action,
                                                                    const std::string& keyEquivalent);
  void insertItem_atIndex(const std::shared_ptr<NSMenuItem>& item, NSInteger index);
  void removeItem(const std::shared_ptr<NSMenuItem>& item);
  void removeItemAtIndex(NSInteger index);
  void removeAllItems();
  const std::vector<std::shared_ptr<NSMenuItem>>& itemArray() const { return items_; }
  NSInteger numberOfItems() const { return static_cast<NSInteger>(items_.size()); }
  // nullptr when out of range.
  std::shared_ptr<NSMenuItem> itemAtIndex(NSInteger index) const;
  std::shared_ptr<NSMenuItem> itemWithTitle(const std::string& title) const;
  // -1 when the item is not in the menu.
  NSInteger indexOfItem(const NSMenuItem* item) const;
  NSInteger indexOfItemWithTitle(const std::string& title) const;
  std::shared_ptr<NSMenu> supermenu() const { return supermenu_.lock(); }

  // Chooses the item as the user would (its action is sent).
  void performActionForItemAtIndex(NSInteger index);
  // Sends the action of the first shown, enabled item (submenus included)
  // whose key equivalent the key pressed with Command is; false when none.
  bool performKeyEquivalent(NSEvent* event);

  // Builds the menu (and its submenus) as a QMenu owned by parent. A choice
  // made in it calls chosen with the item (after its own action, if any,
  // is left to the caller). Hidden items are left out.
  QMenu* MakeQMenu(QWidget* parent, std::function<void(const std::shared_ptr<NSMenuItem>&)> chosen) const;
  // Shows the menu at a point of the view (non-blocking); the choice sends
  // the item's action. Returns the QMenu on screen.
  QMenu* popUpMenuPositioningItem_atLocation_inView(const std::shared_ptr<NSMenuItem>& item, NSPoint location,
                                                    NSView* view);

  // Tells the owner (a pop-up button) that an item changed.
  std::function<void()> handlerItemsChanged;

 private:
  friend class NSMenuItem;
  void ItemChanged(NSMenuItem* item);
  void Adopt(const std::shared_ptr<NSMenuItem>& item);
  std::string title_;
  std::vector<std::shared_ptr<NSMenuItem>> items_;
  std::weak_ptr<NSMenu> supermenu_;
};
