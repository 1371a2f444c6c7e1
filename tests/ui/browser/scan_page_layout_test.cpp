// The scan page's layout in every interface language: each title and hint
// is drawn whole inside its frame, and no text or button runs under its
// neighbour, in the progress strip, the toolbar and the prompt bar. Frames
// and the metrics the labels draw with are measured, not pixels; a picture
// of the page in each language goes to the shots folder.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFontMetricsF>
#include <QImage>

#include <algorithm>
#include <string>
#include <vector>

#include "app/NSLanguage.h"
#include "platform/appkit/NSFont.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSWindow.h"
#include "platform/appkit/testing/LayoutCheck.h"
#include "platform/appkit/NSTableColumn.h"
#include "platform/appkit/NSTableHeaderCell.h"
#include "platform/appkit/NSTableView.h"
#include "scan/NSDeepScanFileModel.h"
#include "scan/NSDeletedFileModel.h"
#include "scan/NSPreViewFileListManager.h"
#include "tests/scanservice/helpers/PlantedFiles.h"
#include "tests/ui/browser/helpers/BrowserTesting.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/NSString+MyExtensions.h"
#include "ui/browser/NSFileListCells.h"
#include "ui/browser/NSFileListPreView.h"
#include "ui/browser/NSFileThumbPreView.h"
#include "ui/browser/NSRecvoeryFileWindow.h"
#include "ui/browser/NSScanFileView.h"

namespace {

// The width a text takes drawn in the system font of that size.
double TextWidth(const std::string& text, double size) {
  return QFontMetricsF(NSFont::systemFontOfSize(size)->toQFont()).horizontalAdvance(QString::fromStdString(text));
}

struct Span {
  std::string what;
  double from, to;
};

// The part of a label that its text covers (labels draw 2 points in from
// each side), failing when the text does not fit the frame.
Span LabelText(const std::string& what, NSTextField& label, double size, const std::string& text) {
  const NSRect f = label.frame();
  const double need = TextWidth(text, size) + 4;
  EXPECT_LE(need, f.size.width + 0.5) << what << " is cut: \"" << text << "\"";
  if (label.alignment() == NSTextAlignmentRight) return {what, f.origin.x + f.size.width - need, f.origin.x + f.size.width};
  if (label.alignment() == NSTextAlignmentCenter) {
    const double mid = f.origin.x + f.size.width * 0.5;
    return {what, mid - need * 0.5, mid + need * 0.5};
  }
  return {what, f.origin.x, f.origin.x + need};
}

Span Frame(const std::string& what, NSView& view) {
  const NSRect f = view.frame();
  return {what, f.origin.x, f.origin.x + f.size.width};
}

// A coloured button's title (and image) fits inside its inner button.
void ExpectTitleFits(const std::string& what, NSButtonColor& button, double size) {
  double need = TextWidth(button.Bt()->title(), size) + 1;
  if (auto image = button.Bt()->image()) need += image->size().width + 4;
  EXPECT_LE(need, button.frame().size.width - 10 + 0.5) << what << " is cut: \"" << button.Bt()->title() << "\"";
}

// Spans in one row, left to right, each ending before the next begins and
// all of them inside [0, width].
void ExpectInOrder(const std::vector<Span>& row, double width, const std::string& where) {
  for (size_t i = 0; i < row.size(); ++i) {
    EXPECT_GE(row[i].from, -0.5) << where << ": " << row[i].what << " starts outside";
    EXPECT_LE(row[i].to, width + 0.5) << where << ": " << row[i].what << " ends outside";
    if (i > 0) EXPECT_LE(row[i - 1].to, row[i].from + 0.5) << where << ": " << row[i - 1].what << " runs under " << row[i].what;
  }
}

class ScanPageLayout : public zk::test::ScanPageFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    NSPreViewFileListManager::resetSharedInstance();
    NSRecvoeryFileWindow::resetSharedInstance();
    OpenScanPage(1300, 990);
    driver().Process();
  }
  void TearDown() override {
    page_.reset();
    window_->orderOut(nullptr);
    window_.reset();
    NSLanguage::shareInstance()->setLanguage(1);
    NSRecvoeryFileWindow::resetSharedInstance();
    NSPreViewFileListManager::resetSharedInstance();
    BrowserFixture::TearDown();
  }
};

// The strip during a scan and the offer of the deep scan after one are
// shown together here: they are separate rows, so each is checked as the
// user sees it.
TEST_F(ScanPageLayout, EveryLanguageShowsEachTextWholeAndNoneRunsUnderItsNeighbour) {
  page_->SetScanDiskInfo(Disk("disk6s1", "msdos", "MS-DOS (FAT32)", "Macintosh HD"));
  page_->ShowProgressView();
  page_->SwitchDepthBt()->setHidden(false);
  // 990 is the page in the narrowest home window.
  for (double width : {990.0, 1300.0}) {
    page_->setFrame(NSMakeRect(0, 0, width, 640));
    for (int64_t language = 0; language < 12; ++language) {
      NSLanguage::shareInstance()->setLanguage(language);
      page_->UpdateLanguage();
      // A redraw runs the layout pass, as the window shows the page.
      const QImage shot = driver().Grab(*window_);
      if (width == 990.0)
        zktest::AppKitDriver::SavePNG(shot, "scan-page-layout-" + NSLanguage::FolderForIndex(language));
      const std::string where = NSLanguage::FolderForIndex(language) + " at " + std::to_string(int(width));
      // Every other text of the page (trees, list headers, bars) whole too.
      zktest::ExpectLayoutFits(*window_, where);

      // Progress strip: caption, countdown, pause, stop. The deep scan's
      // caption is the longer one and must fit the same frame.
      auto& caption = *page_->PrgressText();
      const std::string progress = zk::Format(LocalizedText("ScanProgressText"), 100.0, "%");
      const std::string deep = zk::Format(LocalizedText("深度扫描进度：%.02f%@"), 100.0, "%");
      LabelText("deep-scan caption", caption, 14, deep);
      auto& countdown = *page_->ScanTimeText();
      ExpectInOrder({LabelText("progress caption", caption, 14, progress),
                     LabelText("countdown", countdown, 14, countdown.stringValue()),
                     Frame("pause button", *page_->PauseScanBt()), Frame("stop button", *page_->StopScanBt())},
                    width, where + ", strip");

      // Toolbar: the tree switch, the view switch, search and filter; each
      // button's title whole inside its group.
      auto tree = page_->ListType();
      auto view = page_->PreViewType();
      ExpectInOrder({Frame("tree switch", *tree), Frame("view switch", *view), Frame("search and filter", *page_->FilterView())},
                    width, where + ", toolbar");
      ExpectInOrder({Frame("type button", *page_->TypeBt()), Frame("path button", *page_->PathBt()),
                     Frame("time button", *page_->TimeBt())},
                    tree->frame().size.width, where + ", tree switch");
      ExpectInOrder({Frame("thumbnail button", *page_->PreViewModeBt()), Frame("list button", *page_->ListViewModeBt())},
                    view->frame().size.width, where + ", view switch");
      for (auto* b : {page_->TypeBt().get(), page_->PathBt().get(), page_->TimeBt().get(), page_->PreViewModeBt().get(),
                      page_->ListViewModeBt().get()})
        ExpectTitleFits(where + ", " + b->Bt()->title(), *b, 12);
      auto field = page_->SearchInput();
      EXPECT_LE(QFontMetricsF(field->font()->toQFont()).horizontalAdvance(QString::fromStdString(field->placeholderString())) + 6,
                field->frame().size.width)
          << where << ": the search field's placeholder is cut";

      // Prompt bar: the disk line, the hint, the deep-scan button.
      auto hint = page_->PromptOtheTitle();
      auto button = page_->SwitchDepthBt();
      EXPECT_EQ(hint->stringValue(), LocalizedText("PreviewPrompt"));
      ExpectTitleFits(where + ", deep-scan button", *button, 13);
      ExpectInOrder({LabelText("disk line", *page_->PromptDiskInfo(), 12, page_->PromptDiskInfo()->stringValue()),
                     LabelText("hint", *hint, 12, hint->stringValue()), Frame("deep-scan button", *button)},
                    hint->superview()->frame().size.width, where + ", prompt bar");
      EXPECT_DOUBLE_EQ(button->frame().origin.x + button->frame().size.width, hint->superview()->frame().size.width)
          << where << ": the button sits at the right end";
    }
  }
}

// A name too long for the bar is cut before the hint, never under it, and
// its tip keeps it whole; with the button hidden the hint keeps the right end.
TEST_F(ScanPageLayout, ALongDiskNameEndsWhereTheHintBegins) {
  NSLanguage::shareInstance()->setLanguage(6);
  page_->UpdateLanguage();
  page_->SetScanDiskInfo(Disk("disk6s1", "msdos", "MS-DOS (FAT32)", std::string(120, 'N')));
  for (bool offered : {true, false}) {
    page_->SwitchDepthBt()->setHidden(!offered);
    driver().Grab(*window_);
    const NSRect disk = page_->PromptDiskInfo()->frame();
    const NSRect hint = page_->PromptOtheTitle()->frame();
    const double bar = page_->PromptOtheTitle()->superview()->frame().size.width;
    const double hintText = TextWidth(page_->PromptOtheTitle()->stringValue(), 12) + 4;
    EXPECT_LE(disk.origin.x + disk.size.width, hint.origin.x + hint.size.width - hintText) << offered;
    EXPECT_EQ(page_->PromptDiskInfo()->toolTip(), page_->PromptDiskInfo()->stringValue());
    const double end = offered ? page_->SwitchDepthBt()->frame().origin.x - 10 : bar - 10;
    EXPECT_DOUBLE_EQ(hint.origin.x + hint.size.width, end) << offered;
  }
}

// A page full of found files, as the user reads it after a deep scan: in
// the list every column title whole in its header, generated names and
// sizes up to a petabyte whole in their columns; in the grid every name
// whole under its thumbnail; in every language at both widths.
TEST_F(ScanPageLayout, APageFullOfFoundFilesShowsTitlesNamesAndSizesWhole) {
  std::vector<zk::test::Planted> planted;
  for (uint32_t i = 0; i < 6; ++i) {
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor::fromHsv(int(i) * 60, 200, 230));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, i % 2 == 0 ? "JPG" : "PNG");
    planted.push_back({i % 2 == 0 ? "jpg" : "png", (1u + i) << 20, std::vector<uint8_t>(bytes.begin(), bytes.end())});
  }
  const uint64_t size = 16u << 20;
  ASSERT_TRUE(zk::test::WriteImage(Temp("raw.img"), size, planted));
  MapImage("disk5", Temp("raw.img"));
  auto disk = Disk("disk5", "msdos", "MS-DOS (FAT32)", "PHOTOS");
  disk->setDAMediaSize(size);
  page_->DeepScanDisk_ScanFileType_StartPoint_EndPoint(disk, {"IMAGE"}, 0, size);
  ASSERT_TRUE(Pump([&] { return ends_ > 0; }));
  // Hits of the widest kinds the scan reports: long extensions and sizes
  // from a byte to a petabyte, each size text just under its next step.
  auto scan = page_->ScanDataManager();
  uint64_t offset = size;
  for (uint64_t bytes : {uint64_t(999), uint64_t(999'999), uint64_t(999'999'999), uint64_t(999'999'999'999),
                         uint64_t(999'999'999'999'999)})
    for (const char* ext : {"jpeg", "tiff", "webp"}) {
      auto hit = std::make_shared<NSDeepScanFileModel>();
      hit->setBase(0);
      hit->setOffset(offset += 4096);
      hit->setFileSize(bytes);
      hit->setExtname(ext);
      scan->ScanDeepFileData(hit);
    }
  const size_t count = scan->AllScanFileList().size();
  ASSERT_GT(count, 15u);
  page_->RefreshScanData();
  ASSERT_TRUE(Pump([&] { return NSPreViewFileListManager::shareInstance()->FilterPreViewFileList().size() == count; }));
  // Names from a disk with a hundred million files.
  for (const auto& f : scan->AllScanFileList())
    f->setFileName(NSString_MyExtensions::CreateFileName(f->FileName().substr(f->FileName().rfind('.')), 123456789));

  auto list = page_->FileListPreView();
  auto table = list->FileListTableView();
  auto grid = page_->FileThumbPreView();
  for (double width : {990.0, 1300.0}) {
    page_->setFrame(NSMakeRect(0, 0, width, 640));
    for (int64_t language = 0; language < 12; ++language) {
      NSLanguage::shareInstance()->setLanguage(language);
      page_->UpdateLanguage();
      const std::string where = NSLanguage::FolderForIndex(language) + " at " + std::to_string(int(width));

      driver().Click(*page_->ListViewModeBt());
      list->RefreshData();
      QImage shot = driver().Grab(*window_);
      shot = driver().Grab(*window_);
      if (width == 990.0)
        zktest::AppKitDriver::SavePNG(shot, "scan-page-list-" + NSLanguage::FolderForIndex(language));
      zktest::ExpectLayoutFits(*window_, where + ", list");
      for (const auto& column : table->tableColumns()) {
        const std::string title = column->title();
        if (title.empty()) continue;
        const double need = QFontMetricsF(column->headerCell()->font()->toQFont())
                                .horizontalAdvance(QString::fromStdString(title)) + 10;
        EXPECT_LE(need, column->width() + 0.5) << where << ": the column title \"" << title << "\" is cut";
      }
      const NSIndexSet rows = table->VisibleRows();
      ASSERT_GT(rows.count(), 10u) << where;
      for (NSInteger row = NSInteger(rows.firstIndex()); row <= NSInteger(rows.lastIndex()); ++row)
        for (const char* id : {"FileName", "FileSize"}) {
          auto cell = std::dynamic_pointer_cast<NSFileTextTableCellView>(
              table->viewAtColumn_row_makeIfNecessary(table->columnWithIdentifier(id), row, false));
          ASSERT_TRUE(cell) << where << " row " << row;
          auto label = cell->Label();
          const double need =
              QFontMetricsF(label->font()->toQFont()).horizontalAdvance(QString::fromStdString(label->stringValue())) + 4;
          EXPECT_LE(need, label->frame().size.width + 0.5) << where << ": \"" << label->stringValue() << "\" is cut";
        }

      driver().Click(*page_->PreViewModeBt());
      grid->RefreshData();
      shot = driver().Grab(*window_);
      shot = driver().Grab(*window_);
      if (width == 990.0)
        zktest::AppKitDriver::SavePNG(shot, "scan-page-grid-" + NSLanguage::FolderForIndex(language));
      zktest::ExpectLayoutFits(*window_, where + ", grid");
      ASSERT_FALSE(grid->CellViewArr().empty()) << where;
      for (const auto& cell : grid->CellViewArr()) {
        auto name = cell->FileNameBt();
        EXPECT_GE(name->titleRect().size.width + 0.5, name->titleWidth()) << where << ": \"" << name->title() << "\" is cut";
      }
    }
  }
}

// The preview windows the page opens, in every language: the document
// window with a text's first lines and the window for a kind that has no
// picture, each text whole and none under another.
TEST_F(ScanPageLayout, ThePreviewWindowsFitInEveryLanguage) {
  for (int64_t language = 0; language < 12; ++language) {
    NSLanguage::shareInstance()->setLanguage(language);
    page_->UpdateLanguage();
    const std::string folder = NSLanguage::FolderForIndex(language);
    for (const char* name : {"notes.txt", "data.bin"}) {
      auto file = NSFileData::CreateDelete(std::make_shared<NSDeletedFileModel>());
      file->setFileName(name);
      file->setPreviewText("first lines of the notes");
      page_->PreviewEvent(file);
      driver().Process();
      auto open = page_->OpenPreview();
      ASSERT_TRUE(open) << name;
      const std::string shot = std::string(name) == "notes.txt" ? "preview-document-" : "preview-";
      driver().Grab(*open->window());
      zktest::ExpectLayoutFits(*open->window(), folder + ", " + name);
      zktest::AppKitDriver::SavePNG(driver().Grab(*open->window()), shot + folder);
      page_->ClosePreView();
      driver().Process();
    }
  }
}

}  // namespace
