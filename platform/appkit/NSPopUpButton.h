// A pop-up button: shows the selected item's title; a click opens its menu
// below it. Choosing an item selects it (a pop-up, not a pull-down, puts the
// check mark on it and takes it off the others) and sends the item's action,
// or the button's own when the item has none. Selecting from code sends
// nothing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/NSControl.h"
#include "platform/appkit/NSMenu.h"

class QMenu;

class NSPopUpButton : public NSControl {
 public:
  explicit NSPopUpButton(NSRect frame = {}, bool pullsDown = false);
  static std::shared_ptr<NSPopUpButton> initWithFrame_pullsDown(NSRect frame, bool pullsDown);

  std::shared_ptr<NSMenu> menu() const { return menu_; }
  void setMenu(std::shared_ptr<NSMenu> menu);
  bool pullsDown() const { return pullsDown_; }
  void setPullsDown(bool on);

  const std::vector<std::shared_ptr<NSMenuItem>>& itemArray() const { return menu_->itemArray(); }
  NSInteger numberOfItems() const { return menu_->numberOfItems(); }
  void addItemWithTitle(const std::string& title);
  void addItemsWithTitles(const std::vector<std::string>& titles);
  void removeAllItems();
  std::shared_ptr<NSMenuItem> itemAtIndex(NSInteger index) const { return menu_->itemAtIndex(index); }
  std::shared_ptr<NSMenuItem> lastItem() const;

  // -1 when nothing is selected.
  NSInteger indexOfSelectedItem() const;
  std::shared_ptr<NSMenuItem> selectedItem() const { return selected_.lock(); }
  std::string titleOfSelectedItem() const;
  void selectItemAtIndex(NSInteger index);
  void selectItem(const std::shared_ptr<NSMenuItem>& item);
  void selectItemWithTitle(const std::string& title);
  std::string stringValue() const override { return titleOfSelectedItem(); }

  void drawRect(NSRect dirtyRect) override;
  void mouseDown(NSEvent* event) override;

  // The menu on screen while it is open, else nullptr.
  QMenu* openMenu() const;
  // Opens the menu under the button, as a click does.
  QMenu* OpenMenu();

 private:
  void UserChose(const std::shared_ptr<NSMenuItem>& item);
  void Watch();
  std::shared_ptr<NSMenu> menu_;
  std::weak_ptr<NSMenuItem> selected_;
  bool pullsDown_ = false;
  QMenu* open_ = nullptr;
};
