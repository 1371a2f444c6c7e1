// The preview windows on real data: a picture, a sound and a clip from the
// real scan service or recovered in-process, a PDF and an unknown kind in
// the Quick Look view; their frames, texts and states, grabbed to PNG; and
// saving from a preview into a chosen folder.
#include <gtest/gtest.h>

#include <QBuffer>
#include <cstring>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>

#include "app/NSLanguage.h"
#include "app/NSTools.h"
#include "platform/appkit/NSTableCellView.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/dispatch/Clock.h"
#include "preview/NSFilePreviewManager.h"
#include "ui/preview/NSHexWindow.h"
#include "ui/preview/NSPreViewDocument.h"
#include "ui/preview/NSPreViewImage.h"
#include "ui/preview/NSPreViewWindow.h"
#include "ui/preview/NSWindowPlaySound.h"
#include "ui/preview/NSWindowPlayVideo.h"
#include "tests/preview/helpers/Pictures.h"
#include "tests/preview/helpers/PreviewTesting.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/NSString+MyExtensions.h"

namespace {

// Draws an ellipse on a flat background and encodes it as PNG. The save checks regenerate it and
// compare bytes, so it must draw the same picture for the same size.
std::vector<uint8_t> Picture(int w, int h) {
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

// The inner scope ends the painter and then the writer, which finishes the file before it is read
// back. The two pages give the page count of 2 checked later.
std::vector<uint8_t> Pdf(const std::string& path) {
  {
    QPdfWriter writer(QString::fromStdString(path));
    writer.setPageSize(QPageSize(QPageSize::A5));
    QPainter p(&writer);
    QFont f = p.font();
    f.setPointSize(28);
    p.setFont(f);
    p.drawText(QRect(0, 0, writer.width(), writer.height() / 3), Qt::AlignCenter, "Quarterly report");
    writer.newPage();
    p.drawText(QRect(0, 0, writer.width(), writer.height() / 3), Qt::AlignCenter, "Page two");
  }
  return zk::test::ReadAll(path);
}

// Tests add files to the planted image first and then call MapPlanted, which writes the image and
// maps it for the scan service. Previews only find files added before that call.
class PreviewWindows : public zk::test::ServiceFixture {
 protected:
  // The driver is held by pointer so TearDown can destroy it before the preview manager and the
  // service are torn down.
  std::unique_ptr<zktest::AppKitDriver> driver;
  std::unique_ptr<zk::test::PlantedImage> planted;

  void SetUp() override {
    ServiceFixture::SetUp();
    driver = std::make_unique<zktest::AppKitDriver>();
    // The preview manager is a singleton; it is reset so no earlier preview state carries into
    // this test.
    NSFilePreviewManager::resetSharedInstance();
    planted = std::make_unique<zk::test::PlantedImage>("disk40");
    // The console user's home, where the preview scratch folder goes.
    std::filesystem::create_directories(NSTools::HomePath());
    // A fixed interface language keeps the localized texts compared below stable.
    NSLanguage::shareInstance()->setLanguage(0);
  }
  void TearDown() override {
    // The clock is restored here as well, since a failed ASSERT can leave a test on virtual time.
    zk::Clock::UseRealTime();
    driver.reset();
    NSFilePreviewManager::resetSharedInstance();
    ServiceFixture::TearDown();
  }
  void MapPlanted() {
    planted->Write(Temp("planted.img"));
    MapImage("disk40", Temp("planted.img"));
  }
  // Runs the driver's pending work before each check, so window callbacks happen between polls.
  // The result comes from RunLoopUntil, and the tests ASSERT on it.
  bool Until(const std::function<bool()>& cond) {
    return zk::test::RunLoopUntil(
        [&] {
          driver->Process();
          return cond();
        });
  }
  std::string Shot(NSWindowController& c, const std::string& name) {
    return zktest::AppKitDriver::SavePNG(driver->Grab(*c.window()), name);
  }
};

TEST_F(PreviewWindows, ImagePreviewFitsThePictureAndSavesIntoAChosenFolderWithoutReplacingAFile) {
  auto file = planted->Add("sunset.png", Picture(900, 300));
  auto small = planted->Add("icon.png", Picture(40, 30));
  MapPlanted();
  auto w = NSPreViewImage::Create();
  w->ShowFilePreview_DiskModel(file, nullptr);
  // Right after the call, the window shows the loading note and animation; the picture arrives
  // later.
  EXPECT_EQ(w->LoadingText->stringValue(), LocalizedText("Loading"));
  EXPECT_TRUE(w->LoadAnimation->isAnimating());
  ASSERT_TRUE(Until([&] { return w->PreViewImage->image() != nullptr; }));
  // The full 900 by 300 picture is kept; only its drawing is scaled.
  EXPECT_EQ(w->PreViewImage->image()->qimage().size(), QSize(900, 300));
  // Wider than the view: scaled down proportionally.
  EXPECT_EQ(w->PreViewImage->imageScaling(), NSImageScaleProportionallyUpOrDown);
  EXPECT_EQ(w->LoadingText->stringValue(), "Zemvok");
  EXPECT_TRUE(w->LoadAnimation->isHidden());
  // The title is the found name followed by its size, formatted by the same helper.
  EXPECT_EQ(w->window()->title(), "sunset.png(" + NSString_MyExtensions::byte(file->FileSize()) + ")");
  auto save = driver->Find<NSButton>(*w, "SaveBt");
  // The save button sits 10 points from the bottom and from the right edge of the content view.
  EXPECT_EQ(save->frame().origin.y, 10);
  EXPECT_EQ(save->frame().origin.x + save->frame().size.width, w->window()->contentView()->frame().size.width - 10);
  EXPECT_FALSE(Shot(*w, "preview_image").empty());

  // Saved into the chosen folder under its name, byte for byte; a second
  // save finds the name taken and takes the next free one, as every
  // recovery does.
  const std::string folder = Temp("saved");
  std::filesystem::create_directories(folder);
  driver->AnswerPanel({folder + "/"});
  // 1000 is the first button's return code; it answers the alert that reports where the file went.
  driver->AnswerAlert(1000);
  w->SaveBtEvent(nullptr);
  // Shown records the panel and then the alert, so two entries mean the first save finished.
  ASSERT_TRUE(Until([&] { return driver->Shown().size() >= 2; })) << testing::PrintToString(driver->Shown());
  EXPECT_EQ(driver->Shown()[1], "alert:|" + LocalizedFormat("SavePathTitle", folder + "/sunset.png"));
  EXPECT_TRUE(zk::test::ReadAll(folder + "/sunset.png") == Picture(900, 300));
  driver->AnswerPanel({folder + "/"});
  driver->AnswerAlert(1000);
  w->SaveBtEvent(nullptr);
  ASSERT_TRUE(Until([&] { return driver->Shown().size() >= 4; }));
  // sunset.png is taken, so the second save writes sunset(1).png and leaves the first copy as it
  // was.
  EXPECT_EQ(driver->Shown()[3], "alert:|" + LocalizedFormat("SavePathTitle", folder + "/sunset(1).png"));
  EXPECT_TRUE(zk::test::ReadAll(folder + "/sunset.png") == Picture(900, 300));
  EXPECT_TRUE(zk::test::ReadAll(folder + "/sunset(1).png") == Picture(900, 300));
  // A cancelled panel starts nothing.
  driver->CancelPanel();
  w->SaveBtEvent(nullptr);
  driver->Process();
  // The panel is still recorded as shown, making five entries, but no alert follows.
  EXPECT_EQ(driver->Shown().size(), 5u);

  // A small picture keeps its natural size.
  auto w2 = NSPreViewImage::Create();
  w2->ShowFilePreview_DiskModel(small, nullptr);
  ASSERT_TRUE(Until([&] { return w2->PreViewImage->image() != nullptr; }));
  // A 40 by 30 picture fits the view, so it is drawn without scaling.
  EXPECT_EQ(w2->PreViewImage->imageScaling(), NSImageScaleNone);
  // No picture in the answer.
  w2->ShowImage(nullptr);
  // A null picture is treated as a failed preview.
  EXPECT_EQ(w2->LoadingText->stringValue(), LocalizedText("FileIsNoExists"));
}

TEST_F(PreviewWindows, SaveTargetNameFromTheMediumStaysOneComponent) {
  struct Case {
    const char* name;
    const char* safe;
  } const cases[] = {{"../../etc/passwd", "passwd"}, {"..", "unnamed"},  {"", "unnamed"},
                     {"a\\b\\c.txt", "c.txt"},       {"x\ny.jpg", "xy.jpg"}, {"普通.png", "普通.png"}};
  // The name is cut to its last component, with backslashes counting as separators. ".." and an
  // empty name become "unnamed", a newline is dropped, and non-ASCII names pass unchanged.
  for (const auto& c : cases) EXPECT_EQ(NSPreViewObject::SafeFileName(c.name), c.safe) << c.name;
}

TEST_F(PreviewWindows, AudioPreviewPlaysPausesSeeksAndEndsOnTheClockWithoutASoundDevice) {
  const std::string media = Temp("media");
  std::filesystem::create_directories(media);
  // The tone lasts three seconds. The junk file is 5000 equal bytes that decode as no sound.
  auto tone = planted->Add("tone.wav", zk::test::ReadAll(zk::test::MakeTone(media, "wav", 3)));
  auto junk = planted->Add("junk.mp3", std::vector<uint8_t>(5000, 0x5A));
  MapPlanted();
  auto w = NSWindowPlaySound::Create();
  w->ShowFilePreview_DiskModel(tone, nullptr);
  // The play view only exists once the sound has loaded.
  ASSERT_TRUE(Until([&] { return w->PlayView != nullptr; }));
  auto v = w->PlayView;
  EXPECT_TRUE(w->LoadingText->isHidden());
  EXPECT_EQ(v->TimerEndText->stringValue(), "00:00:03");
  EXPECT_EQ(v->videoSlider->frame().origin.x, 230);
  EXPECT_EQ(v->playButton->image()->name(), "PlayBt");

  // From here on, Advance moves the virtual clock, so playing time follows the driver and not the
  // wall clock.
  zk::Clock::UseVirtualTime();
  v->playEvent(nullptr);
  EXPECT_EQ(v->playButton->image()->name(), "PauseBt");
  EXPECT_FALSE(v->player->isSounding());  // no device here: it plays silently
  driver->Advance(1.25);
  // 1.25 s shows as 00:00:01 because the label counts whole seconds.
  EXPECT_EQ(v->TimerBeginText->stringValue(), "00:00:01");
  EXPECT_NEAR(v->videoSlider->doubleValue(), 1.25, 0.11);
  v->playEvent(nullptr);  // pause keeps the place
  driver->Advance(1.0);
  // isPlay stays true while paused, and the player's time holds at 1.25 s through the extra
  // second.
  EXPECT_TRUE(v->isPlay);
  EXPECT_NEAR(v->player->currentTime(), 1.25, 0.01);
  // Moving the slider while paused seeks the player to 0.5 s but leaves it paused.
  v->videoSlider->setDoubleValue(0.5);
  v->videoSlierChangeValue(nullptr);  // moving while paused does not play
  driver->Advance(1.0);
  EXPECT_NEAR(v->player->currentTime(), 0.5, 0.01);
  EXPECT_FALSE(v->player->isPlaying());
  // Stop rewinds both the label and the player to zero.
  v->StopEvent(nullptr);
  EXPECT_EQ(v->TimerBeginText->stringValue(), "00:00:00");
  EXPECT_EQ(v->player->currentTime(), 0);
  v->playEvent(nullptr);
  driver->Advance(1.0);
  EXPECT_FALSE(Shot(*w, "preview_audio").empty());
  // The last half second is not played: at 2.5 s it stops and rewinds.
  driver->Advance(1.55);
  // 1.0 s plus 1.55 s reaches 2.55 s, past the 2.5 s point. By then the view has stopped, rewound
  // the slider to zero, shown the play image again and dropped its timer.
  EXPECT_TRUE(v->isPlay);
  EXPECT_FALSE(v->player->isPlaying());
  EXPECT_EQ(v->videoSlider->doubleValue(), 0);
  EXPECT_EQ(v->playButton->image()->name(), "PlayBt");
  EXPECT_FALSE(v->timer);
  zk::Clock::UseRealTime();

  // Bytes that are no sound: the panel goes, the failure text shows.
  auto w2 = NSWindowPlaySound::Create();
  w2->ShowFilePreview_DiskModel(junk, nullptr);
  // The test waits on the text, since the junk leaves no play view to wait on.
  ASSERT_TRUE(Until([&] { return w2->LoadingText->stringValue() == LocalizedText("FileIsNoExists"); }));
  EXPECT_FALSE(w2->PlayView);
  EXPECT_FALSE(w2->LoadingText->isHidden());
}

TEST_F(PreviewWindows, VideoPreviewPlaysARecoveredCopyAndRefusesAnAudioOnlyFile) {
  const std::string media = Temp("media");
  std::filesystem::create_directories(media);
  // The sound is stored under a video name, so only its content shows that it has no picture.
  auto clip = planted->Add("clip.mp4", zk::test::ReadAll(zk::test::MakeClip(media, "mp4", 3)));
  auto sound = planted->Add("voice.mp4", zk::test::ReadAll(zk::test::MakeTone(media, "m4a", 2)));
  MapPlanted();
  auto w = NSWindowPlayVideo::Create();
  w->ShowFilePreview_DiskModel(clip, nullptr);
  // On failure, the message prints the loading text, the copy's path and whether that copy exists,
  // to tell a failed copy from a failed load.
  ASSERT_TRUE(Until([&] { return w->PlayVideo && w->PlayVideo->playButton->isEnabled(); }))
      << w->LoadingText->stringValue() << " " << w->FilePath << " " << std::filesystem::exists(w->FilePath);
  auto p = w->PlayVideo;
  EXPECT_EQ(p->TimeTextField->stringValue(), "00:00/00:03");
  // playState is 2 before playing, 1 while playing and 3 after a pause, as the checks below show.
  EXPECT_EQ(p->playState, 2);
  EXPECT_TRUE(p->videoSlider->isEnabled());
  EXPECT_DOUBLE_EQ(p->videoSlider->maxValue(), 3.0);
  // The scratch copy is hidden, inside two one-character folders.
  const std::filesystem::path copy(w->FilePath);
  // The copy's name starts with a dot, and three levels up from it is the preview cache, which
  // leaves two folders in between.
  EXPECT_EQ(copy.filename(), ".clip.mp4");
  EXPECT_EQ(copy.parent_path().parent_path().parent_path(), NSTools::PreviewCachePath());

  zk::Clock::UseVirtualTime();
  p->PlayButtonEvent(nullptr);
  EXPECT_EQ(p->playState, 1);
  // 1.02 s of virtual time moves the label to one whole second.
  driver->Advance(1.02);
  EXPECT_EQ(p->TimeTextField->stringValue(), "00:01/00:03");
  EXPECT_FALSE(Shot(*w, "preview_video").empty());
  p->PlayButtonEvent(nullptr);
  EXPECT_EQ(p->playState, 3);
  // Releasing the slider at 1.6 s seeks to 2 s and plays, also when paused.
  p->videoSlider->setDoubleValue(1.6);
  // Releasing at 1.6 s lands on 2 s and sets the state to playing, even though it was paused.
  p->videoSlierChangeValue(nullptr);
  driver->Process();
  EXPECT_EQ(p->playState, 1);
  EXPECT_NEAR(p->player->currentSeconds(), 2.0, 0.01);
  // 2 s plus 1.5 s passes the 3 s end, so the player rewinds to zero, stops with rate 0 and
  // returns to state 2.
  driver->Advance(1.5);  // past the end: rewound to the start, paused
  EXPECT_EQ(p->playState, 2);
  EXPECT_EQ(p->videoSlider->doubleValue(), 0);
  EXPECT_EQ(p->player->rate(), 0);
  EXPECT_EQ(p->playButton->image()->name(), "PlayBt");
  zk::Clock::UseRealTime();

  // A sound in a video container has no picture: refused.
  auto w2 = NSWindowPlayVideo::Create();
  // Only the hidden animation marks the end here, since no player view is made for a file with no
  // video track.
  w2->ShowFilePreview_DiskModel(sound, nullptr);
  ASSERT_TRUE(Until([&] { return w2->LoadAnimation->isHidden(); }));
  EXPECT_EQ(w2->LoadingText->stringValue(), LocalizedText("FileIsNoExists"));
  EXPECT_FALSE(w2->PlayVideo);
  // Each preview starts by removing the earlier scratch copy.
  EXPECT_FALSE(std::filesystem::exists(w->FilePath));
  // Clear also removes the cache folder itself, not only the copy inside it.
  w2->Clear();
  EXPECT_FALSE(std::filesystem::exists(NSTools::PreviewCachePath()));
}

TEST_F(PreviewWindows, GenericPreviewShowsAPdfPageAndAnUnknownKindAsItsIconWithNameAndSize) {
  auto pdf = planted->Add("report.pdf", Pdf(Temp("report.pdf")));
  std::vector<uint8_t> odd(3000);
  // 3000 bytes in a fixed pattern, under an extension no preview knows, so the view falls back to
  // an icon.
  for (size_t i = 0; i < odd.size(); ++i) odd[i] = static_cast<uint8_t>(i * 7 + 3);
  auto unknown = planted->Add("data.zkq", odd);
  // Only the name matters here: the sound extension hides the button before anything loads.
  auto tone = planted->Add("tone.wav", std::vector<uint8_t>(100, 1));
  MapPlanted();

  auto w = NSPreViewWindow::Create();
  w->PreviewFile_DiskModel(pdf, nullptr);
  // The Quick Look view starts at None and changes once the file has been read.
  ASSERT_TRUE(Until([&] { return w->QuickLookView->kind() != QLPreviewView::Kind::None; }));
  EXPECT_EQ(w->QuickLookView->kind(), QLPreviewView::Kind::Pdf);
  EXPECT_EQ(w->QuickLookView->pageCount(), 2);
  EXPECT_EQ(w->LoadText->stringValue(), "Zemvok");
  // The name line is drawn in a translucent light blue, compared as a QColor.
  EXPECT_EQ(w->LoadText->textColor()->toQColor(), QColor::fromRgbF(118 / 255.0, 214 / 255.0, 1.0, 0.68));
  EXPECT_FALSE(w->BtEvent->isHidden());
  EXPECT_FALSE(Shot(*w, "preview_generic_pdf").empty());
  // A second file on the same view reuses its item.
  auto item = w->QuickLookView->item;
  // Showing another file on the same view keeps the same item object.
  w->QuickLookView->ShowResources(w->FilePath);
  EXPECT_EQ(w->QuickLookView->item, item);

  auto w2 = NSPreViewWindow::Create();
  w2->PreviewFile_DiskModel(unknown, nullptr);
  ASSERT_TRUE(Until([&] { return w2->QuickLookView->kind() != QLPreviewView::Kind::None; }));
  EXPECT_EQ(w2->QuickLookView->kind(), QLPreviewView::Kind::Icon);
  EXPECT_FALSE(w2->QuickLookView->picture().isNull());
  // 3000 bytes are shown as 3.0 KB.
  EXPECT_EQ(w2->QuickLookView->sizeText(), "3.0 KB");
  EXPECT_FALSE(w2->QuickLookView->kindText().empty());
  // The found file's name, not the hidden scratch copy's.
  EXPECT_EQ(w2->QuickLookView->fileName(), "data.zkq");
  EXPECT_FALSE(Shot(*w2, "preview_generic_unknown").empty());

  // Sound names hide the layout's button; the comparison is exact.
  auto w3 = NSPreViewWindow::Create();
  w3->PreviewFile_DiskModel(tone, nullptr);
  EXPECT_TRUE(w3->BtEvent->isHidden());
  // The extension check is case-sensitive: ".flac" counts as sound and ".WAV" does not.
  EXPECT_TRUE(NSPreViewWindow::isPrviewAudio(".flac"));
  EXPECT_FALSE(NSPreViewWindow::isPrviewAudio(".WAV"));
  driver->Process();
}

TEST_F(PreviewWindows, DocumentPreviewShowsTextsAndArchiveListings) {
  const std::string text = "Meeting notes\nline two: 温度 21°C\n";
  auto notes = planted->Add("notes.txt", std::vector<uint8_t>(text.begin(), text.end()));
  const std::string folder = Temp("zipped");
  std::filesystem::create_directories(folder);
  zk::test::WriteAll(folder + "/a.txt", {'a'});
  zk::test::WriteAll(folder + "/b.csv", {'b', '\n'});
  // The archive is built with the zip tool; the preview lists its entries one name per line.
  ASSERT_EQ(std::system(("cd " + folder + " && zip -q bundle.zip a.txt b.csv").c_str()), 0);
  auto zip = planted->Add("bundle.zip", zk::test::ReadAll(folder + "/bundle.zip"));
  // An empty file yields no text, which the window treats like a failed preview.
  auto empty = planted->Add("empty.txt", {});
  MapPlanted();

  auto w = NSPreViewDocument::Create();
  w->ShowFilePreview_DiskModel(notes, nullptr);
  EXPECT_EQ(w->LoadingText->stringValue(), LocalizedText("Loading"));
  EXPECT_TRUE(w->LoadAnimation->isAnimating());
  ASSERT_TRUE(Until([&] { return w->LoadAnimation->isHidden(); }));
  EXPECT_EQ(w->DocumentText->string(), text);
  EXPECT_TRUE(w->LoadingText->isHidden());
  EXPECT_EQ(w->window()->title(), "notes.txt(" + NSString_MyExtensions::byte(notes->FileSize()) + ")");
  EXPECT_FALSE(Shot(*w, "preview_text").empty());

  auto z = NSPreViewDocument::Create();
  z->ShowFilePreview_DiskModel(zip, nullptr);
  ASSERT_TRUE(Until([&] { return z->LoadAnimation->isHidden(); }));
  EXPECT_EQ(z->DocumentText->string(), "a.txt\nb.csv\n");

  // Nothing to show: empty text and the failure line.
  auto e = NSPreViewDocument::Create();
  e->ShowFilePreview_DiskModel(empty, nullptr);
  ASSERT_TRUE(Until([&] { return e->LoadAnimation->isHidden(); }));
  EXPECT_EQ(e->DocumentText->string(), "");
  EXPECT_FALSE(e->LoadingText->isHidden());
  EXPECT_EQ(e->LoadingText->stringValue(), LocalizedText("FileIsNoExists"));
  // A nullopt text, as from an answer carrying only a picture, clears the text and shows the
  // failure line.
  z->ShowText(std::nullopt);  // an answer with a picture and no text
  EXPECT_EQ(z->DocumentText->string(), "");
  EXPECT_EQ(z->LoadingText->stringValue(), LocalizedText("FileIsNoExists"));

  // A text the thumbnail grid fetched shows at once, and nothing is asked:
  // an answer would bring the file's own text.
  notes->setPreviewText("fetched earlier");
  // A preview text already set on the file is shown at once, without the loading note or
  // animation.
  auto t = NSPreViewDocument::Create();
  t->ShowFilePreview_DiskModel(notes, nullptr);
  EXPECT_EQ(t->DocumentText->string(), "fetched earlier");
  EXPECT_TRUE(t->LoadingText->isHidden());
  EXPECT_TRUE(t->LoadAnimation->isHidden());
  // Waits up to 1.5 s for the text to change. If it stays the same, no answer replaced it.
  zk::test::RunLoopUntil(
      [&] {
        driver->Process();
        return t->DocumentText->string() != "fetched earlier";
      },
      1.5);
  EXPECT_EQ(t->DocumentText->string(), "fetched earlier");
}

TEST_F(PreviewWindows, HexWindowDumpsSixteenBytesARowWithOffsetsAndText) {
  std::vector<uint8_t> data(2000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  const char* hello = "Hello, hex!";
  // Row 1 holds the 11 text bytes at offsets 16 to 26, then 0x1B to 0x1E at offsets 27 to 30, and
  // a NUL at 31.
  std::memcpy(data.data() + 16, hello, 11);  // row 1: text, then bytes 0x1B.. and a NUL at 31
  data[31] = 0;
  auto h = NSHexWindow::shareInstance();
  h->ShowData_data("dump.bin", data);
  // The title pads the name with spaces before the size.
  EXPECT_EQ(h->window()->title(), "dump.bin     (" + NSString_MyExtensions::byte(2000) + ")");
  auto table = h->TableView;
  ASSERT_EQ(table->numberOfRows(), 120);
  // Fetches a row's cell view in the given column, making it if needed. It checks that the
  // identifier is the column name plus "_txt" and returns the cell's text, or an empty string.
  auto cell = [&](const char* column, NSInteger row) {
    auto v = std::dynamic_pointer_cast<NSTableCellView>(
        table->viewAtColumn_row_makeIfNecessary(table->columnWithIdentifier(column), row, true));
    EXPECT_TRUE(v) << column << row;
    if (v) EXPECT_EQ(v->identifier(), std::string(column) + "_txt");
    return v ? v->textField()->stringValue() : std::string();
  };
  EXPECT_EQ(cell("line", 0), "00000000");
  // The offset column is decimal: row 1 starts at byte 16.
  EXPECT_EQ(cell("line", 1), "00000016");
  // Bytes are upper-case hex, four to a group, with each group followed by two spaces.
  EXPECT_EQ(cell("hex", 0), "00 01 02 03  04 05 06 07  08 09 0A 0B  0C 0D 0E 0F  ");
  // The non-printable bytes 27 to 31 become dots, which keeps the text sixteen characters long.
  EXPECT_EQ(cell("data", 1), "Hello, hex!.....");
  EXPECT_EQ(cell("data", 1).size(), 16u);
  EXPECT_EQ(cell("data", 9), "");  // bytes 0x90..0x9F are no ASCII
  // LineText takes a row number and gives its byte offset in decimal: 123456789 times 16 is
  // 1975308624.
  EXPECT_EQ(NSHexWindow::LineText(123456789), "1975308624");
  EXPECT_FALSE(Shot(*h, "preview_hex").empty());

  // 20 bytes make one full row and a row of 4; the hex cell keeps the group's trailing spaces.
  h->ShowData_data("short.bin", std::vector<uint8_t>(20, 0x41));
  ASSERT_EQ(table->numberOfRows(), 2);
  EXPECT_EQ(cell("hex", 1), "41 41 41 41  ");
  EXPECT_EQ(cell("data", 1), "AAAA");

  struct Case {
    const char* text;
    std::optional<std::vector<uint8_t>> bytes;
  } const cases[] = {{"0a", std::vector<uint8_t>{0x0A}},      {"0A FF", std::vector<uint8_t>{0x0A, 0xFF}},
                     {"", std::nullopt},                       {"ABC", std::nullopt},
                     {"GG", std::nullopt},                     {"0x", std::nullopt}};
  // Pairs of hex digits may be separated by spaces and written in either case. Empty, odd-length
  // and non-hex text gives nullopt.
  for (const auto& c : cases) EXPECT_EQ(NSHexWindow::dataFormHexString(c.text), c.bytes) << c.text;
  // The reverse conversion writes lower case with no spaces.
  EXPECT_EQ(NSHexWindow::hexStringFromData({0x00, 0xAB, 0x7F}), "00ab7f");
  h->window()->orderOut(nullptr);
}

TEST_F(PreviewWindows, ImagePreviewShowsHeicFromTheServiceAndHandsKindsWithoutADecoderToTheGenericPreview) {
  // The HEIC bytes are made for this test and must not be empty, or the rest would test nothing.
  const auto heicBytes = zk::test::MakeHeic(320, 200);
  ASSERT_FALSE(heicBytes.empty());
  auto heic = planted->Add("photo.heic", heicBytes);
  auto pdf = planted->Add("poster.pdf", Pdf(Temp("poster.pdf")));
  const std::string eps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 100\nnewpath 10 10 moveto showpage\n";
  auto epsFile = planted->Add("logo.eps", std::vector<uint8_t>(eps.begin(), eps.end()));
  auto broken = planted->Add("broken.png", std::vector<uint8_t>(4000, 0x33));
  MapPlanted();

  auto w = NSPreViewImage::Create();
  w->ShowFilePreview_DiskModel(heic, nullptr);
  // The HEIC picture is decoded through the service and shown at its own 320 by 200 size.
  ASSERT_TRUE(Until([&] { return w->LoadAnimation->isHidden(); }));
  ASSERT_TRUE(w->PreViewImage->image());
  EXPECT_EQ(w->PreViewImage->image()->qimage().size(), QSize(320, 200));
  EXPECT_EQ(w->LoadingText->stringValue(), "Zemvok");
  EXPECT_FALSE(Shot(*w, "preview_image_heic").empty());

  auto p = NSPreViewImage::Create();
  p->ShowFilePreview_DiskModel(pdf, nullptr);
  // A PDF in the image window switches to the Quick Look view and hides the picture view.
  ASSERT_TRUE(Until([&] { return p->QuickLookView && p->QuickLookView->kind() != QLPreviewView::Kind::None; }))
      << p->LoadingText->stringValue();
  EXPECT_EQ(p->QuickLookView->kind(), QLPreviewView::Kind::Pdf);
  EXPECT_EQ(p->QuickLookView->pageCount(), 2);
  EXPECT_TRUE(p->PreViewImage->isHidden());
  EXPECT_EQ(p->LoadingText->stringValue(), "Zemvok");
  EXPECT_TRUE(p->LoadAnimation->isHidden());
  EXPECT_FALSE(Shot(*p, "preview_image_pdf_generic").empty());

  auto e = NSPreViewImage::Create();
  e->ShowFilePreview_DiskModel(epsFile, nullptr);
  ASSERT_TRUE(Until([&] { return e->QuickLookView && e->QuickLookView->kind() != QLPreviewView::Kind::None; }));
  // For EPS, only the absence of the failure text is checked.
  EXPECT_NE(e->LoadingText->stringValue(), LocalizedText("FileIsNoExists"));
  EXPECT_FALSE(Shot(*e, "preview_image_eps_generic").empty());

  // A kind that is decoded but whose bytes are no picture fails as before.
  auto b = NSPreViewImage::Create();
  b->ShowFilePreview_DiskModel(broken, nullptr);
  ASSERT_TRUE(Until([&] { return b->LoadAnimation->isHidden(); }));
  EXPECT_EQ(b->LoadingText->stringValue(), LocalizedText("FileIsNoExists"));
  // A PNG name with bytes that decode to nothing fails as a picture and does not fall back.
  EXPECT_FALSE(b->QuickLookView);

  struct Case {
    const char* ext;
    bool generic;
  } const cases[] = {{".pdf", true}, {".psd", true}, {".eps", true}, {".ai", true},   {".jpg", false},
                     {".heic", false}, {".cr2", false}, {".png", false}, {".webp", false}, {"", false}};
  // Only the first four listed kinds fall back. The other listed kinds and an empty extension stay
  // in the image view.
  for (const auto& c : cases) EXPECT_EQ(NSPreViewImage::FallsBackToGenericPreview(c.ext), c.generic) << c.ext;
}

TEST_F(PreviewWindows, RecoverTitleIsCentredOnItsButton) {
  auto w = NSPreViewDocument::Create();
  w->showWindow(nullptr);
  auto save = driver->Find<NSButton>(*w, "SaveBt");
  ASSERT_TRUE(save);
  const QImage img = driver->Grab(*save);
  ASSERT_FALSE(img.isNull());
  // The title is drawn in white over the button's artwork.
  int left = img.width(), right = -1;
  // left starts past the last column and right before the first. If no pixel qualifies, right
  // stays below left and the check after the scan fails.
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QColor c = img.pixelColor(x, y);
      // A pixel counts as part of the title when each of its channels is above 235.
      if (c.red() > 235 && c.green() > 235 && c.blue() > 235) left = std::min(left, x), right = std::max(right, x);
    }
  ASSERT_GE(right, left) << "no title drawn";
  // The midpoint of the white span must lie within 6% of the button width of the button's centre;
  // on a 100-pixel button that is 6 pixels.
  const double centre = (left + right) / 2.0;
  EXPECT_NEAR(centre, img.width() / 2.0, img.width() * 0.06) << left << ".." << right << " of " << img.width();
  w->window()->orderOut(nullptr);
}

}  // namespace
