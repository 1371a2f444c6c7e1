/*
 * Install sets static makers and callbacks on the home window classes, so it shapes the home
 * windows made and the language changes handled after it runs; UpdateLoadedWindows re-localises
 * only the login, update and feedback windows that are already loaded.
 */
#include "shell/HomeWiring.h"

#include "shell/ShellAccountArea.h"
#include "shell/ShellScanPage.h"
#include "ui/browser/NSIOScanFileRecordWindow.h"
#include "ui/browser/NSScanPageForHome.h"
#include "ui/account/UIEnLoginWindowController.h"
#include "ui/home/NSHomeWindowController.h"
#include "ui/home/NSHomeWindowMenuView.h"
#include "ui/online/NSWindowControllerCheckUpdateApp.h"
#include "ui/online/NSWindowControllerFeedback.h"
#include "ui/online/NSWindowControllerNewFeedback.h"

void HomeWiring::Install(std::function<void()> afterLanguage) {
  NSHomeWindowController::SetAccountAreaMaker(&ShellAccountArea::Make);
  NSHomeWindowController::SetScanPageMaker(&ShellScanPage::Make);
  NSHomeWindowController::SetRecordWindow(std::make_shared<NSRecordWindowForHome>());
  NSHomeWindowMenuView::SetShowUpdate([] { NSWindowControllerCheckUpdateApp::shareInstance()->Show(nullptr); });
  NSHomeWindowMenuView::SetShowFeedback([] { NSWindowControllerNewFeedback::shareInstance()->Show(nullptr); });
  // On each language change the loaded windows of other subsystems go first, then afterLanguage
  // (skipped when it holds no function), then the record window, so the menu texts change between
  // the two.
  NSHomeWindowController::SetLanguageListener([afterLanguage = std::move(afterLanguage)] {
    UpdateLoadedWindows();
    if (afterLanguage) afterLanguage();
    // Re-localised only when its window is loaded, like those in UpdateLoadedWindows.
    if (auto records = NSIOScanFileRecordWindow::shareInstance(); records->isWindowLoaded()) records->UpdateLanguage();
  });
}

void HomeWiring::UpdateLoadedWindows() {
  if (auto login = UIEnLoginWindowController::shareInstance(); login->isWindowLoaded()) login->UpdateLanguage();
  if (auto update = NSWindowControllerCheckUpdateApp::shareInstance(); update->isWindowLoaded())
    update->UpdateLanguage();
  if (auto feedback = NSWindowControllerFeedback::shareInstance(); feedback->isWindowLoaded())
    feedback->UpdateLanguage();
}
