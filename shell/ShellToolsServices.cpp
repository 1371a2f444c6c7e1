/*
 * Forwards each exit-time service to the singleton that holds it, and builds the informational
 * alert for the relaunch question.
 */
#include "shell/ShellToolsServices.h"

#include "disk/NSVirtualDiskManage.h"
#include "online/UserActionAnalysis.h"
#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSApplication.h"
#include "ui/browser/NSRecvoeryFileWindow.h"

void ShellToolsServices::EndRecovery() { NSRecvoeryFileWindow::shareInstance()->EndForQuit(); }
void ShellToolsServices::DeleteVirtualDisk() { NSVirtualDiskManage::shareInstance()->DeleteVirtualDisk(); }

void ShellToolsServices::DeletePreviewPath() { NSVirtualDiskManage::shareInstance()->DeletePreviewPath(); }

// The synchronous flag is passed through unchanged.
bool ShellToolsServices::EventAction(bool synchronous) {
  return UserActionAnalysis::shareInstance()->EventAction(synchronous);
}

std::optional<int64_t> ShellToolsServices::RunInformationalAlert(const std::string& messageText,
                                                                 const std::string& informativeText,
                                                                 const std::vector<std::string>& buttons) {
  // The toolkit is brought up before the alert object is made.
  NSApplication::EnsureToolkit();
  auto alert = std::make_shared<NSAlert>();
  alert->setAlertStyle(NSAlertStyleInformational);
  alert->setMessageText(messageText);
  alert->setInformativeText(informativeText);
  // Buttons are added in the order given; the value returned is what runModal reports for the
  // button pressed, so this override never returns an empty optional.
  for (const std::string& title : buttons) alert->addButtonWithTitle(title);
  return static_cast<int64_t>(alert->runModal());
}
