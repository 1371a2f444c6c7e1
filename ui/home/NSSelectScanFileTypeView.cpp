/*
 * Builds the file-type page and keeps FileTypeArray_ in step with its seven cards. Create lays out
 * the step strip and a flipped content view, wires each card's select handler to Chosen, and then
 * calls AllSelect, so the page opens with every family chosen. Chosen either switches all six
 * family cards together (card 0) or adds or removes one family text. It then calls
 * CheckAllTypeSelect, which makes card 0 follow whether all six are on. drawRect recentres the
 * strip and the content on each draw.
 */
#include "ui/home/NSSelectScanFileTypeView.h"

#include <algorithm>

#include "toolkit/LocalizedText.h"

namespace {

// One card: its image name, the localization keys for its title and subtitle, the family text it
// adds to FileTypeArray_, and its frame inside the flipped content view.
struct CardInfo {
  const char* image;
  const char* title;
  const char* subTitle;
  const char* family;  // empty for the all-types card
  NSRect frame;
};

// The index is the card number used by items_ and Chosen. Card 0 spans both columns (x 10, width
// 900); the others sit in two 455-wide columns at x 10 and 475, in rows 100 apart.
const CardInfo kCards[7] = {
    {"AllFileType", "AllTypeText", "AllTypeTitleText", "", {{10, 0}, {900, 70}}},
    {"ImageFileType", "ImageTypeText", "ImageTypeTitleText", "IMAGE", {{10, 100}, {455, 70}}},
    {"AudioFileType", "AudioTypeText", "AudioTypeTitleText", "AUDIO", {{475, 100}, {455, 70}}},
    {"DocumentFileType", "DocumentTypeText", "DocumentTypeTitleText", "DOCUMENT", {{10, 200}, {455, 70}}},
    {"VideoFileType", "VideoTypeText", "VideoTypeTitleText", "VIDEO", {{475, 200}, {455, 70}}},
    {"PackageFileType", "PackageTypeText", "PackageTypeTitleText", "PACKAGE", {{10, 300}, {455, 70}}},
    {"OtheFileType", "OtheTypeText", "OtheTypeTitleText", "OTHER", {{475, 300}, {455, 70}}},
};

// Flipped, so the y values in kCards run down from the top of the content view.
class FlippedColorView : public NSViewColor {
 public:
  using NSViewColor::NSViewColor;
  bool isFlipped() const override { return true; }
};

}  // namespace

const std::vector<std::string>& NSSelectScanFileTypeView::AllTypes() {
  static const std::vector<std::string> all = {"IMAGE", "DOCUMENT", "PACKAGE", "AUDIO", "VIDEO", "OTHER"};
  return all;
}

std::shared_ptr<NSSelectScanFileTypeView> NSSelectScanFileTypeView::Create(NSRect frame) {
  auto page = std::make_shared<NSSelectScanFileTypeView>(frame);
  const std::string images[3] = {"selectDisk_3", "selectScanMode_3", "selectFileType_2"};
  const std::string colours[3] = {"1e92ff", "1e92ff", "1e92ff"};
  page->steps_ = ScanStepsStrip::Build(frame.size.width, images, colours);
  page->ContentView_ = std::make_shared<FlippedColorView>(NSMakeRect((frame.size.width - 930) / 2, 120, 930, 370));
  // The handlers hold only a weak pointer, so the cards the page owns don't keep the page alive. A
  // handler that fires after the page is gone does nothing.
  std::weak_ptr<NSObject> weak = page->weak_from_this();
  for (int i = 0; i < 7; ++i) {
    const CardInfo& c = kCards[i];
    page->items_[i] = NSFileTypeItemView::Create_Image_Title_SubTitle(c.frame, c.image, LocalizedText(c.title),
                                                                     LocalizedText(c.subTitle));
    page->items_[i]->handlerSelect = [weak, i](bool on) {
      if (auto p = std::dynamic_pointer_cast<NSSelectScanFileTypeView>(weak.lock())) p->Chosen(i, on);
    };
    page->ContentView_->addSubview(page->items_[i]);
  }
  page->addSubview(page->steps_.view);
  page->addSubview(page->ContentView_);
  page->AllSelect();
  return page;
}

void NSSelectScanFileTypeView::AllSelect() {
  FileTypeArray_ = AllTypes();
  for (auto& item : items_) item->SetSelectStatus(true);
}

void NSSelectScanFileTypeView::Chosen(int index, bool on) {
  if (index == 0) {
    FileTypeArray_.clear();
    // Turning card 0 off leaves FileTypeArray_ empty. Turning it on rebuilds the array in AllTypes
    // order, not in card order.
    for (int i = 1; i < 7; ++i) items_[i]->SetSelectStatus(on);
    if (on) FileTypeArray_ = AllTypes();
    return;
  }
  const std::string family = kCards[index].family;
  if (on) {
    // Appended at the end, so the order follows the clicks. With all chosen, switching Audio off
    // and on again gives IMAGE, DOCUMENT, PACKAGE, VIDEO, OTHER, AUDIO.
    FileTypeArray_.push_back(family);
  } else {
    // Removes every copy of the family text.
    FileTypeArray_.erase(std::remove(FileTypeArray_.begin(), FileTypeArray_.end(), family), FileTypeArray_.end());
  }
  CheckAllTypeSelect();
}

void NSSelectScanFileTypeView::CheckAllTypeSelect() {
  bool all = true;
  for (int i = 1; i < 7; ++i) all = all && items_[i]->isSelect();
  items_[0]->SetSelectStatus(all);
}

void NSSelectScanFileTypeView::ShowScanModelSteps(bool show) {
  steps_.image[1]->setHidden(!show);
  steps_.text[1]->setHidden(!show);
  const NSRect two = steps_.image[1]->frame();
  NSRect three = steps_.image[2]->frame();
  // When shown, step 3 starts 15 inside the right edge of step 2: 320 + 320 - 15 = 625. When
  // hidden, step 3 takes step 2's x of 320.
  three.origin.x = show ? two.origin.x + two.size.width - 15 : two.origin.x;
  steps_.image[2]->setFrame(three);
  NSRect label = steps_.text[2]->frame();
  // The label keeps the 65-point offset that Build gives every step after the first.
  label.origin.x = three.origin.x + 65;
  steps_.text[2]->setFrame(label);
}

void NSSelectScanFileTypeView::UpdateLanguage() {
  steps_.UpdateLanguage();
  for (int i = 0; i < 7; ++i) {
    items_[i]->SetTitle(LocalizedText(kCards[i].title));
    items_[i]->SetSubTitle(LocalizedText(kCards[i].subTitle));
  }
}

void NSSelectScanFileTypeView::drawRect(NSRect dirtyRect) {
  NSView::drawRect(dirtyRect);
  const double width = frame().size.width;
  NSRect strip = steps_.view->frame();
  strip.origin.x = (width - strip.size.width) / 2;
  steps_.view->setFrame(strip);
  NSRect content = ContentView_->frame();
  content.origin.x = (width - content.size.width) / 2;
  // 50 below the strip: with the strip at y 20 and 50 high, the content lands at y 120, where
  // Create placed it.
  content.origin.y = strip.origin.y + strip.size.height + 50;
  ContentView_->setFrame(content);
}
