/*
 * Builds every account alert through one helper, then either runs it application-modally or, when
 * a window is given, attaches it to that window as a sheet; a null window falls back to the modal
 * run.
 */
#include "ui/account/AccountAlert.h"

#include "toolkit/LocalizedText.h"

namespace AccountAlert {

namespace {
std::shared_ptr<NSAlert> Make(const std::string& text, NSAlertStyle style, const char* buttonKey) {
  auto alert = std::make_shared<NSAlert>();
  alert->addButtonWithTitle(LocalizedText(buttonKey));
  alert->setMessageText("");
  alert->setInformativeText(text);
  alert->setAlertStyle(style);
  return alert;
}
}  // namespace

// The modal run blocks until the single button is pressed.
void Run(const std::string& text, NSAlertStyle style, const char* buttonKey) {
  Make(text, style, buttonKey)->runModal();
}

void Sheet(const std::string& text, const std::shared_ptr<NSWindow>& window) {
  auto alert = Make(text, NSAlertStyleInformational, "确定");
  if (!window) {
    alert->runModal();
    return;
  }
  alert->beginSheetModalForWindow_completionHandler(window, nullptr);
}

}  // namespace AccountAlert
