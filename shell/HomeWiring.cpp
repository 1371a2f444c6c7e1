#include "shell/HomeWiring.h"

#include "shell/ShellAccountArea.h"
#include "ui/account/UIEnLoginWindowController.h"
#include "ui/home/NSHomeWindowController.h"
#include "ui/home/NSHomeWindowMenuView.h"
#include "ui/online/NSWindowControllerCheckUpdateApp.h"
#include "ui/online/NSWindowControllerFeedback.h"
#include "ui/online/NSWindowControllerNewFeedback.h"

void HomeWiring::Install(std::function<void()> afterLanguage) {
  NSHomeWindowController::SetAccountAreaMaker(&ShellAccountArea::Make);
  NSHomeWindowMenuView::SetShowUpdate([] { NSWindowControllerCheckUpdateApp::shareInstance()->Show(nullptr); });
  NSHomeWindowMenuView::SetShowFeedback([] { NSWindowControllerNewFeedback::shareInstance()->Show(nullptr); });
  NSHomeWindowController::SetLanguageListener([afterLanguage = std::move(afterLanguage)] {
    UpdateLoadedWindows();
    if (afterLanguage) afterLanguage();
  });
}

void HomeWiring::UpdateLoadedWindows() {
  if (auto login = UIEnLoginWindowController::shareInstance(); login->isWindowLoaded()) login->UpdateLanguage();
  if (auto update = NSWindowControllerCheckUpdateApp::shareInstance(); update->isWindowLoaded())
    update->UpdateLanguage();
  if (auto feedback = NSWindowControllerFeedback::shareInstance(); feedback->isWindowLoaded())
    feedback->UpdateLanguage();
}
