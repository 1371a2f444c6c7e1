// What the home window needs of the account strip and the personal centre:
// the two views, the strip's request to toggle the centre, the centre's
// refresh and the language refresh of both. They live with the account
// windows; the application hands the home window a maker at start-up.
// Without one the navigation strip carries no account strip.
#pragma once

#include <functional>
#include <memory>

#include "platform/appkit/NSView.h"

class NSHomeAccountArea {
 public:
  virtual ~NSHomeAccountArea() = default;
  // The account strip, placed directly left of the menu strip.
  virtual std::shared_ptr<NSView> strip() = 0;
  // The personal-centre panel, floating below the strip.
  virtual std::shared_ptr<NSView> centre() = 0;
  // The strip's personal-centre button runs `toggle`.
  virtual void setHandlerPersonalCenter(std::function<void()> toggle) = 0;
  virtual void RefreshCentre() = 0;
  // Re-localises the centre, then the strip.
  virtual void UpdateLanguage() = 0;
};

// Builds the strip with the frame `strip` and the centre with `centre`.
using NSHomeAccountAreaMaker = std::function<std::shared_ptr<NSHomeAccountArea>(NSRect strip, NSRect centre)>;
