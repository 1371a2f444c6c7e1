/*
 * Holds one menu item's state. The title, image, state, hidden, enabled and submenu setters report
 * through Changed to the menu that holds the item. SendAction delivers the action through the
 * application, either to the target that was set or, if none was set, along the responder chain.
 */
#include "platform/appkit/NSMenuItem.h"

#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSMenu.h"

std::shared_ptr<NSMenuItem> NSMenuItem::initWithTitle_action_keyEquivalent(const std::string& title, SEL action,
                                                                           const std::string& keyEquivalent) {
  auto item = std::make_shared<NSMenuItem>();
  item->title_ = title;
  item->action_ = std::move(action);
  item->keyEquivalent_ = keyEquivalent;
  return item;
}

std::shared_ptr<NSMenuItem> NSMenuItem::separatorItem() {
  auto item = std::make_shared<NSMenuItem>();
  item->separator_ = true;
  // Separators start disabled, and SendAction refuses them anyway.
  item->enabled_ = false;
  return item;
}

void NSMenuItem::Changed() {
  if (auto m = menu_.lock()) m->ItemChanged(this);
}

void NSMenuItem::setTitle(const std::string& title) {
  title_ = title;
  Changed();
}

void NSMenuItem::setTarget(const std::shared_ptr<NSObject>& target) {
  target_ = target;
  // Remembers that a target was set, so once that target is destroyed SendAction fails instead of
  // falling back to the responder chain.
  hasTarget_ = static_cast<bool>(target);
}

void NSMenuItem::setImage(std::shared_ptr<NSImage> image) {
  image_ = std::move(image);
  Changed();
}

void NSMenuItem::setState(NSControlStateValue state) {
  state_ = state;
  Changed();
}

void NSMenuItem::setHidden(bool hidden) {
  hidden_ = hidden;
  Changed();
}

void NSMenuItem::setEnabled(bool enabled) {
  enabled_ = enabled;
  Changed();
}

void NSMenuItem::setSubmenu(std::shared_ptr<NSMenu> submenu) {
  if (submenu_) submenu_->supermenu_.reset();
  submenu_ = std::move(submenu);
  // The new submenu points at this item's menu, which is empty until the item is adopted;
  // NSMenu::Adopt sets it at that point.
  if (submenu_) submenu_->supermenu_ = menu_;
  Changed();
}

bool NSMenuItem::SendAction() {
  if (!enabled_ || hidden_ || separator_ || !action_) return false;
  // Keeps the item alive while the action runs, since the action may remove it from its menu.
  auto keep = shared_from_this();
  if (hasTarget_) {
    auto t = target_.lock();
    if (!t) return false;
    return NSApplication::sharedApplication()->sendAction_to_from(action_, t.get(), this);
  }
  return NSApplication::sharedApplication()->sendAction_to_from(action_, nullptr, this);
}
