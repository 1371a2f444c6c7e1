/*
 * Logs the address and shows a warning alert that names it. Its OK button also answers Escape, and
 * a second button copies the address to the clipboard. The alert is a sheet on the visible key
 * window, else the visible main window, else it runs application-modal.
 */
#include "toolkit/ui/LinkOpenerSheet.h"

#include <QClipboard>
#include <QGuiApplication>

#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/Log.h"
#include "toolkit/LocalizedText.h"

namespace LinkOpenerSheet {

void ShowCannotOpen(const std::string& address) {
  NSLog("【日志】无法打开链接: %@", address);
  auto alert = std::make_shared<NSAlert>();
  alert->setAlertStyle(NSAlertStyleWarning);
  alert->setMessageText(LocalizedText("无法打开链接"));
  alert->setInformativeText(address);
  // Escape dismisses the message as its first button does.
  alert->addButtonWithTitle(LocalizedText("确定"))->setKeyEquivalent("\x1b");
  alert->addButtonWithTitle(LocalizedText("复制地址"));
  auto copy = [address](NSModalResponse answer) {
    if (answer == NSAlertSecondButtonReturn) QGuiApplication::clipboard()->setText(QString::fromStdString(address));
  };
  auto app = NSApplication::sharedApplication();
  auto window = app->keyWindow();
  if (!window || !window->isVisible()) window = app->mainWindow();
  if (window && window->isVisible()) {
    alert->beginSheetModalForWindow_completionHandler(window, copy);
    return;
  }
  // runModal blocks until answered, then the same lambda decides whether to copy.
  copy(alert->runModal());
}

}  // namespace LinkOpenerSheet
