// Previews of found files, as a user opens them: a FAT16 volume made by
// mkfs.fat and mtools holding a picture, a text, a PDF, an archive, a
// sound and a clip, all deleted; a quick scan on the scan page, then a
// double-click on each file's row opens its window, which must show the
// file. The PDF and the clip found again by a deep scan of the same image
// preview too. Every window is grabbed in English, Chinese and Arabic. The
// console user's home is not made beforehand: the preview's scratch copies
// go into a folder a fresh account does not have yet.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>

#include <filesystem>
#include <fstream>

#include "app/NSTools.h"
#include "platform/appkit/NSIndexSet.h"
#include "platform/appkit/NSWindow.h"
#include "scan/NSPreViewFileListManager.h"
#include "tests/preview/helpers/PreviewTesting.h"
#include "tests/ui/browser/helpers/BrowserTesting.h"
#include "ui/browser/NSFileListPreView.h"
#include "ui/browser/NSScanFileView.h"
#include "ui/preview/NSPreViewDocument.h"
#include "ui/preview/NSPreViewImage.h"
#include "ui/preview/NSWindowPlaySound.h"
#include "ui/preview/NSWindowPlayVideo.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const char* const kPdfName = "naïve façade — résumé.pdf";
const std::string kText = "Meeting notes\nline two: 温度 21°C\n";

Bytes Png(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  QPainter p(&img);
  p.fillRect(img.rect(), QColor(250, 240, 200));
  p.setBrush(QColor(31, 146, 255));
  p.drawEllipse(QPoint(w / 2, h / 2), w / 3, h / 3);
  p.end();
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return {bytes.begin(), bytes.end()};
}

Bytes Pdf(const std::string& path) {
  {
    QPdfWriter writer(QString::fromStdString(path));
    writer.setPageSize(QPageSize(QPageSize::A5));
    QPainter p(&writer);
    QFont f = p.font();
    f.setPointSize(40);
    p.setFont(f);
    p.drawText(QRect(0, 0, writer.width(), writer.height() / 2), Qt::AlignCenter, "Quarterly report");
    writer.newPage();
    p.drawText(QRect(0, 0, writer.width(), writer.height() / 2), Qt::AlignCenter, "Page two");
  }
  return zk::test::ReadAll(path);
}

bool Shell(const std::string& command) {
  const std::string env = "MTOOLS_SKIP_CHECK=1 LANG=C.UTF-8 LC_ALL=C.UTF-8 ";
  return std::system((env + command + " >/dev/null 2>&1").c_str()) == 0;
}

class PreviewRoad : public zk::test::ScanPageFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    NSPreViewFileListManager::resetSharedInstance();
    OpenScanPage();
    driver().Process();
  }
  void TearDown() override {
    if (page_) {
      page_->ClosePreView();
      page_->ClearData();
      // The deep scan's record is written on its own queue, which holds the
      // page until it is done: the page goes on this thread.
      page_->FlushScanRecord();
    }
    driver().Process();
    page_.reset();
    window_->orderOut(nullptr);
    window_.reset();
    NSPreViewFileListManager::resetSharedInstance();
    NSLanguage::shareInstance()->setLanguage(0);
    BrowserFixture::TearDown();
  }

  // A 16 MiB FAT16 volume with the files copied in by mtools, then deleted.
  std::string MakeVolume(const std::vector<std::pair<std::string, Bytes>>& files) {
    const std::string img = Temp("previews.img");
    const std::string src = Temp("src");
    fs::create_directories(src);
    EXPECT_TRUE(Shell("mkfs.fat -F 16 -C -n PREVIEWS -i 12345678 '" + img + "' 16384")) << "mkfs.fat";
    int i = 0;
    for (const auto& [name, bytes] : files) {
      const std::string one = src + "/" + std::to_string(i++);
      zk::test::WriteAll(one, bytes);
      EXPECT_TRUE(Shell("mcopy -i '" + img + "' '" + one + "' '::/" + name + "'")) << name;
    }
    for (const auto& [name, bytes] : files) EXPECT_TRUE(Shell("mdel -i '" + img + "' '::/" + name + "'")) << name;
    return img;
  }

  // Shows every found file in the list and double-clicks the row of the
  // first whose name ends with suffix; the window it opened.
  std::shared_ptr<NSWindowController> DoubleClick(const std::string& suffix) {
    auto lists = NSPreViewFileListManager::shareInstance();
    const auto root = page_->ScanDataManager()->TypeList();
    EXPECT_FALSE(root.empty());
    if (root.empty()) return nullptr;
    lists->SetSelectTypeNode(root[0]);
    auto list = page_->FileListPreView();
    list->RefreshData();
    driver().Process();
    const auto shown = lists->FilterPreViewFileList();
    for (size_t row = 0; row < shown.size(); ++row) {
      const std::string name = shown[row]->FileName();
      if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        continue;
      list->FileListTableView()->selectRowIndexes_byExtendingSelection(NSIndexSet::indexSetWithIndex(row), false);
      list->FileSelectEvent(nullptr);
      driver().Process();
      auto open = page_->OpenPreview();
      EXPECT_TRUE(open) << suffix;
      if (open) EXPECT_EQ(open->window()->title(), NSPreViewObject::TitleFor(*shown[row])) << suffix;
      return open;
    }
    ADD_FAILURE() << "no found file ends with " << suffix;
    return nullptr;
  }

  void Shot(NSWindowController& c, const std::string& name) {
    EXPECT_FALSE(zktest::AppKitDriver::SavePNG(driver().Grab(*c.window()), name).empty());
  }

  // Dark pixels of the window inside a view: a page of text drawn there.
  size_t DarkPixels(NSView& view) {
    const QImage img = driver().Grab(view);
    size_t dark = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) dark += qGray(img.pixel(x, y)) < 80;
    return dark;
  }

};

TEST_F(PreviewRoad, EveryPreviewableKindFoundByAQuickAndADeepScanShowsInItsWindow) {
  const std::string media = Temp("media");
  fs::create_directories(media);
  const Bytes png = Png(900, 300);
  const std::string zipFolder = Temp("zipped");
  fs::create_directories(zipFolder);
  zk::test::WriteAll(zipFolder + "/a.txt", {'a'});
  zk::test::WriteAll(zipFolder + "/b.csv", {'b', '\n'});
  ASSERT_EQ(std::system(("cd '" + zipFolder + "' && zip -q bundle.zip a.txt b.csv").c_str()), 0);
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"sunset.png", png},
      {"notes.txt", Bytes(kText.begin(), kText.end())},
      {kPdfName, Pdf(Temp("report.pdf"))},
      {"bundle.zip", zk::test::ReadAll(zipFolder + "/bundle.zip")},
      {"tone.mp3", zk::test::ReadAll(zk::test::MakeTone(media, "mp3", 2))},
      {"holiday clip.mp4", zk::test::ReadAll(zk::test::MakeClip(media, "mp4", 3))},
  };
  const std::string bsd = "disk7s1";
  MapImage(bsd, MakeVolume(files));
  auto disk = Disk(bsd, "msdos", "MS-DOS (FAT16)", "PREVIEWS");
  page_->DeleteScanFile_ScanFileType(disk, zk::test::kAllCategories);
  ASSERT_TRUE(Pump([&] { return ends_ > 0; })) << "the scan never ended";
  ASSERT_NO_FATAL_FAILURE(LastPollIn());
  ASSERT_GE(page_->ScanDataManager()->AllScanFileList().size(), files.size());
  // A fresh account: the folder that holds the preview's scratch folder is
  // not there yet (on Linux a cache folder that a first start has not made).
  // Made again before each preview that copies the found file, as choosing
  // a language writes the defaults into the same home here.
  const auto freshAccount = [] { fs::remove_all(fs::path(NSTools::PreviewCachePath()).parent_path()); };

  for (const int64_t language : {0, 1, 7}) {
    NSLanguage::shareInstance()->setLanguage(language);
    const std::string tag = language == 0 ? "en" : language == 1 ? "zh" : "ar";
    SCOPED_TRACE(tag);

    auto picture = std::dynamic_pointer_cast<NSPreViewImage>(DoubleClick(".png"));
    ASSERT_TRUE(picture);
    ASSERT_TRUE(Pump([&] { return picture->LoadAnimation->isHidden(); }));
    ASSERT_TRUE(picture->PreViewImage->image());
    EXPECT_EQ(picture->PreViewImage->image()->qimage().size(), QSize(900, 300));
    Shot(*picture, "preview-road-picture-" + tag);

    auto text = std::dynamic_pointer_cast<NSPreViewDocument>(DoubleClick(".txt"));
    ASSERT_TRUE(text);
    ASSERT_TRUE(Pump([&] { return text->LoadAnimation->isHidden(); }));
    EXPECT_EQ(text->DocumentText->string(), kText);
    Shot(*text, "preview-road-text-" + tag);

    auto archive = std::dynamic_pointer_cast<NSPreViewDocument>(DoubleClick(".zip"));
    ASSERT_TRUE(archive);
    ASSERT_TRUE(Pump([&] { return archive->LoadAnimation->isHidden(); }));
    EXPECT_EQ(archive->DocumentText->string(), "a.txt\nb.csv\n");
    Shot(*archive, "preview-road-archive-" + tag);

    auto sound = std::dynamic_pointer_cast<NSWindowPlaySound>(DoubleClick(".mp3"));
    ASSERT_TRUE(sound);
    ASSERT_TRUE(Pump([&] { return sound->PlayView != nullptr || sound->LoadAnimation->isHidden(); }));
    ASSERT_TRUE(sound->PlayView) << sound->LoadingText->stringValue();
    EXPECT_EQ(sound->PlayView->TimerEndText->stringValue(), "00:00:02");
    Shot(*sound, "preview-road-sound-" + tag);

    // The PDF: the picture window hands it to the page view, which renders
    // its first page from the found file's scratch copy.
    freshAccount();
    freshAccount();
  auto pdf = std::dynamic_pointer_cast<NSPreViewImage>(DoubleClick(".pdf"));
    ASSERT_TRUE(pdf);
    ASSERT_TRUE(Pump([&] { return pdf->LoadAnimation->isHidden(); }));
    ASSERT_TRUE(pdf->QuickLookView) << pdf->LoadingText->stringValue();
    EXPECT_EQ(pdf->QuickLookView->kind(), QLPreviewView::Kind::Pdf);
    EXPECT_EQ(pdf->QuickLookView->pageCount(), 2);
    EXPECT_EQ(pdf->QuickLookView->fileName(), kPdfName);
    EXPECT_NE(pdf->LoadingText->stringValue(), LocalizedText("FileIsNoExists"));
    EXPECT_GT(DarkPixels(*pdf->QuickLookView), 200u) << "no page drawn";
    Shot(*pdf, "preview-road-pdf-" + tag);

    freshAccount();
    freshAccount();
  auto video = std::dynamic_pointer_cast<NSWindowPlayVideo>(DoubleClick(".mp4"));
    ASSERT_TRUE(video);
    ASSERT_TRUE(Pump([&] { return (video->PlayVideo && video->PlayVideo->playButton->isEnabled()) ||
                                  video->LoadingText->stringValue() == LocalizedText("FileIsNoExists"); }));
    ASSERT_TRUE(video->PlayVideo) << video->LoadingText->stringValue();
    EXPECT_EQ(video->PlayVideo->TimeTextField->stringValue(), "00:00/00:03");
    Shot(*video, "preview-road-video-" + tag);
    page_->ClosePreView();
  }

  // The same PDF and clip, found by a deep scan of the raw image.
  NSLanguage::shareInstance()->setLanguage(0);
  page_->ClearData();
  driver().Process();
  const int endsBefore = ends_;
  disk->setDAMediaSize(16 << 20);
  page_->DeepScanDisk_ScanFileType_StartPoint_EndPoint(disk, {"DOCUMENT", "VIDEO"}, 0, 16 << 20);
  ASSERT_TRUE(Pump([&] { return ends_ > endsBefore; })) << "the deep scan never ended";
  ASSERT_NO_FATAL_FAILURE(LastPollIn());
  ASSERT_GE(page_->ScanDataManager()->AllScanFileList().size(), 2u);
  for (const auto& f : page_->ScanDataManager()->AllScanFileList()) ASSERT_TRUE(f->DeepScanFile()) << f->FileName();

  freshAccount();
  auto pdf = std::dynamic_pointer_cast<NSPreViewImage>(DoubleClick(".pdf"));
  ASSERT_TRUE(pdf);
  ASSERT_TRUE(Pump([&] { return pdf->LoadAnimation->isHidden(); }));
  ASSERT_TRUE(pdf->QuickLookView) << pdf->LoadingText->stringValue();
  EXPECT_EQ(pdf->QuickLookView->kind(), QLPreviewView::Kind::Pdf);
  EXPECT_EQ(pdf->QuickLookView->pageCount(), 2);
  Shot(*pdf, "preview-road-deep-pdf");

  freshAccount();
  auto video = std::dynamic_pointer_cast<NSWindowPlayVideo>(DoubleClick(".mp4"));
  ASSERT_TRUE(video);
  ASSERT_TRUE(Pump([&] { return (video->PlayVideo && video->PlayVideo->playButton->isEnabled()) ||
                                video->LoadingText->stringValue() == LocalizedText("FileIsNoExists"); }));
  ASSERT_TRUE(video->PlayVideo) << video->LoadingText->stringValue();
  Shot(*video, "preview-road-deep-video");

  // Escape closes the preview as its close box does: through the page,
  // which drops the window and its scratch copies.
  driver().Key(*video->ContentView, Qt::Key_Escape);
  EXPECT_FALSE(page_->OpenPreview());
  EXPECT_FALSE(video->window()->isVisible());
  EXPECT_FALSE(fs::exists(NSTools::PreviewCachePath()));
}

}  // namespace
