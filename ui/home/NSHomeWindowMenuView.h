// The menu button at the right end of the home window's navigation strip
// and the drop-down behind it: help, settings, log folder, interface
// language, update check, privacy page, feedback and About. Choosing a
// language stores it, re-localises the menu and asks the home window to
// re-localise the rest.
#pragma once

#include <functional>
#include <memory>

#include "platform/appkit/NSImageView.h"
#include "platform/appkit/NSMenu.h"
#include "platform/appkit/NSMenuItem.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSView.h"
#include "toolkit/ui/NSViewColor.h"

class NSHomeWindowMenuView : public NSView {
 public:
  // The strip's right edge x, its y and height; the view is `width` wide
  // at the right end.
  static std::shared_ptr<NSHomeWindowMenuView> initWithHomeMenu_PointY_SizeH(float x, float y, float h, float width);
  explicit NSHomeWindowMenuView(NSRect frame) : NSView(frame) {}
  void drawRect(NSRect dirtyRect) override;

  std::function<void()> handlerUpdateLanguage;
  // Windows that live with other parts of the application: the update
  // check and the domestic feedback form. Unset: the entries do nothing.
  static void SetShowUpdate(std::function<void()> show);
  static void SetShowFeedback(std::function<void()> show);

  void LoadMenu();
  void SelectLanguage(int64_t language);
  void UpdateLanguage();

  void MenuItemTutorialEvent(NSObject*);
  void MenuItemSetEvent(NSObject*);
  void MenuItemOpenLogEvent(NSObject*);
  void MenuItemLanguageEvent(NSObject*);
  void MenuItemUpdateEvent(NSObject*);
  void MenuItemPrivacyEvent(NSObject*);
  void MenuItemFeedbackEvent(NSObject*);
  void MenuItemAboutEvent(NSObject*);
  // The language entries: index into the table of languages below.
  void ChooseLanguage(int64_t index);

  // Addresses by edition.
  static std::string TutorialURL();
  static std::string PrivacyURL();

  std::shared_ptr<NSPopUpButton> PopUpBt() const { return PopUpBt_; }
  std::shared_ptr<NSMenu> MenuMain() const { return MenuMain_; }
  std::shared_ptr<NSMenu> MenuLanguage() const { return MenuLanguage_; }
  std::shared_ptr<NSMenuItem> MenuItemLanguage() const { return items_[3]; }
  std::shared_ptr<NSMenuItem> Item(int i) const { return items_[i]; }
  // The language entry shown for an index of NSLanguage.
  std::shared_ptr<NSMenuItem> LanguageItem(int64_t index) const;

 private:
  void ResetPopUp();
  std::shared_ptr<NSViewColor> BackgroundView_;
  std::shared_ptr<NSViewColor> Line_;
  std::shared_ptr<NSImageView> MenuIcon_;
  std::shared_ptr<NSPopUpButton> PopUpBt_;
  std::shared_ptr<NSMenu> MenuMain_;
  std::shared_ptr<NSMenu> MenuLanguage_;
  std::shared_ptr<NSMenuItem> items_[8];
  std::shared_ptr<NSMenuItem> languages_[13];
};
