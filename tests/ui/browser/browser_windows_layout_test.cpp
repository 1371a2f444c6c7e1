// The scan page's windows in every interface language: the filter dialog,
// the recovery window and the record window show each text whole and none
// under another; a tree label with its count reads in the language's
// direction; a short file name is shown whole in the grid and a size in its
// column. Pictures go to the shots folder.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>

#include <algorithm>

#include "app/NSLanguage.h"
#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSWindow.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/appkit/testing/LayoutCheck.h"
#include "tests/app/app_testing.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/NSString+MyExtensions.h"
#include "platform/appkit/NSTableColumn.h"
#include "platform/appkit/NSTableView.h"
#include "scan/NSDeletedFileModel.h"
#include "scan/NSFileData.h"
#include "scan/NSFileTypeNode.h"
#include "ui/browser/NSFileListCells.h"
#include "ui/browser/NSFileListPreView.h"
#include "ui/browser/NSFileThumbPreView.h"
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

bool Ink(const QImage& image, int x, int y) { return image.valid(x, y) && qGray(image.pixel(x, y)) < 160; }

bool InkNear(const QImage& image, int x, int y) { return Ink(image, x - 1, y) || Ink(image, x, y) || Ink(image, x + 1, y); }

// How well the ink of `part` (a text drawn alone, its ink in columns
// [partFrom, partTo)) lies over the ink of `whole` with its first ink
// column at x: the share of ink of either with ink of the other within a
// pixel (a glyph may sit a fraction of a pixel apart in the line), so blank
// space counts for nothing.
double Match(const QImage& whole, const QImage& part, int partFrom, int partTo, int x) {
  int hits = 0, ink = 0;
  for (int dx = 0; partFrom + dx < partTo; ++dx)
    for (int y = 0; y < part.height(); ++y) {
      if (Ink(part, partFrom + dx, y)) ++ink, hits += InkNear(whole, x + dx, y);
      if (Ink(whole, x + dx, y)) ++ink, hits += InkNear(part, partFrom + dx, y);
    }
  return ink ? double(hits) / double(ink) : 0;
}

// A label with a count reads in its language's order: in Arabic the name
// stands on the right and its count on its left, as the reader meets them;
// in English the other way round. Seen in pixels: the count drawn alone
// lies over the ink at one end of the label and not at the other.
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
    // The type tree's row of a category of seven pictures.
    auto root = std::make_shared<NSFileTypeNode>();
    for (int i = 0; i < 7; ++i) {
      auto file = NSFileData::CreateDelete(std::make_shared<NSDeletedFileModel>());
      file->setFileName("p" + std::to_string(i) + ".jpg");
      root->AddType(file);
    }
    ASSERT_EQ(root->NextNodeList().size(), 1u);
    cell->setTypeNode(std::dynamic_pointer_cast<NSFileTypeNode>(root->NextNodeList()[0]));
    auto label = cell->Title();
    ASSERT_NE(label->stringValue().find(LocalizedText("图片")), std::string::npos) << label->stringValue();
    const QImage whole = driver.Grab(*label);
    label->setStringValue("(7)");
    const QImage count = driver.Grab(*label);
    const auto w = InkColumns(whole), k = InkColumns(count);
    auto first = [](const std::vector<bool>& v) { return int(std::find(v.begin(), v.end(), true) - v.begin()); };
    auto last = [](const std::vector<bool>& v) { return int(v.rend() - std::find(v.rbegin(), v.rend(), true)); };
    const int countWidth = last(k) - first(k);
    ASSERT_GT(countWidth, 3);
    ASSERT_GT(last(w) - first(w), countWidth + 3);
    const double left = Match(whole, count, first(k), last(k), first(w));
    const double right = Match(whole, count, first(k), last(k), last(w) - countWidth);
    const std::string where = NSLanguage::FolderForIndex(c.language) + ": left " + std::to_string(left) + ", right " +
                              std::to_string(right);
    
    EXPECT_GT(c.countOnTheLeft ? left : right, 0.9) << where;
    EXPECT_LT(c.countOnTheLeft ? right : left, 0.7) << where;
    zktest::AppKitDriver::SavePNG(whole, "tree-label-" + NSLanguage::FolderForIndex(c.language));
    window->orderOut(nullptr);
  }
}

// A short generated file name is shown whole under its thumbnail, and the
// widest size text whole in the size column at the width it starts with.
TEST_F(BrowserWindowsLayout, AShortNameAndASizeAreShownWhole) {
  for (int64_t language : {0, 1, 3, 7}) {
    NSLanguage::shareInstance()->setLanguage(language);
    auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 300, 200), NSWindowStyleMaskBorderless);
    auto cell = std::make_shared<NSFileThumbPreViewCell>();
    window->contentView()->addSubview(cell->view());
    cell->FileNameBt()->setTitle(NSString_MyExtensions::CreateFileName(".jpeg", 18));
    // A size cell as wide as the list's size column makes it.
    auto list = NSFileListPreView::initWithFrame(NSMakeRect(0, 0, 800, 400));
    auto table = list->FileListTableView();
    const double cellWidth =
        table->tableColumnWithIdentifier("FileSize")->width() - table->intercellSpacing().width;
    auto size = std::make_shared<NSFileTextTableCellView>(NSMakeRect(130, 150, cellWidth, 30));
    size->setUpViews();
    window->contentView()->addSubview(size);
    window->orderFront(nullptr);
    for (uint64_t bytes : {uint64_t(900), uint64_t(1000), uint64_t(999999), uint64_t(999999999)}) {
      size->setText(NSString_MyExtensions::byte(bytes));
      driver.Grab(*window);
      const auto label = size->Label();
      const double need = QFontMetricsF(label->font()->toQFont())
                              .horizontalAdvance(QString::fromStdString(label->stringValue())) + 4;
      EXPECT_LE(need, label->frame().size.width + 0.5) << label->stringValue() << " in " << language;
    }
    const auto name = cell->FileNameBt();
    EXPECT_GE(name->titleRect().size.width + 0.5, name->titleWidth()) << name->title() << " in " << language;
    zktest::AppKitDriver::SavePNG(driver.Grab(*window), "grid-name-" + NSLanguage::FolderForIndex(language));
    window->orderOut(nullptr);
  }
}

}  // namespace
