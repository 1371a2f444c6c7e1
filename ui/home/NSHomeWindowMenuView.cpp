/*
 * Builds the menu button at the right end of the navigation strip and the pull-down behind it, and
 * keeps both in step with the stored interface language. Construction runs LoadMenu first, which
 * makes the pop-up, its eight entries and the language submenu, then adds the background, divider
 * and icon and raises the pop-up above them. Each entry runs its action and then ResetPopUp. A
 * language pick goes through ChooseLanguage, which stores the index, moves the check mark, calls
 * handlerUpdateLanguage and re-titles this menu and any loaded helper windows.
 */
#include "ui/home/NSHomeWindowMenuView.h"

#include "app/NSLanguage.h"
#include "app/NSTools.h"
#include "platform/appkit/NSColor.h"
#include "platform/appkit/NSImage.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "ui/home/HomeLinks.h"
#include "ui/home/NSKextWindow.h"
#include "ui/home/NSScanRangeSetWindow.h"
#include "ui/home/NSWindowsAbout.h"
#include "ui/settings/NSSetWindow.h"

namespace {

// Held on the heap and never freed, so the callback stays valid even during static destruction at
// exit; it stays empty until SetShowUpdate is called.
std::function<void()>& ShowUpdate() {
  static auto* f = new std::function<void()>();
  return *f;
}
std::function<void()>& ShowFeedback() {
  static auto* f = new std::function<void()>();
  return *f;
}

struct Entry {
  const char* key;
  const char* image;
};
// Ordered as items_ and the action table in LoadMenu; index 3 is the entry that carries the
// language submenu.
const Entry kEntries[8] = {{"使用帮助", "Menu_Tutorial"}, {"高级设置", "Menu_Set"},     {"打开日志", "Menu_OpenLog"},
                           {"语言", "Menu_Language"},     {"检查更新", "Menu_Update"},   {"隐私协议", "Menu_Privacy"},
                           {"意见反馈", "Menu_Feedback"}, {"关于我们", "Menu_About"}};

// The language entries in menu order: title and the index NSLanguage keeps.
struct Language {
  const char* title;  // nullptr: the localised follow-the-system entry
  int64_t index;
  const char* action;
};
// Menu order differs from NSLanguage's indices: Deutsch is shown third but stored as 5, so lookups
// must go through the index field, never the position.
const Language kLanguages[13] = {
    {nullptr, NSLanguage::kFollowSystem, "MenuSysEvent:"}, {"English", 0, "MenuGBEvent:"},
    {"Deutsch", 5, "MenuDEEvent:"},  {"Русский", 6, "MenuRUEvent:"},     {"日本語", 3, "MenuJPEvent:"},
    {"한국어", 4, "MenuKREvent:"},     {"简体中文", 1, "MenuCNEvent:"},      {"繁體中文", 2, "MenuHKEvent:"},
    {"العربية", 7, "MenuEGEvent:"},   {"Português", 8, "MenuPTEvent:"},   {"Español", 9, "MenuESEvent:"},
    {"Français", 10, "MenuFREvent:"}, {"Bahasa Indonesia", 11, "MenuIDEvent:"}};

}  // namespace

void NSHomeWindowMenuView::SetShowUpdate(std::function<void()> show) { ShowUpdate() = std::move(show); }
void NSHomeWindowMenuView::SetShowFeedback(std::function<void()> show) { ShowFeedback() = std::move(show); }

std::shared_ptr<NSHomeWindowMenuView> NSHomeWindowMenuView::initWithHomeMenu_PointY_SizeH(float x, float y, float h,
                                                                                          float width) {
  // The frame is placed to the left of x, so x is the right edge; for example, x 1000 and width 60
  // give an origin of 940.
  auto view = std::make_shared<NSHomeWindowMenuView>(NSMakeRect(x - width, y, width, h));
  view->LoadMenu();
  view->BackgroundView_ = std::make_shared<NSViewColor>(NSMakeRect(0, 0, width, h));
  view->BackgroundView_->setBackgroundColor(NSColorExternal::ColorHex("eef3f7"));
  view->addSubview(view->BackgroundView_);
  // A 1-pixel divider, 25 high, centred vertically; drawRect keeps it centred when the height
  // changes.
  view->Line_ = std::make_shared<NSViewColor>(NSMakeRect(5, (h - 25) / 2, 1, 25));
  view->Line_->setBackgroundColor(NSColor::colorWithSRGBRed_green_blue_alpha(210 / 255.0, 210 / 255.0, 210 / 255.0, 1));
  view->addSubview(view->Line_);
  // A 30×30 icon centred in the view; with width 60 it sits at x 15.
  view->MenuIcon_ = std::make_shared<NSImageView>(NSMakeRect((width - 30) / 2, (h - 30) / 2, 30, 30));
  view->MenuIcon_->setImage(NSImage::imageNamed("HomeMenuBt"));
  view->addSubview(view->MenuIcon_);
  // The pop-up takes the icon's place and lies on top of it, so a click on
  // the icon opens the menu.
  view->PopUpBt_->setFrame(view->MenuIcon_->frame());
  // Removing and adding it again moves it to the end of the subview list, above the background and
  // icon that were added after LoadMenu had already placed it.
  view->PopUpBt_->removeFromSuperview();
  view->addSubview(view->PopUpBt_);
  return view;
}

void NSHomeWindowMenuView::LoadMenu() {
  // frame() here is the frame passed to the constructor, since LoadMenu runs before any resize.
  PopUpBt_ = NSPopUpButton::initWithFrame_pullsDown(NSMakeRect(0, 0, 50, frame().size.height), true);
  // Nearly transparent, so the icon shows through while the button still takes the click.
  PopUpBt_->setAlphaValue(0.02);
  MenuMain_ = NSMenu::initWithTitle("MainMenu");
  PopUpBt_->setMenu(MenuMain_);
  // Needs the object to be owned by a shared_ptr already, which the make_shared in
  // initWithHomeMenu_PointY_SizeH ensures.
  auto self = shared_from_this();
  const SEL actions[8] = {ZK_SEL(NSHomeWindowMenuView, MenuItemTutorialEvent), ZK_SEL(NSHomeWindowMenuView, MenuItemSetEvent),
                          ZK_SEL(NSHomeWindowMenuView, MenuItemOpenLogEvent), ZK_SEL(NSHomeWindowMenuView, MenuItemLanguageEvent),
                          ZK_SEL(NSHomeWindowMenuView, MenuItemUpdateEvent), ZK_SEL(NSHomeWindowMenuView, MenuItemPrivacyEvent),
                          ZK_SEL(NSHomeWindowMenuView, MenuItemFeedbackEvent), ZK_SEL(NSHomeWindowMenuView, MenuItemAboutEvent)};
  for (int i = 0; i < 8; ++i) {
    items_[i] = NSMenuItem::initWithTitle_action_keyEquivalent(LocalizedText(kEntries[i].key), actions[i], "");
    items_[i]->setImage(NSImage::imageNamed(kEntries[i].image));
    items_[i]->setTarget(self);
  }
  // The language submenu.
  MenuLanguage_ = NSMenu::initWithTitle(LocalizedText("语言"));
  for (int i = 0; i < 13; ++i) {
    const int64_t index = kLanguages[i].index;
    const std::string title = kLanguages[i].title ? kLanguages[i].title : LocalizedText("跟随系统");
    // The action holds only a weak reference, so the menu item does not keep the view alive; once
    // the view is gone, the action does nothing and returns false.
    std::weak_ptr<NSObject> weak = weak_from_this();
    languages_[i] = NSMenuItem::initWithTitle_action_keyEquivalent(
        title,
        SEL{kLanguages[i].action,
            [weak, index](NSObject*, NSObject*) -> bool {
              auto v = std::dynamic_pointer_cast<NSHomeWindowMenuView>(weak.lock());
              if (v) v->ChooseLanguage(index);
              return static_cast<bool>(v);
            }},
        "");
    languages_[i]->setTarget(self);
    MenuLanguage_->addItem(languages_[i]);
  }
  // Puts the check mark on the entry for the language stored when the menu is built.
  SelectLanguage(NSLanguage::shareInstance()->Language());
  items_[3]->setSubmenu(MenuLanguage_);
  // The language entry appears only in the international edition.
  items_[3]->setHidden(NSLanguage::shareInstance()->International() == 0);

  // Entries 0–3, then 4–6, then 7, with a separator between each group.
  for (int i = 0; i < 4; ++i) MenuMain_->addItem(items_[i]);
  MenuMain_->addItem(NSMenuItem::separatorItem());
  for (int i = 4; i < 7; ++i) MenuMain_->addItem(items_[i]);
  MenuMain_->addItem(NSMenuItem::separatorItem());
  MenuMain_->addItem(items_[7]);
  for (auto& item : PopUpBt_->itemArray()) item->setState(NSControlStateValueOff);
  addSubview(PopUpBt_);
}

// Entry 0 is skipped because it is the follow-system entry. Any index not in the table, such as
// the follow-system one, falls back to that entry; index 5 returns the Deutsch entry at position
// 2.
std::shared_ptr<NSMenuItem> NSHomeWindowMenuView::LanguageItem(int64_t index) const {
  for (int i = 1; i < 13; ++i)
    if (kLanguages[i].index == index) return languages_[i];
  return languages_[0];
}

void NSHomeWindowMenuView::SelectLanguage(int64_t language) {
  for (auto& item : languages_) item->setState(NSControlStateValueOff);
  LanguageItem(language)->setState(NSControlStateValueOn);
}

void NSHomeWindowMenuView::ChooseLanguage(int64_t index) {
  auto language = NSLanguage::shareInstance();
  // Choosing the current language does nothing: no handler call, no re-titling.
  if (language->Language() == index) return;
  language->setLanguage(index);
  // Reads the language back from the store instead of using index, so the check mark matches what
  // the store actually holds.
  SelectLanguage(language->Language());
  if (handlerUpdateLanguage) handlerUpdateLanguage();
  UpdateLanguage();
}

void NSHomeWindowMenuView::UpdateLanguage() {
  for (int i = 0; i < 8; ++i) items_[i]->setTitle(LocalizedText(kEntries[i].key));
  languages_[0]->setTitle(LocalizedText("跟随系统"));
  MenuLanguage_->setTitle(LocalizedText("语言"));
  // Only windows already loaded are re-titled; the others localise themselves when they load, as
  // NSKextWindow::windowDidLoad does.
  if (auto about = NSWindowsAbout::shareInstance(); about->isWindowLoaded()) about->UpdateLanguage();
  if (auto set = NSSetWindow::shareInstance(); set->isWindowLoaded()) set->UpdateLanguage();
  if (auto kext = NSKextWindow::shareInstance(); kext->isWindowLoaded()) kext->UpdateLanguage();
  if (auto range = NSScanRangeSetWindow::shareInstance(); range->isWindowLoaded()) range->UpdateLanguage();
}

// Clears the selection and every check mark so no main entry keeps the mark the pop-up sets on the
// item last chosen.
void NSHomeWindowMenuView::ResetPopUp() {
  PopUpBt_->selectItemAtIndex(0);
  for (auto& item : PopUpBt_->itemArray()) item->setState(NSControlStateValueOff);
}

std::string NSHomeWindowMenuView::TutorialURL() {
  // The international edition reads the address from the localised text table; the domestic
  // edition uses one fixed address.
  if (NSLanguage::shareInstance()->International() != 0) return LocalizedText("HelpUrl");
  return "https://www.zemvok.cn/help.html";
}

std::string NSHomeWindowMenuView::PrivacyURL() {
  if (NSLanguage::shareInstance()->International() != 0)
    return std::string(home_links::kInternationalSite) + "/privacy/";
  return std::string(home_links::kDomesticSite) + "/pdf/tos.html";
}

void NSHomeWindowMenuView::MenuItemTutorialEvent(NSObject*) {
  home_links::OpenURL(TutorialURL());
  ResetPopUp();
}

void NSHomeWindowMenuView::MenuItemSetEvent(NSObject*) {
  NSSetWindow::shareInstance()->showWindow(nullptr);
  ResetPopUp();
}

void NSHomeWindowMenuView::MenuItemOpenLogEvent(NSObject*) {
  // Does nothing when no log path is available.
  if (auto folder = NSTools::shareInstance()->LogFilePath()) home_links::OpenURL(*folder);
  ResetPopUp();
}

void NSHomeWindowMenuView::MenuItemLanguageEvent(NSObject*) { ResetPopUp(); }

void NSHomeWindowMenuView::MenuItemUpdateEvent(NSObject*) {
  if (ShowUpdate()) ShowUpdate()();
  ResetPopUp();
}

void NSHomeWindowMenuView::MenuItemPrivacyEvent(NSObject*) {
  home_links::OpenURL(PrivacyURL());
  ResetPopUp();
}

void NSHomeWindowMenuView::MenuItemFeedbackEvent(NSObject*) {
  // The international edition opens the localised service page; the domestic edition shows the
  // feedback form, if one was set.
  if (NSLanguage::shareInstance()->International() != 0) home_links::OpenURL(LocalizedText("ServiceURL"));
  else if (ShowFeedback()) ShowFeedback()();
  ResetPopUp();
}

void NSHomeWindowMenuView::MenuItemAboutEvent(NSObject*) {
  NSWindowsAbout::shareInstance()->Show(this);
  ResetPopUp();
}

void NSHomeWindowMenuView::drawRect(NSRect dirtyRect) {
  NSView::drawRect(dirtyRect);
  NSRect line = Line_->frame();
  // Re-centres the divider for the current height; for example, a height of 60 puts the 25-high
  // line at y 17.5.
  Line_->setFrameOrigin(NSMakePoint(5, (frame().size.height - line.size.height) / 2));
}
