// The layout of the settings window: where its views sit before
// windowDidLoad and UpdateLanguage give them their look and widths.
#include "ui/settings/NSSetWindowNib.h"

#include "toolkit/ui/NibFlatButton.h"
#include "ui/settings/NSSetWindow.h"

namespace {

// Makes a switch-type check box with its image on the left, aimed at the owner's action and
// registered as an outlet under the given name. Its tail truncation cuts long texts until
// UpdateLanguage widens the box.
std::shared_ptr<NSButton> CheckBox(NSWindowController& owner, const char* name, NSRect frame, SEL action) {
  auto box = std::make_shared<NSButton>(frame);
  box->setButtonType(NSButtonTypeSwitch);
  box->setImagePosition(NSImageLeft);
  box->setImageScaling(NSImageScaleProportionallyDown);
  box->setAlignment(NSTextAlignmentLeft);
  box->setFont(NSFont::systemFontOfSize(13));
  box->setLineBreakMode(NSLineBreakByTruncatingTail);
  box->setTarget(owner.shared_from_this());
  box->setAction(std::move(action));
  owner.setOutlet(name, box);
  return box;
}

}  // namespace

// The reference dynamic_cast throws std::bad_cast if the owner is not an NSSetWindow. The 531x325
// content matches UpdateLanguage's size when no width is added.
std::shared_ptr<NSWindow> BuildSetWindowNib(NSWindowController& owner) {
  auto& controller = dynamic_cast<NSSetWindow&>(owner);
  auto window = NSWindow::windowWithContentRect_styleMask(
      NSMakeRect(200, 300, 531, 325),
      NSWindowStyleMaskTitled | NSWindowStyleMaskClosable | NSWindowStyleMaskMiniaturizable);
  // Escape closes it as its close box does; every change is already stored.
  window->setClosesOnEscape(true);
  window->center();
  auto content = window->contentView();

  // The side panel spans x 20 to 147, and the content panel spans 157 to 511, leaving 20 points to
  // the right edge.
  auto switchView = std::make_shared<NSViewColor>(NSMakeRect(20, 20, 127, 285));
  content->addSubview(switchView);
  controller.setSwitchView(switchView);
  owner.setOutlet("SwitchView", switchView);

  auto panel = std::make_shared<NSViewColor>(NSMakeRect(157, 60, 354, 245));
  content->addSubview(panel);
  controller.setContentView(panel);
  owner.setOutlet("ContentView", panel);

  // y grows upward, so the rows run from top to bottom, 45 points apart.
  const double rows[4] = {185, 140, 95, 50};
  auto other = CheckBox(owner, "ScanOtherTypeBt", NSMakeRect(22, rows[0], 310, 30),
                        ZK_SEL(NSSetWindow, ScanOtherTypeBtEvent));
  auto thumbs = CheckBox(owner, "ShowThumbnailBt", NSMakeRect(22, rows[1], 310, 30),
                         ZK_SEL(NSSetWindow, ShowThumbnailBtEvent));
  auto kext = CheckBox(owner, "KextScanBt", NSMakeRect(22, rows[2], 310, 30), ZK_SEL(NSSetWindow, KextScanBtEvent));
  auto record = CheckBox(owner, "ScanSaveRecordBt", NSMakeRect(22, rows[3], 310, 30),
                         ZK_SEL(NSSetWindow, ScanSaveRecordBtEvent));
  for (auto& b : {other, thumbs, kext, record}) panel->addSubview(b);
  controller.setScanOtherTypeBt(other);
  controller.setShowThumbnailBt(thumbs);
  controller.setKextScanBt(kext);
  controller.setScanSaveRecordBt(record);

  auto defaults = nib::FlatButton(owner, "DefaultBt", NSMakeRect(157, 15, 130, 32), "FFFFFF",
                             ZK_SEL(NSSetWindow, DefaultBtEvent));
  // The OK button spans x 436 to 511, so its right edge lines up with the content panel;
  // UpdateLanguage moves it right by the added width.
  auto ok = nib::FlatButton(owner, "OKBt", NSMakeRect(436, 15, 75, 32), "0889FA", ZK_SEL(NSSetWindow, OKBtEvent));
  content->addSubview(defaults);
  content->addSubview(ok);
  controller.setDefaultBt(defaults);
  controller.setOKBt(ok);
  return window;
}
