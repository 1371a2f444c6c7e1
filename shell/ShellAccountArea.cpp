/*
 * Builds the account strip and personal centre from their views and passes language changes to
 * both.
 */
#include "shell/ShellAccountArea.h"

std::shared_ptr<NSHomeAccountArea> ShellAccountArea::Make(NSRect strip, NSRect centre) {
  auto area = std::make_shared<ShellAccountArea>();
  area->Head_ = NSHeadView::initWithFrame(strip);
  area->Centre_ = NSPersonalCenterView::initWithFrame(centre);
  return area;
}

void ShellAccountArea::UpdateLanguage() {
  Centre_->UpdateLanguage();
  Head_->UpdateLanguage();
}
