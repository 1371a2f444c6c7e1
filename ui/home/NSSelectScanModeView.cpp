/*
 * Builds the scan-mode page and tracks which of its three cards is selected. Create makes the
 * strip and three cards, each a rounded coloured view under a full-size button whose action picks
 * that card's mode. It then places the cards, fills their text and selects deleted-file scan.
 * ScanDiskModel hides the cards the disk can't use and moves the selection to the first usable
 * one. setSelectMode repaints every card so exactly one looks chosen.
 */
#include "ui/home/NSSelectScanModeView.h"

#include "platform/appkit/NSColor.h"
#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSImage.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/ui/NSButton+ButtonTextColor.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "toolkit/ui/NSTextField+NSTextFieldExpansion.h"

using NSColorExternal::ColorHex;

namespace {
const char* kTitleKeys[3] = {"Mode1Name", "Mode2Name", "Mode3Name"};
const char* kSubTitleKeys[3] = {"Mode1Title", "Mode2Title", "Mode3Title"};
}  // namespace

std::shared_ptr<NSSelectScanModeView> NSSelectScanModeView::Create(NSRect frame) {
  auto page = std::make_shared<NSSelectScanModeView>(frame);
  const std::string images[3] = {"selectDisk_3", "selectScanMode_2", "selectFileType_1"};
  const std::string colours[3] = {"1e92ff", "1e92ff", "7e99a9"};
  page->steps_ = ScanStepsStrip::Build(frame.size.width, images, colours);
  page->addSubview(page->steps_.view);
  const SEL actions[3] = {ZK_SEL(NSSelectScanModeView, DeleteScanBtEvent), ZK_SEL(NSSelectScanModeView, DeepScanBtEvent),
                          ZK_SEL(NSSelectScanModeView, FormatScanBtEvent)};
  for (int i = 0; i < 3; ++i) {
    Card& c = page->cards_[i];
    c.view = std::make_shared<NSViewColor>(NSMakeRect((frame.size.width - 930) / 2, 0, 930, 100));
    c.view->setCornerRadius(10);
    c.mark = std::make_shared<NSImageView>(NSMakeRect(20, 100 - 32, 20, 20));
    // 26 high rather than 20, so the 18-point title keeps its descenders.
    c.title = NSTextFieldExpansion::CreateLabel(NSMakeRect(50, 100 - 34, 930 - 50, 26));
    c.title->setFont(NSFont::systemFontOfSize(18));
    c.subTitle = NSTextFieldExpansion::CreateLabel(NSMakeRect(50, 10, 930 - 60, 50));
    c.subTitle->setTextColor(NSColor::colorWithSRGBRed_green_blue_alpha(150 / 255.0, 150 / 255.0, 150 / 255.0, 1));
    // The button has an empty title and covers the whole 930×100 card, so a click on the text or
    // the mark still reaches the card's action.
    c.button = ButtonTextColor::CreateImage_Image(NSMakeRect(0, 0, 930, 100), nullptr);
    c.button->setTitle("");
    c.button->setTarget(page);
    c.button->setAction(actions[i]);
    for (auto v : std::initializer_list<std::shared_ptr<NSView>>{c.mark, c.title, c.subTitle, c.button})
      c.view->addSubview(v);
    page->addSubview(c.view);
  }
  page->PlaceCards();
  page->UpdateLanguage();
  page->setSelectMode(zk::scan::kDeletedScan);
  return page;
}

void NSSelectScanModeView::PlaceCards() {
  const double width = frame().size.width;
  NSRect strip = steps_.view->frame();
  strip.origin.x = (width - strip.size.width) / 2;
  steps_.view->setFrame(strip);
  // With the strip at y 20 and 50 high, the cards land at y 120, 250 and 380. A hidden card keeps
  // its slot.
  double y = strip.origin.y + strip.size.height + 50;
  for (auto& c : cards_) {
    const NSRect f = c.view->frame();
    // Only x is recentred; the height is reset to 100 whatever the frame held.
    c.view->setFrame(NSMakeRect((width - f.size.width) / 2, y, f.size.width, 100));
    y = y + 100 + 30;
  }
}

void NSSelectScanModeView::ScanDiskModel(const std::shared_ptr<NSDiskModel>& disk) {
  // A null disk leaves the page unchanged.
  if (!disk) return;
  cards_[0].view->setHidden(!disk->isDeleteScan());
  cards_[1].view->setHidden(!disk->isDeepScan());
  cards_[2].view->setHidden(!disk->isFormattedScan());
  PlaceCards();
  // The preference runs deleted, then deep, then formatted. Formatted is picked whenever neither
  // of the first two is supported.
  setSelectMode(disk->isDeleteScan() ? zk::scan::kDeletedScan
                : disk->isDeepScan()  ? zk::scan::kDeepScan
                                      : zk::scan::kFormattedScan);
}

void NSSelectScanModeView::setSelectMode(zk::scan::ScanMode mode) {
  SelectMode_ = mode;
  // The cards stand in the order of the modes.
  const int selected = mode == zk::scan::kFormattedScan ? 2 : mode == zk::scan::kDeletedScan ? 0 : 1;
  for (int i = 0; i < 3; ++i) {
    Card& c = cards_[i];
    c.view->setBackgroundColor(ColorHex(i == selected ? "d5eafe" : "f5f7f9"));
    // Stored in the card, so card() callers can read which mark image is showing.
    c.markName = i == selected ? "Select" : "NoSelect";
    c.mark->setImage(NSImage::imageNamed(c.markName));
    c.view->setNeedsDisplay(true);
  }
}

void NSSelectScanModeView::UpdateLanguage() {
  steps_.UpdateLanguage();
  for (int i = 0; i < 3; ++i) {
    cards_[i].title->setStringValue(LocalizedText(kTitleKeys[i]));
    cards_[i].subTitle->setStringValue(LocalizedText(kSubTitleKeys[i]));
  }
}

void NSSelectScanModeView::drawRect(NSRect dirtyRect) {
  NSView::drawRect(dirtyRect);
  // Placing the cards on each draw keeps them centred after the page is resized.
  PlaceCards();
}
