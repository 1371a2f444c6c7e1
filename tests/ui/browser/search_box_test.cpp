// The search box on real results: what is typed stays clear of the clear
// button in either writing direction, and after a search the list
// header's tick tells the state of the files shown.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTest>
#include <QWindow>
#include <algorithm>

#include "platform/appkit/NSWindow.h"
#include "scan/NSPreViewFileListManager.h"
#include "tests/ui/browser/helpers/BrowserTesting.h"
#include "ui/browser/NSFileListPreView.h"
#include "ui/browser/NSScanFileView.h"

namespace {

class SearchBox : public zk::test::ScanPageFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    NSPreViewFileListManager::resetSharedInstance();
    OpenScanPage();
    driver().Process();
  }
  void TearDown() override {
    if (page_) page_->ClearData();
    driver().Process();
    page_.reset();
    window_->orderOut(nullptr);
    window_.reset();
    NSPreViewFileListManager::resetSharedInstance();
    NSLanguage::shareInstance()->setLanguage(0);
    BrowserFixture::TearDown();
  }

  void ScanFat32() {
    const std::string bsd = "disk6s1";
    MapImage(bsd, Decompress("fat32", Temp("fs.img")));
    page_->DeleteScanFile_ScanFileType(Disk(bsd, "msdos", "MS-DOS (FAT32)"), zk::test::kAllCategories);
    ASSERT_TRUE(Pump([&] { return ends_ > 0; }));
    // The scan's last files come with its last poll, after its end.
    LastPollIn();
    // Files that came after the type tree took its root wait for the list's
    // next merge; the searches below are over every found file.
    auto lists = NSPreViewFileListManager::shareInstance();
    const auto found = size_t(page_->ScanDataManager()->AllFileNum());
    ASSERT_TRUE(Pump([&] { return lists->PreViewFileList().size() == found; }))
        << "the list never held all " << found << " found files";
  }

  // Types the text into the search box and presses Return, as a user does.
  void SearchFor(const std::string& text) {
    auto field = page_->SearchInput();
    page_->CloseSearchBtEvent();
    page_->WaitForListPasses();
    driver().Process();
    // The text comes as an input method commits it (an Arabic keyboard's
    // letters are no key codes of their own).
    field->lineEdit()->setFocus();
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromStdString(text));
    QCoreApplication::sendEvent(field->lineEdit(), &commit);
    driver().Key(*field, Qt::Key_Return);
    page_->WaitForListPasses();
    driver().Process();
  }

};

// Ink of the text in the strip of the search box that the clear button
// covers (the field's own columns from the button's left edge).
int InkUnderClearButton(NSScanFileView& page, zktest::AppKitDriver& driver) {
  auto field = page.SearchInput();
  const QImage img = driver.Grab(*field);
  const double scale = img.width() / field->frame().size.width;
  const int from = int((page.CloseSearchBt()->frame().origin.x - field->frame().origin.x) * scale);
  int ink = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = std::max(0, from); x < img.width(); ++x) ink += qGray(img.pixel(x, y)) < 140;
  return ink;
}

// Ink in the search box, left of the clear button, that `before` (a picture
// of the same box) lacked: what was drawn since, never what went away.
int NewInkBesideClearButton(NSScanFileView& page, zktest::AppKitDriver& driver, const QImage& before) {
  auto field = page.SearchInput();
  const QImage img = driver.Grab(*field);
  const double scale = img.width() / field->frame().size.width;
  const int to = int((page.CloseSearchBt()->frame().origin.x - field->frame().origin.x) * scale);
  int ink = 0;
  for (int y = 0; y < std::min(img.height(), before.height()); ++y)
    for (int x = 0; x < std::min({to, img.width(), before.width()}); ++x)
      ink += qGray(img.pixel(x, y)) < 140 && qGray(before.pixel(x, y)) >= 140;
  return ink;
}

TEST_F(SearchBox, TypedTextNeverRunsUnderTheClearButton) {
  ASSERT_NO_FATAL_FAILURE(ScanFat32());
  struct Case {
    int64_t language;
    const char* text;
    const char* shot;
  } const cases[] = {
      {7, "ملف الصور", "search-box-arabic"},
      {7, "تقرير", "search-box-arabic-short"},
      {0, "a rather long name of a file that was lost.txt", "search-box-long-latin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    NSLanguage::shareInstance()->setLanguage(c.language);
    page_->UpdateLanguage();
    page_->CloseSearchBtEvent();
    page_->WaitForListPasses();
    driver().Process();
    const QImage empty = driver().Grab(*page_->SearchInput());
    SearchFor(c.text);
    EXPECT_EQ(page_->SearchStr(), c.text);
    ASSERT_FALSE(page_->CloseSearchBt()->isHidden());
    EXPECT_EQ(InkUnderClearButton(*page_, driver()), 0);
    // The text is drawn: beside the button there is new ink, more than a
    // caret's (a column of the box's height).
    EXPECT_GT(NewInkBesideClearButton(*page_, driver(), empty), empty.height()) << "the typed text was not drawn";
    zktest::AppKitDriver::SavePNG(driver().Grab(*page_->FilterView()), c.shot);
  }
}

TEST_F(SearchBox, AfterASearchTheHeaderTickTellsTheShownFiles) {
  ASSERT_NO_FATAL_FAILURE(ScanFat32());
  auto lists = NSPreViewFileListManager::shareInstance();
  const auto root = page_->ScanDataManager()->TypeList();
  ASSERT_FALSE(root.empty());
  lists->SetSelectTypeNode(root[0]);
  auto list = page_->FileListPreView();
  list->RefreshData();
  driver().Process();
  auto table = list->FileListTableView();
  auto header = list->SelectCell();
  auto tickColumn = table->tableColumnWithIdentifier("FileSelect");
  ASSERT_TRUE(tickColumn);

  // Every file ticked by the header's box, then a search: every row shown
  // is ticked, and the box says so.
  list->tableView_didClickTableColumn(table.get(), tickColumn.get());
  driver().Process();
  ASSERT_EQ(header->Select(), 1);
  SearchFor("txt");
  const auto shown = lists->FilterPreViewFileList();
  ASSERT_FALSE(shown.empty());
  ASSERT_LT(shown.size(), page_->ScanDataManager()->AllScanFileList().size());
  for (const auto& f : shown) ASSERT_TRUE(lists->CheckPreViewFileSelectState(f)) << f->FileName();
  EXPECT_EQ(header->Select(), 1);
  EXPECT_EQ(header->SelectImageName(), "Check_YES");
  zktest::AppKitDriver::SavePNG(driver().Grab(*window_), "search-header-tick");

  // A click clears the shown files only; the hidden ones stay ticked.
  list->tableView_didClickTableColumn(table.get(), tickColumn.get());
  driver().Process();
  EXPECT_EQ(header->Select(), 0);
  for (const auto& f : shown) EXPECT_FALSE(lists->CheckPreViewFileSelectState(f)) << f->FileName();
  EXPECT_EQ(lists->AllSelectFileList().size(), page_->ScanDataManager()->AllScanFileList().size() - shown.size());
  page_->CloseSearchBtEvent();
  page_->WaitForListPasses();
  driver().Process();
  EXPECT_EQ(header->Select(), -1);
}

// Keys as the desktop sends them: to the page's window, where they reach
// whatever view has the keyboard in it (no click first).
void KeysToWindow(NSWindow& window, const std::vector<int>& keys) {
  QWindow* handle = window.widget()->windowHandle();
  ASSERT_TRUE(handle);
  for (int key : keys) QTest::keyClick(handle, static_cast<Qt::Key>(key));
}

TEST_F(SearchBox, ReturnLeavesTheKeyboardInTheFieldForTheNextWord) {
  ASSERT_NO_FATAL_FAILURE(ScanFat32());
  auto field = page_->SearchInput();
  window_->makeKeyAndOrderFront(nullptr);
  driver().Type(*field, "txt");
  driver().Key(*field, Qt::Key_Return);
  page_->WaitForListPasses();
  driver().Process();
  ASSERT_EQ(page_->SearchStr(), "txt");
  EXPECT_EQ(window_->firstResponder(), field);
  EXPECT_TRUE(field->lineEdit()->hasFocus());

  // The next word goes straight in: three backspaces, "doc" and Return,
  // typed to the window.
  ASSERT_NO_FATAL_FAILURE(KeysToWindow(*window_, {Qt::Key_Backspace, Qt::Key_Backspace, Qt::Key_Backspace, Qt::Key_D,
                                                  Qt::Key_O, Qt::Key_C, Qt::Key_Return}));
  // Keys sent to the window may wait in its event queue: the search they
  // start begins only once the queue is processed, and its pass after that.
  driver().Process();
  page_->WaitForListPasses();
  driver().Process();
  EXPECT_EQ(field->stringValue(), "doc");
  EXPECT_EQ(page_->SearchStr(), "doc");
  const auto shown = NSPreViewFileListManager::shareInstance()->FilterPreViewFileList();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]->FileName(), "Deleted Long Name Report.doc");
  EXPECT_EQ(window_->firstResponder(), field);

  // The buttons still end the editing: the clear button leaves no view with
  // the keyboard.
  driver().Click(*page_->CloseSearchBt());
  page_->WaitForListPasses();
  driver().Process();
  EXPECT_EQ(page_->SearchStr(), "");
  EXPECT_NE(window_->firstResponder(), field);
}

// Right-to-left text stays clear of the clear button whatever the
// interface's own language and direction.
TEST_F(SearchBox, RightToLeftTextStaysClearOfTheClearButtonInEveryLanguage) {
  ASSERT_NO_FATAL_FAILURE(ScanFat32());
  const char* const long_arabic = "تقرير الصور والمستندات المفقودة من القرص الخارجي";
  const struct {
    int64_t language;
    const char* shot;
  } cases[] = {
      {0, "search-box-arabic-in-en"},
      {1, "search-box-arabic-in-zh"},
      {5, "search-box-arabic-in-de"},
      {7, "search-box-arabic-in-ar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    NSLanguage::shareInstance()->setLanguage(c.language);
    page_->UpdateLanguage();
    SearchFor(long_arabic);
    EXPECT_EQ(page_->SearchStr(), long_arabic);
    ASSERT_FALSE(page_->CloseSearchBt()->isHidden());
    EXPECT_EQ(InkUnderClearButton(*page_, driver()), 0);
    zktest::AppKitDriver::SavePNG(driver().Grab(*page_->FilterView()), c.shot);
  }
}

}  // namespace
