// The three-step strip over the mode and file-type pages: chevron images
// that overlap by 15, each with a centred label.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/NSImageView.h"
#include "platform/appkit/NSTextField.h"
#include "toolkit/ui/NSViewColor.h"

struct ScanStepsStrip {
  std::shared_ptr<NSViewColor> view;
  std::shared_ptr<NSImageView> image[3];
  std::shared_ptr<NSTextField> text[3];

  // images: the three image names; colours: the three label colours.
  static ScanStepsStrip Build(double pageWidth, const std::string images[3], const std::string colours[3]);
  void UpdateLanguage();
};
