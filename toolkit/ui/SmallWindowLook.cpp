/*
 * Styles a small window and its optional content panel. Only miniaturise and zoom are hidden, so
 * the close button stays visible.
 */
#include "toolkit/ui/SmallWindowLook.h"

#include <initializer_list>

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSColor.h"
#include "toolkit/ui/NSColor+NSColorExternal.h"
#include "toolkit/ui/NSViewEffect.h"

void SmallWindowLook(NSWindow& window, NSViewColor* content) {
  for (auto kind : {NSWindowMiniaturizeButton, NSWindowZoomButton})
    if (auto button = window.standardWindowButton(kind)) button->setHidden(true);
  window.setTitlebarAppearsTransparent(true);
  window.setBackgroundColor(NSColorExternal::ColorHex("eef3f7"));
  if (!content) return;
  content->setBackgroundColor(NSColor::whiteColor());
  content->setCornerRadius(5);
  // The shadow needs the panel to be layer-backed, which YinyingNSView_Color turns on.
  NSViewEffect::YinyingNSView_Color(*content, NSColor::colorWithRed_green_blue_alpha(0, 0, 0, 0.1));
}
