// Hands the home window the parts that live with other subsystems: the
// scan page and the scan-record window, the account strip and personal
// centre, the update and feedback windows of the menu, and the windows
// re-localised after a language change.
#pragma once

#include <functional>

class HomeWiring {
 public:
  // `afterLanguage` runs last on every language change (the application's
  // menu texts).
  static void Install(std::function<void()> afterLanguage);
  // The windows of other subsystems that are re-localised when loaded.
  static void UpdateLoadedWindows();
};
