/*
 * Runs the single About window. shareInstance makes the controller on first use, and its
 * constructor registers BuildAboutNib under the nib name, so loading the window builds the views
 * and records them as outlets. windowDidLoad styles the card, sets the icon and calls ShowContent.
 * ShowContent fills the title, version, site button and application name from localized text and
 * the bundle's info dictionary, then places the name and icon together. It does nothing before the
 * window is loaded, so UpdateLanguage only affects a loaded window.
 */
#include "ui/home/NSWindowsAbout.h"

#include <mutex>

#include "app/NSLanguage.h"
#include "platform/appkit/NSColor.h"
#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSImage.h"
#include "platform/foundation/Bundle.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "toolkit/ui/NSString+MyExtensionsMeasure.h"
#include "toolkit/ui/SmallWindowLook.h"
#include "toolkit/ui/NSViewEffect.h"
#include "ui/home/HomeLinks.h"
#include "ui/home/HomeNibHelpers.h"

using NSColorExternal::ColorHex;

namespace {

// Allocated once and never deleted, so the slot stays usable even during static destruction.
std::shared_ptr<NSWindowsAbout>& Shared() {
  static auto* shared = new std::shared_ptr<NSWindowsAbout>();
  return *shared;
}

std::string InfoText(const char* key) {
  // Returns an empty string when the key is missing or its value isn't a string.
  const zk::PlistValue* v = NSBundle::mainBundle()->objectForInfoDictionaryKey(key);
  return v ? v->stringValue().value_or("") : std::string();
}

std::shared_ptr<NSWindow> BuildAboutNib(NSWindowController& owner) {
  auto window = NSWindow::windowWithContentRect_styleMask(
      NSMakeRect(0, 0, 440, 260), NSWindowStyleMaskTitled | NSWindowStyleMaskClosable);
  // Escape closes it as its close box does.
  window->setClosesOnEscape(true);
  window->center();
  // ShowContent later replaces the logo and name positions set here; the other views keep theirs.
  auto card = home_nib::Card(owner, "ContentView", NSMakeRect(20, 20, 400, 220));
  window->contentView()->addSubview(card);
  auto logo = std::make_shared<NSImageView>(NSMakeRect(113, 120, 64, 64));
  owner.setOutlet("Logo", logo);
  auto name = home_nib::Label(owner, "AppName", NSMakeRect(182, 130, 100, 22), 18);
  auto version = home_nib::Label(owner, "ShowVersion", NSMakeRect(20, 80, 360, 20), 13);
  version->setAlignment(NSTextAlignmentCenter);
  auto official = std::make_shared<NSButton>(NSMakeRect(20, 30, 360, 28));
  official->setBordered(false);
  official->setFont(NSFont::systemFontOfSize(13));
  // The target is the owning controller, so clicks reach OfficialButtonEvent on it.
  official->setTarget(owner.shared_from_this());
  official->setAction(ZK_SEL(NSWindowsAbout, OfficialButtonEvent));
  owner.setOutlet("OfficialButton", official);
  for (auto v : std::initializer_list<std::shared_ptr<NSView>>{logo, name, version, official}) card->addSubview(v);
  return window;
}

}  // namespace

std::shared_ptr<NSWindowsAbout> NSWindowsAbout::shareInstance() {
  auto& shared = Shared();
  if (!shared) shared = std::make_shared<NSWindowsAbout>();
  return shared;
}

void NSWindowsAbout::resetSharedInstance() {
  auto& shared = Shared();
  // Hides the window before dropping the pointer. Callers still holding the old controller keep
  // it.
  if (shared && shared->isWindowLoaded()) shared->window()->orderOut(nullptr);
  shared.reset();
}

NSWindowsAbout::NSWindowsAbout() : NSWindowController("NSWindowsAbout") {
  static std::once_flag registered;
  // resetSharedInstance lets more controllers be built, but the builder is registered only by the
  // first.
  std::call_once(registered, [] { NSNib::registerBuilder("NSWindowsAbout", &BuildAboutNib); });
}

void NSWindowsAbout::Show(void*) { showWindow(nullptr); }

void NSWindowsAbout::windowDidLoad() {
  auto w = window();
  SmallWindowLook(*w, ContentView().get());
  Logo()->setImage(NSImage::imageNamed("AppIcon"));
  ShowContent();
}

float NSWindowsAbout::widthForString_fontSize(const std::optional<std::string>& text, float fontSize) {
  // With no name the width is 0. Otherwise the name is measured at the given size, capped at 360,
  // the width of the version line.
  if (!text) return 0;
  return NSString_MyExtensions::WidthForString_MaxWidth(*text, fontSize, 360);
}

NSWindowsAbout::Placement NSWindowsAbout::PlaceNameAndIcon(float c, float nameWidth, float l) {
  const float n = nameWidth + 5.0f;
  Placement p;
  // Example: a 400-wide card, a 95-wide name and a 64-wide icon give n = 100 and x = 200 - 50 + 32
  // = 182, and icon x = 182 - 64 - 5 = 113. The icon, the 5-point gap and the name are centred 2.5
  // left of the card's middle.
  const float x = c * 0.5f - n * 0.5f + l * 0.5f;
  p.name = NSMakeRect(x, 130, n, 22);
  p.icon = NSMakePoint(x - l - 5.0f, 120);
  return p;
}

void NSWindowsAbout::ShowContent() {
  if (!isWindowLoaded()) return;
  window()->setTitle(LocalizedText("关于我们"));
  ShowVersion()->setStringValue(LocalizedFormat("ShowVersion", InfoText("CFBundleShortVersionString")));
  const bool international = NSLanguage::shareInstance()->International() != 0;
  OfficialButton()->setTitle(LocalizedFormat("Official", std::string(home_links::Site(international))));
  const std::string name = InfoText("CFBundleName");
  AppName()->setStringValue(name);

  auto font = AppName()->font();
  // Falls back to 18, the size the nib gives the name label.
  const float size = font ? static_cast<float>(font->pointSize()) : 18.0f;
  const Placement p = PlaceNameAndIcon(static_cast<float>(ContentView()->frame().size.width),
                                       widthForString_fontSize(name, size), static_cast<float>(Logo()->frame().size.width));
  AppName()->setFrame(p.name);
  Logo()->setFrameOrigin(p.icon);

  ButtonTextColor::setTextColor(*OfficialButton(), ColorHex("0889fa"));
  ShowVersion()->setTextColor(NSColor::colorWithSRGBRed_green_blue_alpha(128 / 255.0, 128 / 255.0, 128 / 255.0, 1));
}

void NSWindowsAbout::OfficialButtonEvent(NSObject*) {
  // Picks the site by the same International flag that ShowContent uses for the button's text.
  home_links::OpenURL(home_links::Site(NSLanguage::shareInstance()->International() != 0));
}
