// The settings window in every interface language: each check box title,
// header and button whole inside its frame and none under another.
#include <gtest/gtest.h>

#include "app/NSLanguage.h"
#include "disk/NSKextManager.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/appkit/testing/LayoutCheck.h"
#include "tests/app/app_testing.h"
#include "ui/settings/NSSetWindow.h"

namespace {

TEST(SettingsLayout, EveryLanguageShowsEachTextWholeAndNoneUnderAnother) {
  zktest::AppRoot root;
  root.SetEdition(1);
  NSLanguage::resetSharedInstance();
  zktest::AppKitDriver driver;
  NSImage::resetNamedImages();
  NSKextManager::resetSharedInstance();
  for (int64_t language = 0; language < 12; ++language) {
    NSLanguage::shareInstance()->setLanguage(language);
    // The window is built for the language it opens in.
    NSSetWindow::resetSharedInstance();
    auto w = NSSetWindow::shareInstance();
    w->showWindow(nullptr);
    w->UpdateLanguage();
    driver.Process();
    const std::string folder = NSLanguage::FolderForIndex(language);
    driver.Grab(*w->window());
    zktest::ExpectLayoutFits(*w->window(), "settings in " + folder);
    zktest::AppKitDriver::SavePNG(driver.Grab(*w->window()), "layout-settings-" + folder);
  }
  NSSetWindow::resetSharedInstance();
  NSKextManager::resetSharedInstance();
}

}  // namespace
