/*
 * Builds the step strip: a 960×50 view centred in the page at y 20, holding three step images and
 * their labels. UpdateLanguage refreshes the label text when the language changes.
 */
#include "ui/home/ScanStepsStrip.h"

#include <cmath>

#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSImage.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "toolkit/ui/NSTextField+NSTextFieldExpansion.h"

ScanStepsStrip ScanStepsStrip::Build(double pageWidth, const std::string images[3], const std::string colours[3]) {
  ScanStepsStrip s;
  s.view = std::make_shared<NSViewColor>(NSMakeRect((pageWidth - 960) / 2, 20, 960, 50));
  // t is 320, so the images span x 15–335, 320–640 and 625–945, each overlapping the one before by
  // 15.
  const double t = std::floor(960.0 / 3);
  const double imageX[3] = {15, t, 2 * t - 15};
  for (int i = 0; i < 3; ++i) {
    s.image[i] = std::make_shared<NSImageView>(NSMakeRect(imageX[i], 0, t, 50));
    s.image[i]->setImage(NSImage::imageNamed(images[i]));
    s.image[i]->setImageScaling(NSImageScaleAxesIndependently);
    // The first label starts at 60 and is 230 wide. The others start 65 into their image (385 and
    // 690) and are 225 wide.
    const NSRect label = i == 0 ? NSMakeRect(60, 15, t - 90, 20) : NSMakeRect(imageX[i] + 65, 15, t - 95, 20);
    s.text[i] = NSTextFieldExpansion::CreateLabel(label);
    s.text[i]->setAlignment(NSTextAlignmentCenter);
    s.text[i]->setFont(NSFont::systemFontOfSize(13));
    s.text[i]->setTextColor(NSColorExternal::ColorHex(colours[i]));
    s.view->addSubview(s.image[i]);
    s.view->addSubview(s.text[i]);
  }
  s.UpdateLanguage();
  return s;
}

void ScanStepsStrip::UpdateLanguage() {
  const char* keys[3] = {"SelectDiskTitle", "ScanModeTitle", "SelectFileTypeTitle"};
  for (int i = 0; i < 3; ++i) text[i]->setStringValue(LocalizedText(keys[i]));
}
