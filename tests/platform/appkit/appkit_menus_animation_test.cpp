// Menus, pop-ups and tab views (code changes send nothing, the user's do),
// view animations and the animator on the virtual clock, pan gestures, and
// text views holding long texts.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>

#include "platform/appkit/CAAnimation.h"
#include "platform/appkit/NSAnimation.h"
#include "platform/appkit/NSGestureRecognizer.h"
#include "platform/appkit/NSPopUpButton.h"
#include "platform/appkit/NSTabView.h"
#include "platform/appkit/NSTextView.h"
#include "platform/appkit/NSViewAnimator.h"
#include "platform/appkit/NSWindow.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/dispatch/Clock.h"

namespace {

// Each test's views go into a borderless 400 by 300 window, ordered front so their widgets exist
// for clicks and keys. The destructor orders the window out, so the window lasts exactly as long
// as the test's scope.
struct Screen {
  std::shared_ptr<NSWindow> window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(50, 50, 400, 300),
                                                                               NSWindowStyleMaskBorderless);
  explicit Screen(const std::vector<std::shared_ptr<NSView>>& views) {
    for (auto& v : views) window->contentView()->addSubview(v);
    window->makeKeyAndOrderFront(nullptr);
  }
  ~Screen() { window->orderOut(nullptr); }
};

// Serves as the action target for both the pop-up and its menu items, and records one entry per
// action call. The "popup:" or "item:" prefix shows which action ran.
class Log : public NSObject {
 public:
  void PopUpChose(NSObject* sender) { entries.push_back("popup:" + Title(sender)); }
  void ItemChose(NSObject* sender) { entries.push_back("item:" + Title(sender)); }
  // A menu item reports its own title and a pop-up reports its selected item's title; any other
  // sender gives "?".
  static std::string Title(NSObject* sender) {
    if (auto* i = dynamic_cast<NSMenuItem*>(sender)) return i->title();
    if (auto* p = dynamic_cast<NSPopUpButton*>(sender)) return p->titleOfSelectedItem();
    return "?";
  }
  std::vector<std::string> entries;
};

// A mouse event as the widget holding the grab receives it: the point is
// given in its window, so a widget that moved meanwhile still gets it right.
void Mouse(QWidget* grabber, QEvent::Type type, QPoint inWindow) {
  // The point is mapped into the grabber's coordinates at the moment of sending, not when the
  // gesture began.
  const QPoint local = grabber->mapFrom(grabber->window(), inWindow);
  // A press carries the left button as both changed and held. A move carries no changed button but
  // the left one held. A release carries the left button as changed and nothing held.
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, QPointF(local), QPointF(grabber->mapToGlobal(local)), button, held, Qt::NoModifier);
  QApplication::sendEvent(grabber, &event);
}

// findChildren searches recursively, so actions of child submenus are found too. The first action
// with that text wins, and nullptr comes back when none matches, which is how the hidden item's
// absence is checked.
QAction* ActionTitled(QMenu* menu, const QString& title) {
  for (QAction* a : menu->findChildren<QAction*>())
    if (a->text() == title) return a;
  return nullptr;
}

TEST(AppKitMenus, PopUpSelectionFromCodeIsSilentAndTheUsersChoiceIsSent) {
  zktest::AppKitDriver driver;
  auto log = std::make_shared<Log>();
  auto popup = NSPopUpButton::initWithFrame_pullsDown(NSMakeRect(10, 10, 160, 26), false);
  popup->setTarget(log);
  popup->setAction(ZK_SEL(Log, PopUpChose));
  auto menu = NSMenu::initWithTitle("MainMenu");
  // "Help" has no action of its own, so choosing it must fall back to the pop-up's action.
  menu->addItemWithTitle_action_keyEquivalent("Help", {}, "");
  auto about = menu->addItemWithTitle_action_keyEquivalent("About", ZK_SEL(Log, ItemChose), "");
  about->setTarget(log);
  menu->addItem(NSMenuItem::separatorItem());
  auto hidden = menu->addItemWithTitle_action_keyEquivalent("Language", {}, "");
  hidden->setHidden(true);
  // The submenu's title is not ASCII, and its item still has to reach the log through the parent
  // menu.
  auto languages = NSMenu::initWithTitle("语言");
  auto english = languages->addItemWithTitle_action_keyEquivalent("English", ZK_SEL(Log, ItemChose), "");
  english->setTarget(log);
  auto more = menu->addItemWithTitle_action_keyEquivalent("More", {}, "");
  more->setSubmenu(languages);
  popup->setMenu(menu);
  Screen screen({popup});
  driver.Process();
  // With nothing selected by code yet, the pop-up starts on the first item.
  EXPECT_EQ(popup->indexOfSelectedItem(), 0);

  // From code: the selection moves, nothing is sent, no check mark moves.
  popup->selectItemAtIndex(1);
  driver.Process();
  EXPECT_EQ(popup->titleOfSelectedItem(), "About");
  EXPECT_TRUE(log->entries.empty());
  EXPECT_EQ(about->state(), NSControlStateValueOff);

  // The user: a click opens the menu; the hidden item is not in it.
  driver.Click(*popup);
  // openMenu gives the QMenu currently shown by the click; the test triggers its actions directly
  // instead of clicking them.
  QMenu* open = popup->openMenu();
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(ActionTitled(open, "Language"), nullptr);
  ActionTitled(open, "Help")->trigger();  // no action of its own: the pop-up's
  driver.Process();
  EXPECT_EQ(popup->indexOfSelectedItem(), 0);
  // A user's choice puts the check mark on the chosen item, unlike the code selection above.
  EXPECT_EQ(menu->itemAtIndex(0)->state(), NSControlStateValueOn);
  // The menu is opened again before each further choice.
  popup->OpenMenu();
  ActionTitled(popup->openMenu(), "About")->trigger();  // its own action, not the pop-up's
  driver.Process();
  EXPECT_EQ(about->state(), NSControlStateValueOn);
  // Only one item carries the check mark: choosing About clears it from Help.
  EXPECT_EQ(menu->itemAtIndex(0)->state(), NSControlStateValueOff);
  popup->OpenMenu();
  ActionTitled(popup->openMenu(), "English")->trigger();  // a submenu's item
  driver.Process();
  // Help went through the pop-up's action, so its entry carries the pop-up prefix and the selected
  // title. About and English used their own actions.
  EXPECT_EQ(log->entries, (std::vector<std::string>{"popup:Help", "item:About", "item:English"}));

  // Setting a state or a title from code sends nothing either.
  about->setState(NSControlStateValueOff);
  about->setTitle("About Zemvok");
  // Still the three entries from the user's choices.
  EXPECT_EQ(log->entries.size(), 3u);
  // Retitling the selected item changes the title the pop-up reports.
  EXPECT_EQ(popup->titleOfSelectedItem(), "About Zemvok");
}

class TabWatcher : public NSTabViewDelegate {
 public:
  // Identifiers are recorded in the order the delegate is told of selections.
  void tabView_didSelectTabViewItem(NSTabView*, NSTabViewItem* item) override { selected.push_back(item->identifier()); }
  std::vector<std::string> selected;
};

TEST(AppKitMenus, TabViewShowsOnlyTheSelectedItemWhetherCodeOrAClickSelects) {
  zktest::AppKitDriver driver;
  auto tabs = std::make_shared<NSTabView>(NSMakeRect(0, 0, 300, 200));
  auto watcher = std::make_shared<TabWatcher>();
  tabs->setDelegate(watcher);
  for (const char* id : {"phone", "mail"}) {
    auto item = NSTabViewItem::initWithIdentifier(id);
    item->setLabel(id);
    tabs->addTabViewItem(item);
  }
  Screen screen({tabs});
  driver.Process();
  auto phone = tabs->tabViewItemAtIndex(0), mail = tabs->tabViewItemAtIndex(1);
  // The first item added is selected without a call, and only its view is shown.
  EXPECT_EQ(tabs->selectedTabViewItem(), phone);
  EXPECT_TRUE(mail->view()->isHidden());

  tabs->selectTabViewItemAtIndex(1);
  EXPECT_EQ(tabs->selectedTabViewItem(), mail);
  EXPECT_TRUE(phone->view()->isHidden());
  EXPECT_FALSE(mail->view()->isHidden());
  // The selected item's view is laid out in the content area, inside the tabs.
  EXPECT_EQ(mail->view()->frame(), tabs->contentRect());

  const NSRect tab = tabs->RectOfTabAtIndex(0);
  // The click lands at the centre of the first tab's rectangle, which the tab view computes
  // itself.
  driver.Click(*tabs, {tab.origin.x + tab.size.width / 2, tab.origin.y + tab.size.height / 2});
  EXPECT_EQ(tabs->selectedTabViewItem(), phone);
  // Both the code selection and the click reached the delegate. The default selection at setup did
  // not, so "mail" comes first.
  EXPECT_EQ(watcher->selected, (std::vector<std::string>{"mail", "phone"}));
  tabs->selectTabViewItemWithIdentifier("nothing");  // unknown: stays
  EXPECT_EQ(tabs->selectedTabViewItem(), phone);

  // Without tabs the items fill the view and only code switches them.
  tabs->setTabViewType(NSNoTabsNoBorder);
  // Without tabs the item's view takes the whole bounds, and the tab rectangles are empty so
  // clicks cannot hit a tab.
  EXPECT_EQ(phone->view()->frame(), tabs->bounds());
  EXPECT_TRUE(NSIsEmptyRect(tabs->RectOfTabAtIndex(0)));
}

class EndWatcher : public NSAnimationDelegate {
 public:
  // One watcher is shared by all four animations, so it counts every end.
  void animationDidEnd(NSAnimation*) override { ++ended; }
  int ended = 0;
};

TEST(AppKitAnimation, FourSideBySideSlidesFadeInAtTheStartAndHideAtTheEnd) {
  // On the virtual clock, time moves only through driver.Advance, so the sampled frames and alphas
  // are deterministic.
  zk::VirtualTimeScope virtualTime;
  zktest::AppKitDriver driver;
  auto outgoing = std::make_shared<NSView>(NSMakeRect(0, 0, 100, 100));
  auto incoming = std::make_shared<NSView>(NSMakeRect(300, 0, 100, 100));
  // The fade-in must unhide this view itself when it starts.
  incoming->setHidden(true);
  auto strip = std::make_shared<NSView>(NSMakeRect(0, 200, 50, 20));
  auto button = std::make_shared<NSView>(NSMakeRect(0, 250, 50, 20));
  Screen screen({outgoing, incoming, strip, button});
  auto watcher = std::make_shared<EndWatcher>();
  std::vector<std::shared_ptr<NSViewAnimation>> animations;
  // Each call builds one animation for one view with a 0.3 s duration. The effect key is set only
  // when an effect is given. Nonblocking mode lets startAnimation return at once, so the driver
  // can step time.
  auto add = [&](std::shared_ptr<NSView> v, NSRect from, NSRect to, const std::string& effect) {
    NSViewAnimationDictionary d{{NSViewAnimationTargetKey, v},
                                {NSViewAnimationStartFrameKey, from},
                                {NSViewAnimationEndFrameKey, to}};
    if (!effect.empty()) d[NSViewAnimationEffectKey] = effect;
    auto a = NSViewAnimation::initWithViewAnimations({d});
    a->setDuration(0.3);
    a->setAnimationBlockingMode(NSAnimationNonblocking);
    a->setDelegate(watcher);
    animations.push_back(a);
  };
  add(outgoing, NSMakeRect(0, 0, 100, 100), NSMakeRect(-100, 0, 100, 100), NSViewAnimationFadeOutEffect);
  add(incoming, NSMakeRect(100, 0, 100, 100), NSMakeRect(0, 0, 100, 100), NSViewAnimationFadeInEffect);
  add(strip, NSMakeRect(0, 200, 50, 20), NSMakeRect(200, 200, 50, 20), "");
  add(button, NSMakeRect(0, 250, 50, 20), NSMakeRect(-200, 250, 50, 20), "");
  // They start one after another but at the same virtual instant.
  for (auto& a : animations) a->startAnimation();

  // At the start: all four running; the fade-in's view is shown, transparent.
  for (auto& a : animations) EXPECT_TRUE(a->isAnimating());
  EXPECT_FALSE(incoming->isHidden());
  EXPECT_EQ(incoming->alphaValue(), 0.0);
  // The start frame replaces the view's own frame at x 300 as soon as the animation starts.
  EXPECT_EQ(incoming->frame().origin.x, 100);
  EXPECT_EQ(outgoing->alphaValue(), 1.0);

  // 0.15 s is half of 0.3 s, so each view is strictly between its start and end.
  driver.Advance(0.15);  // half way: everything moves together
  for (auto& a : animations) EXPECT_TRUE(a->isAnimating());
  EXPECT_GT(incoming->frame().origin.x, 0);
  EXPECT_LT(incoming->frame().origin.x, 100);
  EXPECT_GT(incoming->alphaValue(), 0.0);
  EXPECT_LT(outgoing->alphaValue(), 1.0);
  EXPECT_FALSE(outgoing->isHidden());
  EXPECT_GT(strip->frame().origin.x, 0);
  EXPECT_LT(button->frame().origin.x, 0);

  // 0.15 + 0.2 = 0.35 s, past the 0.3 s duration.
  driver.Advance(0.2);  // past 0.3 s: the end frames; the outgoing view hidden
  for (auto& a : animations) EXPECT_FALSE(a->isAnimating());
  EXPECT_EQ(watcher->ended, 4);
  EXPECT_EQ(outgoing->frame(), NSMakeRect(-100, 0, 100, 100));
  // Fading out ends with the view hidden and its alpha restored to 1, so showing it later needs no
  // alpha reset.
  EXPECT_TRUE(outgoing->isHidden());
  EXPECT_EQ(outgoing->alphaValue(), 1.0);
  EXPECT_EQ(incoming->frame(), NSMakeRect(0, 0, 100, 100));
  EXPECT_EQ(incoming->alphaValue(), 1.0);
  EXPECT_EQ(strip->frame().origin.x, 200);
  EXPECT_EQ(button->frame().origin.x, -200);
}

// A view with an animatable key of its own.
class Gauge : public NSView {
 public:
  using NSView::NSView;
  // Only "level" gets its own 0.5 s basic animation; every other key keeps the view's default.
  std::shared_ptr<CAAnimation> animationForKey(const std::string& key) override {
    if (key != "level") return NSView::animationForKey(key);
    auto a = CABasicAnimation::animationWithKeyPath(key);
    a->setDuration(0.5);
    return a;
  }
  // Values travel as vectors; "level" is a one-element vector.
  std::vector<double> animatableValueForKey(const std::string& key) const override {
    return key == "level" ? std::vector<double>{level} : NSView::animatableValueForKey(key);
  }
  // Returning true tells the caller the key was handled. The value is taken from the first
  // element, so v must not be empty.
  bool setAnimatableValue_forKey(const std::vector<double>& v, const std::string& key) override {
    if (key != "level") return NSView::setAnimatableValue_forKey(v, key);
    level = v[0];
    return true;
  }
  double level = 0;
};

TEST(AppKitAnimation, AnimatorTakesTheImplicitDurationOrTheKeysOwnAnimation) {
  zk::VirtualTimeScope virtualTime;
  zktest::AppKitDriver driver;
  auto gauge = std::make_shared<Gauge>(NSMakeRect(0, 0, 50, 50));
  Screen screen({gauge});
  // Alpha has no animation of its own in Gauge, so it takes the implicit duration (0.25 s per the
  // later step), while level takes 0.5 s.
  gauge->animator()->setAlphaValue(0);
  gauge->animator()->setDoubleValue_forKey(10, "level");
  gauge->animator()->setDoubleValue_forKey(5, "unknown");  // not animatable: nothing happens
  // Through the animator the value does not jump; at time zero alpha is still 1.
  EXPECT_EQ(gauge->alphaValue(), 1.0);
  // 0.125 s is half of the 0.25 s default.
  driver.Advance(0.125);
  EXPECT_GT(gauge->alphaValue(), 0.0);
  EXPECT_LT(gauge->alphaValue(), 1.0);
  // At 0.275 s alpha is done, but level is only about half way through its 0.5 s.
  driver.Advance(0.15);  // past the 0.25 s default
  EXPECT_EQ(gauge->alphaValue(), 0.0);
  EXPECT_FALSE(NSViewAnimator::IsAnimating(gauge.get(), "alphaValue"));
  EXPECT_GT(gauge->level, 0.0);
  EXPECT_LT(gauge->level, 10.0);
  EXPECT_TRUE(NSViewAnimator::IsAnimating(gauge.get(), "level"));
  // 0.575 s in total, past level's 0.5 s.
  driver.Advance(0.3);
  EXPECT_EQ(gauge->level, 10.0);
  // A second change restarts from where the value stands.
  gauge->animator()->setDoubleValue_forKey(0, "level");
  driver.Advance(0.1);
  EXPECT_LT(gauge->level, 10.0);
  // Redirected mid-way, it starts from wherever level stood; 0.6 s covers the full 0.5 s, so it
  // ends exactly at 20.
  gauge->animator()->setDoubleValue_forKey(20, "level");
  driver.Advance(0.6);
  EXPECT_EQ(gauge->level, 20.0);
}

class PanLog : public NSObject {
 public:
  void Panned(NSObject* sender) {
    // The action is only attached to a pan recognizer, so the sender is cast without a check.
    auto* pan = static_cast<NSPanGestureRecognizer*>(sender);
    states.push_back(pan->state());
    // The translation is taken in the recognizer's own view and overwritten on each call, so only
    // the last call's value remains.
    last = pan->translationInView(pan->view().get());
  }
  std::vector<NSGestureRecognizerState> states;
  NSPoint last;
};

TEST(AppKitGestures, PanReportsBeganChangedEndedWithTheTranslationUpwardsPositive) {
  zktest::AppKitDriver driver;
  auto log = std::make_shared<PanLog>();
  auto knob = std::make_shared<NSView>(NSMakeRect(100, 100, 40, 40));
  knob->addGestureRecognizer(NSPanGestureRecognizer::initWithTarget_action(log, ZK_SEL(PanLog, Panned)));
  Screen screen({knob});
  driver.Process();
  QWidget* top = knob->widget()->window();
  // The knob's centre, (20, 20) in its 40 by 40 widget, is given in window coordinates because
  // Mouse maps from the window.
  const QPoint start = knob->widget()->mapTo(top, QPoint(20, 20));
  QWidget* w = knob->widget();
  Mouse(w, QEvent::MouseButtonPress, start);
  // The first move past the press begins the pan, and the second changes it.
  Mouse(w, QEvent::MouseMove, start + QPoint(5, 0));
  Mouse(w, QEvent::MouseMove, start + QPoint(30, 20));  // right and down on screen
  Mouse(w, QEvent::MouseButtonRelease, start + QPoint(30, 20));
  driver.Process();
  EXPECT_EQ(log->states, (std::vector<NSGestureRecognizerState>{NSGestureRecognizerStateBegan,
                                                                 NSGestureRecognizerStateChanged,
                                                                 NSGestureRecognizerStateEnded}));
  // The drag was 30 right and 20 down on screen; with y upward this is (30, -20).
  EXPECT_EQ(log->last, (NSPoint{30, -20}));
  // A click without a drag is no pan.
  Mouse(w, QEvent::MouseButtonPress, start);
  Mouse(w, QEvent::MouseButtonRelease, start);
  driver.Process();
  // Press and release with no move add no state.
  EXPECT_EQ(log->states.size(), 3u);
}

TEST(AppKitText, TextViewReplacesLongTextsWholeAndReadOnlyIgnoresTyping) {
  zktest::AppKitDriver driver;
  auto text = std::make_shared<NSTextView>(NSMakeRect(0, 0, 300, 200));
  text->setEditable(false);
  Screen screen({text});
  std::string listing;
  // 100000 lines, each ending in a newline.
  for (int i = 0; i < 100000; ++i) listing += "folder/file" + std::to_string(i) + ".txt\n";
  // Setting the text through the storage's mutable string replaces it whole.
  text->textStorage().mutableString().setString(listing);
  EXPECT_EQ(text->string(), listing);
  // The listing is ASCII, so its UTF-16 length equals its byte count.
  EXPECT_EQ(text->textStorage().length(), listing.size());
  // Not editable, so the typed keys leave the text unchanged.
  driver.Type(*text, "typed");
  EXPECT_EQ(text->string(), listing);
  text->textStorage().mutableString().setString("");
  EXPECT_EQ(text->string(), "");
  text->setString("短文本 — text");
  // 短文本 is 3 units, the spaces 2, the dash 1 and "text" 4, giving 10; the UTF-8 byte count would
  // be 18.
  EXPECT_EQ(text->textStorage().length(), 10u);  // UTF-16 units
}

}  // namespace
