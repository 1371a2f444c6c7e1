/*
 * Registers with NSAlert a test that counts a title as cancel only when it equals the localised
 * "取消".
 */
#include "toolkit/ui/AlertCancelTitles.h"

#include "platform/appkit/NSAlert.h"
#include "toolkit/LocalizedText.h"

namespace AlertCancelTitles {

void Install() {
  NSAlert::setCancelTitleTest([](const std::string& title) { return title == LocalizedText("取消"); });
}

}  // namespace AlertCancelTitles
