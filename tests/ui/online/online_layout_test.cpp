// The update, feedback and companion-download windows in every interface
// language: each text whole inside its frame and none under another.
// Pictures go to the shots folder.
#include <gtest/gtest.h>

#include "app/NSLanguage.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/appkit/testing/LayoutCheck.h"
#include "tests/app/app_testing.h"
#include "toolkit/LocalizedText.h"
#include "ui/online/NSDownloadPackageView.h"
#include "ui/online/NSWindowControllerCheckUpdateApp.h"
#include "ui/online/NSWindowControllerFeedback.h"

namespace {

TEST(OnlineLayout, UpdateFeedbackAndCompanionWindowsFitInEveryLanguage) {
  zktest::AppRoot root;
  root.SetEdition(1);
  NSLanguage::resetSharedInstance();
  zktest::AppKitDriver driver;
  NSImage::resetNamedImages();
  auto check = [&](NSWindow& window, const std::string& name, const std::string& folder) {
    driver.Process();
    driver.Grab(window);
    zktest::ExpectLayoutFits(window, name + " in " + folder);
    zktest::AppKitDriver::SavePNG(driver.Grab(window), "layout-" + name + "-" + folder);
  };
  for (int64_t language = 0; language < 12; ++language) {
    NSLanguage::shareInstance()->setLanguage(language);
    const std::string folder = NSLanguage::FolderForIndex(language);

    auto update = NSWindowControllerCheckUpdateApp::shareInstance();
    update->showWindow(nullptr);
    update->UpdateLanguage();
    check(*update->window(), "update", folder);
    update->window()->orderOut(nullptr);

    auto feedback = NSWindowControllerFeedback::shareInstance();
    feedback->showWindow(nullptr);
    feedback->UpdateLanguage();
    check(*feedback->window(), "feedback", folder);
    feedback->window()->orderOut(nullptr);

    NSDownloadPackageView::resetSharedInstance();
    auto companion = NSDownloadPackageView::shareInstance();
    companion->showWindow(nullptr);
    companion->setLanguage(language);
    check(*companion->window(), "companion", folder);
    companion->window()->orderOut(nullptr);
  }
  NSDownloadPackageView::resetSharedInstance();
}

}  // namespace
