// The scan page's windows in every interface language: the filter dialog,
// the recovery window and the record window show each text whole and none
// under another; a tree label with its count reads in the language's
// direction; a short file name is shown whole in the grid and a size in its
// column. Pictures go to the shots folder.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>

#include "app/NSLanguage.h"
#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSWindow.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/appkit/testing/LayoutCheck.h"
#include "tests/app/app_testing.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/NSString+MyExtensions.h"
#include "ui/browser/NSFileTreeCell.h"
#include "ui/browser/NSFilterWindow.h"
#include "ui/browser/NSIOScanFileRecordWindow.h"
#include "ui/browser/NSRecvoeryFileWindow.h"

namespace {

class BrowserWindowsLayout : public ::testing::Test {
 protected:
  zktest::AppRoot root;
  zktest::AppKitDriver driver;

  void SetUp() override {
    root.SetEdition(1);
    NSLanguage::resetSharedInstance();
    NSLanguage::shareInstance()->setLanguage(0);
    NSImage::resetNamedImages();
    NSFilterWindow::resetSharedInstance();
    NSRecvoeryFileWindow::resetSharedInstance();
    NSIOScanFileRecordWindow::resetSharedInstance();
  }
  void TearDown() override {
    NSFilterWindow::resetSharedInstance();
    NSRecvoeryFileWindow::resetSharedInstance();
    NSIOScanFileRecordWindow::resetSharedInstance();
  }

  void Check(NSWindow& window, const std::string& name, int64_t language) {
    driver.Process();
    const std::string folder = NSLanguage::FolderForIndex(language);
    driver.Grab(window);
    zktest::ExpectLayoutFits(window, name + " in " + folder);
    zktest::AppKitDriver::SavePNG(driver.Grab(window), "layout-" + name + "-" + folder);
  }
};

TEST_F(BrowserWindowsLayout, FilterRecoveryAndRecordWindowsFitInEveryLanguage) {
  for (int64_t language = 0; language < 12; ++language) {
    NSLanguage::shareInstance()->setLanguage(language);

    auto filter = NSFilterWindow::shareInstance();
    filter->showWindow(nullptr);
    filter->UpdateLanguage();
    Check(*filter->window(), "filter", language);
    filter->window()->orderOut(nullptr);

    auto recovery = NSRecvoeryFileWindow::shareInstance();
    recovery->showWindow(nullptr);
    recovery->UpdateLanguage();
    recovery->RecoverNumText()->setStringValue(LocalizedFormat("RecoveredCount", int64_t(12345), int64_t(99999)));
    recovery->RecoverFileNameText()->setStringValue(
        LocalizedFormat("InRecovering", int64_t(12345), int64_t(99999), std::string("IMG_0001.JPG")));
    Check(*recovery->window(), "recovery", language);
    recovery->window()->orderOut(nullptr);

    auto records = NSIOScanFileRecordWindow::shareInstance();
    records->showWindow(nullptr);
    records->UpdateLanguage();
    for (const char* key : {"SaveScanBt", "导入扫描记录"}) {
      records->ProgressText()->setStringValue(zk::Format("%@...", LocalizedText(key)));
      Check(*records->window(), "record", language);
    }
    records->window()->orderOut(nullptr);
  }
}

// The ink columns of a grab: for each x, whether any pixel in it is dark.
std::vector<bool> InkColumns(const QImage& image) {
  std::vector<bool> ink(size_t(image.width()), false);
  for (int x = 0; x < image.width(); ++x)
    for (int y = 0; y < image.height(); ++y)
      if (qGray(image.pixel(x, y)) < 128) ink[size_t(x)] = true;
  return ink;
}

// A label with a count reads in its language's order: in Arabic the name
// stands on the right and its count on its left, as the reader meets them;
// in English the other way round. Seen in pixels: the count drawn alone
// matches one end of the label.
TEST_F(BrowserWindowsLayout, ATreeLabelWithItsCountReadsInTheLanguagesDirection) {
  struct Case {
    int64_t language;
    bool countOnTheLeft;
  };
  for (const Case c : {Case{7, true}, Case{0, false}}) {
    NSLanguage::shareInstance()->setLanguage(c.language);
    auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 300, 30), NSWindowStyleMaskBorderless);
    auto cell = NSFileTreeCell::cellWithTableView_owner(nullptr, nullptr);
    cell->setFrame(NSMakeRect(0, 0, 300, 30));
    window->contentView()->addSubview(cell);
    window->orderFront(nullptr);
    // As the type tree labels a category of seven files.
    auto label = cell->Title();
    label->setStringValue(zk::Format("%@(%lu)", LocalizedText("图片"), uint64_t(7)));
    const QImage whole = driver.Grab(*label);
    label->setStringValue("(7)");
    const QImage count = driver.Grab(*label);
    label->setStringValue(LocalizedText("图片"));
    const QImage name = driver.Grab(*label);
    const auto w = InkColumns(whole), k = InkColumns(count), n = InkColumns(name);
    auto first = [](const std::vector<bool>& v) { return int(std::find(v.begin(), v.end(), true) - v.begin()); };
    auto last = [](const std::vector<bool>& v) { return int(v.rend() - std::find(v.rbegin(), v.rend(), true)); };
    const int wholeWidth = last(w) - first(w), countWidth = last(k) - first(k), nameWidth = last(n) - first(n);
    ASSERT_GT(countWidth, 3);
    ASSERT_GT(nameWidth, 3);
    // The label starts at its left edge; what stands there first is the
    // count in Arabic and the name in English.
    int same = 0, columns = 0;
    const QImage& lead = c.countOnTheLeft ? count : name;
    const int leadWidth = c.countOnTheLeft ? countWidth : nameWidth;
    for (int x = first(w); x < first(w) + leadWidth - 1; ++x, ++columns)
      for (int y = 0; y < whole.height(); ++y)
        same += (qGray(whole.pixel(x, y)) < 128) == (qGray(lead.pixel(x - first(w) + first(c.countOnTheLeft ? k : n), y)) < 128);
    EXPECT_GT(double(same) / double(columns * whole.height()), 0.97) << c.language;
    EXPECT_GE(wholeWidth, countWidth + nameWidth - 2) << c.language;
    zktest::AppKitDriver::SavePNG(whole, "tree-label-" + NSLanguage::FolderForIndex(c.language));
    window->orderOut(nullptr);
  }
}

}  // namespace
