// The layouts of the preview windows: a fixed-size window with the white
// content panel above the save button's strip, a status line and a spinner
// in the panel's middle.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/NSProgressIndicator.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindow.h"
#include "platform/appkit/NSWindowController.h"
#include "toolkit/ui/NSViewColor.h"

namespace zk::preview {

struct PreviewLayout {
  std::shared_ptr<NSWindow> window;
  std::shared_ptr<NSViewColor> panel;
  std::shared_ptr<NSTextField> status;
  std::shared_ptr<NSProgressIndicator> spinner;
};

// A window of the content size with the panel at (10, 55) filling the rest
// (10 points from the edges), the status line and spinner in its middle,
// each recorded as an outlet under the given names.
PreviewLayout BuildPreviewLayout(NSWindowController& owner, NSSize content, const char* panelName,
                                 const char* statusName, const char* spinnerName);

// The layout of a preview window that loads what it shows: the panel, the
// status line and the spinner go into the window controller's ContentView,
// LoadingText and LoadAnimation outlets (and MainView, where it has one).
// The caller adds its own views to the panel, then RaiseLoadingViews.
template <class Window>
PreviewLayout BuildLoadingLayout(Window& c, NSSize content) {
  PreviewLayout l = BuildPreviewLayout(c, content, "ContentView", "LoadingText", "LoadAnimation");
  if constexpr (requires { c.MainView; }) c.MainView = l.window->contentView();
  c.ContentView = l.panel;
  c.LoadingText = l.status;
  c.LoadAnimation = l.spinner;
  return l;
}

// Puts the status line and the spinner over whatever the panel shows.
void RaiseLoadingViews(const PreviewLayout& l);

// "Loading" in black over a running spinner.
void ShowLoading(NSTextField& text, NSProgressIndicator& spinner);

// The application's name (the bundle's "CFBundleName") and the light blue
// in which a preview lays it over what it shows.
std::string ApplicationName();
std::shared_ptr<NSColor> ApplicationNameColor();

}  // namespace zk::preview
