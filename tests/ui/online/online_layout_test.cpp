// The update, feedback and companion-download windows in every interface
// language: each text whole inside its frame and none under another.
// Pictures go to the shots folder.
#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>

#include "app/NSLanguage.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/appkit/testing/LayoutCheck.h"
#include "tests/app/app_testing.h"
#include "toolkit/LocalizedText.h"
#include "ui/online/NSDownloadPackageView.h"
#include "ui/online/NSWindowControllerCheckUpdateApp.h"
#include "ui/online/NSWindowControllerFeedback.h"
#include "ui/online/NSWindowControllerNewFeedback.h"

namespace {

// Twelve language indices, 0 to 11, each run through the update, feedback and companion windows
// under edition 1.
TEST(OnlineLayout, UpdateFeedbackAndCompanionWindowsFitInEveryLanguage) {
  zktest::AppRoot root;
  root.SetEdition(1);
  // The language singleton is reset after the edition is set, so the next shareInstance builds a
  // new one under this root.
  NSLanguage::resetSharedInstance();
  zktest::AppKitDriver driver;
  NSImage::resetNamedImages();
  // A failure names the window and language folder; the picture is saved as
  // layout-<window>-<folder>.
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
    // UpdateLanguage runs after showing, so the texts checked are those of the language just set.
    update->UpdateLanguage();
    check(*update->window(), "update", folder);
    // Hidden before the next language so only one of these windows is on screen at a time.
    update->window()->orderOut(nullptr);

    auto feedback = NSWindowControllerFeedback::shareInstance();
    feedback->showWindow(nullptr);
    feedback->UpdateLanguage();
    check(*feedback->window(), "feedback", folder);
    feedback->window()->orderOut(nullptr);

    // Unlike the other two, the companion view is created again each pass and given its language
    // directly.
    NSDownloadPackageView::resetSharedInstance();
    auto companion = NSDownloadPackageView::shareInstance();
    companion->showWindow(nullptr);
    companion->setLanguage(language);
    check(*companion->window(), "companion", folder);
    companion->window()->orderOut(nullptr);
  }
  // The last companion view is dropped so no later test gets it.
  NSDownloadPackageView::resetSharedInstance();
}

// The domestic edition's feedback form, empty and with all five photos
// (each slot then carries its remove badge).
TEST(OnlineLayout, TheDomesticFeedbackFormFitsInEveryLanguage) {
  zktest::AppRoot root;
  root.SetEdition(0);
  NSLanguage::resetSharedInstance();
  zktest::AppKitDriver driver;
  NSImage::resetNamedImages();
  std::string names;
  // Five 64 x 48 photos in the root, each a different colour; names collects them quoted for the
  // open panel's second answer.
  for (int k = 0; k < 5; ++k) {
    QImage photo(64, 48, QImage::Format_RGB32);
    photo.fill(qRgb(40 * k, 120, 200));
    const std::string path = root.path() + "/photo" + std::to_string(k) + ".png";
    ASSERT_TRUE(photo.save(QString::fromStdString(path)));
    names += "\"photo" + std::to_string(k) + ".png\" ";
  }
  using C = NSWindowControllerNewFeedback;
  for (int64_t language = 0; language < 12; ++language) {
    NSLanguage::shareInstance()->setLanguage(language);
    const std::string folder = NSLanguage::FolderForIndex(language);
    // A new controller per language, so the five photos of the previous pass are gone.
    C::resetSharedInstance();
    auto feedback = C::shareInstance();
    feedback->Show(nullptr);
    driver.Process();
    driver.Grab(*feedback->window());
    zktest::ExpectLayoutFits(*feedback->window(), "feedback form in " + folder);
    zktest::AppKitDriver::SavePNG(driver.Grab(*feedback->window()), "layout-feedback-domestic-" + folder);

    // The panel answer opens the root by the first photo's path and then picks all five by name,
    // so one click fills every slot.
    driver.AnswerPanel({root.path() + "/photo0.png", names});
    driver.Click(*driver.Find<NSButton>(*feedback, "SelectPhoto1Bt"));
    driver.Process();
    ASSERT_EQ(feedback->SelectImageArr().size(), 5u) << folder;
    driver.Grab(*feedback->window());
    // The remove badges' text "x" is handed to the layout check as a badge.
    zktest::ExpectLayoutFits(*feedback->window(), "feedback form with photos in " + folder, {.badges = {"x"}});
    zktest::AppKitDriver::SavePNG(driver.Grab(*feedback->window()), "layout-feedback-domestic-photos-" + folder);
    feedback->window()->orderOut(nullptr);
  }
  // The last controller is dropped so no later test inherits its photos.
  C::resetSharedInstance();
}

}  // namespace
