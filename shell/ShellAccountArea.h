// The home window's account strip and personal centre, made from the
// account windows' own views.
#pragma once

#include <memory>

#include "ui/account/NSHeadView.h"
#include "ui/account/NSPersonalCenterView.h"
#include "ui/home/NSHomeAccountArea.h"

class ShellAccountArea : public NSHomeAccountArea {
 public:
  static std::shared_ptr<NSHomeAccountArea> Make(NSRect strip, NSRect centre);

  std::shared_ptr<NSView> strip() override { return Head_; }
  std::shared_ptr<NSView> centre() override { return Centre_; }
  void setHandlerPersonalCenter(std::function<void()> toggle) override { Head_->handlerPersonalCenter = std::move(toggle); }
  void RefreshCentre() override { Centre_->RefreshInfo(); }
  void UpdateLanguage() override;

 private:
  std::shared_ptr<NSHeadView> Head_;
  std::shared_ptr<NSPersonalCenterView> Centre_;
};
