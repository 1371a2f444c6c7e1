// Menu items: a title, an optional image and check mark, a target and an
// action. Choosing the item (the user, or performAction) sends the action
// with the item as sender; setting the state or the title from code sends
// nothing.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/AppKitTypes.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSObject.h"

class NSMenu;

class NSMenuItem : public NSObject {
 public:
  static std::shared_ptr<NSMenuItem> initWithTitle_action_keyEquivalent(const std::string& title, SEL action,
                                                                        const std::string& keyEquivalent);
  static std::shared_ptr<NSMenuItem> separatorItem();

  const std::string& title() const { return title_; }
  void setTitle(const std::string& title);
  const SEL& action() const { return action_; }
  void setAction(SEL action) { action_ = std::move(action); }
  // Not retained; with no target the action travels the responder chain.
  std::shared_ptr<NSObject> target() const { return target_.lock(); }
  void setTarget(const std::shared_ptr<NSObject>& target);
  const std::string& keyEquivalent() const { return keyEquivalent_; }
  std::shared_ptr<NSImage> image() const { return image_; }
  void setImage(std::shared_ptr<NSImage> image);
  // The check mark: on, off or mixed.
  NSControlStateValue state() const { return state_; }
  void setState(NSControlStateValue state);
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden);
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);
  NSInteger tag() const { return tag_; }
  void setTag(NSInteger tag) { tag_ = tag; }
  bool isSeparatorItem() const { return separator_; }
  std::shared_ptr<NSMenu> submenu() const { return submenu_; }
  void setSubmenu(std::shared_ptr<NSMenu> submenu);
  bool hasSubmenu() const { return submenu_ != nullptr; }
  // The menu holding the item.
  std::shared_ptr<NSMenu> menu() const { return menu_.lock(); }

  // Sends the action as when the user chooses the item; false when it has
  // none, is disabled, or nobody took it.
  bool SendAction();

 private:
  friend class NSMenu;
  void Changed();
  std::string title_;
  SEL action_;
  std::weak_ptr<NSObject> target_;
  bool hasTarget_ = false;
  std::string keyEquivalent_;
  std::shared_ptr<NSImage> image_;
  NSControlStateValue state_ = NSControlStateValueOff;
  bool hidden_ = false;
  bool enabled_ = true;
  NSInteger tag_ = 0;
  bool separator_ = false;
  std::shared_ptr<NSMenu> submenu_;
  std::weak_ptr<NSMenu> menu_;
};
