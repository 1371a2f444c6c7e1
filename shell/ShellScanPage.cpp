/*
 * Wraps a new scan-file view as the home window's scan page and moves the three handlers onto that
 * view.
 */
#include "shell/ShellScanPage.h"

std::shared_ptr<NSHomeScanPage> ShellScanPage::Make(NSRect frame) {
  return std::make_shared<ShellScanPage>(NSScanFileView::initWithFrame(frame));
}

void ShellScanPage::setHandlers(Handlers handlers) {
  const auto& page = Page();
  page->handlerScanEnd = std::move(handlers.scanEnd);
  page->handlerScanFileNum = std::move(handlers.scanFileNum);
  page->handlerSelectFileNum = std::move(handlers.selectFileNum);
}
