// The found-file browser's scan page as the home window's page 3, with its
// reports passed up to the home window.
#pragma once

#include <memory>

#include "ui/browser/NSScanPageForHome.h"

class ShellScanPage : public NSScanPageForHome {
 public:
  static std::shared_ptr<NSHomeScanPage> Make(NSRect frame);
  using NSScanPageForHome::NSScanPageForHome;

  void setHandlers(Handlers handlers) override;
  void UpdateLanguage() override { Page()->UpdateLanguage(); }
};
