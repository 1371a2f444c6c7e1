// The preview windows' own texts in every interface language: the recover
// button, the loading and cannot-preview notes, each whole inside its frame
// and none under another. Pictures go to the shots folder.
#include <gtest/gtest.h>

#include "app/NSLanguage.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/appkit/testing/LayoutCheck.h"
#include "ui/preview/NSPreViewDocument.h"
#include "ui/preview/NSPreViewImage.h"
#include "ui/preview/NSPreViewWindow.h"
#include "ui/preview/NSWindowPlaySound.h"
#include "ui/preview/NSWindowPlayVideo.h"
#include "tests/app/app_testing.h"
#include "toolkit/LocalizedText.h"

namespace {

TEST(PreviewLayout, EveryPreviewWindowFitsInEveryLanguage) {
  zktest::AppRoot root;
  root.SetEdition(1);
  NSLanguage::resetSharedInstance();
  zktest::AppKitDriver driver;
  NSImage::resetNamedImages();
  for (int64_t language = 0; language < 12; ++language) {
    NSLanguage::shareInstance()->setLanguage(language);
    const std::string folder = NSLanguage::FolderForIndex(language);
    const std::vector<std::pair<std::string, std::shared_ptr<NSPreViewObject>>> windows = {
        {"preview-document", NSPreViewDocument::Create()}, {"preview-image", NSPreViewImage::Create()},
        {"preview-generic", NSPreViewWindow::Create()},    {"preview-sound", NSWindowPlaySound::Create()},
        {"preview-video", NSWindowPlayVideo::Create()}};
    for (const auto& [name, w] : windows) {
      w->showWindow(nullptr);
      w->UpdateLanguage();
      // The longest of the notes a preview shows over its panel.
      for (const auto& note : {LocalizedText("Loading"), LocalizedText("FileIsNoExists")}) {
        if (auto text = w->outletAs<NSTextField>("LoadingText")) text->setStringValue(note);
        driver.Process();
        driver.Grab(*w->window());
        zktest::ExpectLayoutFits(*w->window(), name + " in " + folder);
      }
      zktest::AppKitDriver::SavePNG(driver.Grab(*w->window()), "layout-" + name + "-" + folder);
      w->window()->orderOut(nullptr);
    }
  }
}

}  // namespace
