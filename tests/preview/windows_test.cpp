// The preview windows on real data: a picture, a sound and a clip from the
// real scan service or recovered in-process, a PDF and an unknown kind in
// the Quick Look view; their frames, texts and states, grabbed to PNG; and
// saving from a preview into a chosen folder.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>

#include "app/NSLanguage.h"
#include "app/NSTools.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/dispatch/Clock.h"
#include "preview/NSFilePreviewManager.h"
#include "preview/NSPreViewImage.h"
#include "preview/NSPreViewWindow.h"
#include "preview/NSWindowPlaySound.h"
#include "preview/NSWindowPlayVideo.h"
#include "tests/preview/helpers/PreviewTesting.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/NSString+MyExtensions.h"

namespace {

// Encodes a PNG in memory: a cream background with a blue ellipse at the centre, its radii a third
// of each side, so 900x300 gives a 300x100 ellipse centred at (450,150). The save test compares
// the saved file with a second call, so that check holds only while equal input encodes to equal
// bytes.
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

std::vector<uint8_t> Pdf(const std::string& path) {
  {
    // The writer and painter live in the inner scope so that the painter ends and the writer is
    // destroyed, finishing the file, before ReadAll reads it back.
    QPdfWriter writer(QString::fromStdString(path));
    writer.setPageSize(QPageSize(QPageSize::A5));
    QPainter p(&writer);
    QFont f = p.font();
    f.setPointSize(28);
    p.setFont(f);
    p.drawText(QRect(0, 0, writer.width(), writer.height() / 3), Qt::AlignCenter, "Quarterly report");
    // Gives the document a second page, which the generic preview test expects as a page count of
    // 2.
    writer.newPage();
    p.drawText(QRect(0, 0, writer.width(), writer.height() / 3), Qt::AlignCenter, "Page two");
  }
  return zk::test::ReadAll(path);
}

// Each test gets the service fixture, a driver, a fresh preview manager and an empty planted image
// for "disk40". Files must be added before MapPlanted, since Write copies only what the image
// already holds.
class PreviewWindows : public zk::test::ServiceFixture {
 protected:
  std::unique_ptr<zktest::AppKitDriver> driver;
  std::unique_ptr<zk::test::PlantedImage> planted;

  void SetUp() override {
    ServiceFixture::SetUp();
    driver = std::make_unique<zktest::AppKitDriver>();
    // Drops any manager left by an earlier test; TearDown drops it again after the driver is gone.
    NSFilePreviewManager::resetSharedInstance();
    planted = std::make_unique<zk::test::PlantedImage>("disk40");
    // The console user's home, where the preview scratch folder goes.
    std::filesystem::create_directories(NSTools::HomePath());
    NSLanguage::shareInstance()->setLanguage(0);
  }
  void TearDown() override {
    // Restores real time first: a failed assertion returns from a test before its own UseRealTime
    // call, and virtual time must not reach the next test.
    zk::Clock::UseRealTime();
    driver.reset();
    NSFilePreviewManager::resetSharedInstance();
    ServiceFixture::TearDown();
  }
  // Writes the padded image and maps it under "disk40", the volume name the planted records carry.
  void MapPlanted() {
    planted->Write(Temp("planted.img"));
    MapImage("disk40", Temp("planted.img"));
  }
  // Pumps the driver on every poll, because window updates only arrive when its events are
  // processed; 30 is passed as RunLoopUntil's limit.
  bool Until(const std::function<bool()>& cond) {
    return zk::test::RunLoopUntil(
        [&] {
          driver->Process();
          return cond();
        },
        30);
  }
  // Grabs the window and saves it as PNG; the tests only check that the returned path is not
  // empty.
  std::string Shot(NSWindowController& c, const std::string& name) {
    return zktest::AppKitDriver::SavePNG(driver->Grab(*c.window()), name);
  }
};

TEST_F(PreviewWindows, ImagePreviewFitsThePictureAndSavesIntoAChosenFolderOnce) {
  auto file = planted->Add("sunset.png", Picture(900, 300));
  auto small = planted->Add("icon.png", Picture(40, 30));
  MapPlanted();
  auto w = NSPreViewImage::Create();
  w->ShowFilePreview_DiskModel(file, nullptr);
  // Checked before waiting: until the answer comes, the window shows the loading text and a
  // running animation.
  EXPECT_EQ(w->LoadingText->stringValue(), LocalizedText("Loading"));
  EXPECT_TRUE(w->LoadAnimation->isAnimating());
  ASSERT_TRUE(Until([&] { return w->PreViewImage->image() != nullptr; }));
  EXPECT_EQ(w->PreViewImage->image()->qimage().size(), QSize(900, 300));
  // Wider than the view: scaled down proportionally.
  EXPECT_EQ(w->PreViewImage->imageScaling(), NSImageScaleProportionallyUpOrDown);
  EXPECT_EQ(w->LoadingText->stringValue(), "Zemvok");
  EXPECT_TRUE(w->LoadAnimation->isHidden());
  // The title is the name followed by the formatted size in parentheses.
  EXPECT_EQ(w->window()->title(), "sunset.png(" + NSString_MyExtensions::byte(file->FileSize()) + ")");
  auto save = driver->Find<NSButton>(*w, "SaveBt");
  // The save button sits 10 points from the bottom and 10 from the right edge of the content view.
  EXPECT_EQ(save->frame().origin.y, 10);
  EXPECT_EQ(save->frame().origin.x + save->frame().size.width, w->window()->contentView()->frame().size.width - 10);
  EXPECT_FALSE(Shot(*w, "preview_image").empty());

  // Saved into the chosen folder under its name, byte for byte; a second
  // save finds the file there and is refused.
  const std::string folder = Temp("saved");
  std::filesystem::create_directories(folder);
  // Queued answers: the panel returns the folder, and the alert that follows is answered with
  // 1000. Shown records the panel and then the alert, so entry 1 is the first alert and entry 3
  // the second.
  driver->AnswerPanel({folder + "/"});
  driver->AnswerAlert(1000);
  w->SaveBtEvent(nullptr);
  ASSERT_TRUE(Until([&] { return driver->Shown().size() >= 2; })) << testing::PrintToString(driver->Shown());
  EXPECT_EQ(driver->Shown()[1], "alert:|" + LocalizedFormat("SavePathTitle", folder + "/sunset.png"));
  EXPECT_TRUE(zk::test::ReadAll(folder + "/sunset.png") == Picture(900, 300));
  driver->AnswerPanel({folder + "/"});
  driver->AnswerAlert(1000);
  w->SaveBtEvent(nullptr);
  ASSERT_TRUE(Until([&] { return driver->Shown().size() >= 4; }));
  EXPECT_EQ(driver->Shown()[3], "alert:|" + LocalizedText("文件恢复失败"));
  EXPECT_TRUE(zk::test::ReadAll(folder + "/sunset.png") == Picture(900, 300));
  // A cancelled panel starts nothing.
  driver->CancelPanel();
  w->SaveBtEvent(nullptr);
  driver->Process();
  // The cancelled panel adds one entry to the four before it, and no alert follows, so the count
  // is 5.
  EXPECT_EQ(driver->Shown().size(), 5u);

  // A small picture keeps its natural size.
  auto w2 = NSPreViewImage::Create();
  w2->ShowFilePreview_DiskModel(small, nullptr);
  ASSERT_TRUE(Until([&] { return w2->PreViewImage->image() != nullptr; }));
  EXPECT_EQ(w2->PreViewImage->imageScaling(), NSImageScaleNone);
  // No picture in the answer.
  w2->ShowImage(nullptr);
  EXPECT_EQ(w2->LoadingText->stringValue(), LocalizedText("FileIsNoExists"));
}

TEST_F(PreviewWindows, SaveTargetNameFromTheMediumStaysOneComponent) {
  struct Case {
    const char* name;
    const char* safe;
  } const cases[] = {{"../../etc/passwd", "passwd"}, {"..", "unnamed"},  {"", "unnamed"},
                     {"a\\b\\c.txt", "c.txt"},       {"x\ny.jpg", "xy.jpg"}, {"普通.png", "普通.png"}};
  // The stored name becomes a single path component. "../../etc/passwd" keeps only "passwd", ".."
  // and "" become "unnamed", backslashes also split components, a newline is dropped, and
  // non-ASCII names stay as they are.
  for (const auto& c : cases) EXPECT_EQ(NSPreViewObject::SafeFileName(c.name), c.safe) << c.name;
}

TEST_F(PreviewWindows, AudioPreviewPlaysPausesSeeksAndEndsOnTheClockWithoutASoundDevice) {
  const std::string media = Temp("media");
  std::filesystem::create_directories(media);
  auto tone = planted->Add("tone.wav", zk::test::ReadAll(zk::test::MakeTone(media, "wav", 3)));
  auto junk = planted->Add("junk.mp3", std::vector<uint8_t>(5000, 0x5A));
  MapPlanted();
  auto w = NSWindowPlaySound::Create();
  w->ShowFilePreview_DiskModel(tone, nullptr);
  ASSERT_TRUE(Until([&] { return w->PlayView != nullptr; }));
  auto v = w->PlayView;
  EXPECT_TRUE(w->LoadingText->isHidden());
  EXPECT_EQ(v->TimerEndText->stringValue(), "00:00:03");
  EXPECT_EQ(v->videoSlider->frame().origin.x, 230);
  EXPECT_EQ(v->playButton->image()->name(), "PlayBt");

  // Virtual time lets Advance drive the playback timer by exact amounts, with no dependence on
  // wall-clock speed.
  zk::Clock::UseVirtualTime();
  v->playEvent(nullptr);
  EXPECT_EQ(v->playButton->image()->name(), "PauseBt");
  EXPECT_FALSE(v->player->isSounding());  // no device here: it plays silently
  driver->Advance(1.25);
  EXPECT_EQ(v->TimerBeginText->stringValue(), "00:00:01");
  EXPECT_NEAR(v->videoSlider->doubleValue(), 1.25, 0.11);
  v->playEvent(nullptr);  // pause keeps the place
  driver->Advance(1.0);
  // isPlay is true here after a pause and again after the end, both states in which the play
  // button is shown.
  EXPECT_TRUE(v->isPlay);
  EXPECT_NEAR(v->player->currentTime(), 1.25, 0.01);
  v->videoSlider->setDoubleValue(0.5);
  v->videoSlierChangeValue(nullptr);  // moving while paused does not play
  driver->Advance(1.0);
  EXPECT_NEAR(v->player->currentTime(), 0.5, 0.01);
  EXPECT_FALSE(v->player->isPlaying());
  v->StopEvent(nullptr);
  EXPECT_EQ(v->TimerBeginText->stringValue(), "00:00:00");
  EXPECT_EQ(v->player->currentTime(), 0);
  v->playEvent(nullptr);
  driver->Advance(1.0);
  EXPECT_FALSE(Shot(*w, "preview_audio").empty());
  // The last half second is not played: at 2.5 s it stops and rewinds.
  driver->Advance(1.55);
  EXPECT_TRUE(v->isPlay);
  EXPECT_FALSE(v->player->isPlaying());
  EXPECT_EQ(v->videoSlider->doubleValue(), 0);
  EXPECT_EQ(v->playButton->image()->name(), "PlayBt");
  EXPECT_FALSE(v->timer);
  zk::Clock::UseRealTime();

  // Bytes that are no sound: the panel goes, the failure text shows.
  auto w2 = NSWindowPlaySound::Create();
  // 5000 bytes of 0x5A under an mp3 name, which the player is expected to reject.
  w2->ShowFilePreview_DiskModel(junk, nullptr);
  ASSERT_TRUE(Until([&] { return w2->LoadingText->stringValue() == LocalizedText("FileIsNoExists"); }));
  EXPECT_FALSE(w2->PlayView);
  EXPECT_FALSE(w2->LoadingText->isHidden());
}

TEST_F(PreviewWindows, VideoPreviewPlaysARecoveredCopyAndRefusesAnAudioOnlyFile) {
  const std::string media = Temp("media");
  std::filesystem::create_directories(media);
  auto clip = planted->Add("clip.mp4", zk::test::ReadAll(zk::test::MakeClip(media, "mp4", 3)));
  auto sound = planted->Add("voice.mp4", zk::test::ReadAll(zk::test::MakeTone(media, "m4a", 2)));
  MapPlanted();
  auto w = NSWindowPlayVideo::Create();
  w->ShowFilePreview_DiskModel(clip, nullptr);
  // On failure the message prints the loading text, the scratch path and whether that file exists.
  ASSERT_TRUE(Until([&] { return w->PlayVideo && w->PlayVideo->playButton->isEnabled(); }))
      << w->LoadingText->stringValue() << " " << w->FilePath << " " << std::filesystem::exists(w->FilePath);
  auto p = w->PlayVideo;
  EXPECT_EQ(p->TimeTextField->stringValue(), "00:00/00:03");
  // Traced values: playState is 2 after loading and after the end, 1 after play, and 3 after
  // pause.
  EXPECT_EQ(p->playState, 2);
  EXPECT_TRUE(p->videoSlider->isEnabled());
  EXPECT_DOUBLE_EQ(p->videoSlider->maxValue(), 3.0);
  // The scratch copy is hidden, inside two one-character folders.
  const std::filesystem::path copy(w->FilePath);
  EXPECT_EQ(copy.filename(), ".clip.mp4");
  // Three parent steps lead from the copy to the cache root: PreviewCachePath/a/b/.clip.mp4.
  EXPECT_EQ(copy.parent_path().parent_path().parent_path(), NSTools::PreviewCachePath());

  zk::Clock::UseVirtualTime();
  p->PlayButtonEvent(nullptr);
  EXPECT_EQ(p->playState, 1);
  driver->Advance(1.02);
  EXPECT_EQ(p->TimeTextField->stringValue(), "00:01/00:03");
  EXPECT_FALSE(Shot(*w, "preview_video").empty());
  p->PlayButtonEvent(nullptr);
  EXPECT_EQ(p->playState, 3);
  // Releasing the slider at 1.6 s seeks to 2 s and plays, also when paused.
  p->videoSlider->setDoubleValue(1.6);
  p->videoSlierChangeValue(nullptr);
  driver->Process();
  EXPECT_EQ(p->playState, 1);
  EXPECT_NEAR(p->player->currentSeconds(), 2.0, 0.01);
  // From the 2.0 s seek, 1.5 s more reaches 3.5 s, past the 3 s end.
  driver->Advance(1.5);  // past the end: rewound to the start, paused
  EXPECT_EQ(p->playState, 2);
  EXPECT_EQ(p->videoSlider->doubleValue(), 0);
  EXPECT_EQ(p->player->rate(), 0);
  EXPECT_EQ(p->playButton->image()->name(), "PlayBt");
  zk::Clock::UseRealTime();

  // A sound in a video container has no picture: refused.
  auto w2 = NSWindowPlayVideo::Create();
  w2->ShowFilePreview_DiskModel(sound, nullptr);
  ASSERT_TRUE(Until([&] { return w2->LoadAnimation->isHidden(); }));
  EXPECT_EQ(w2->LoadingText->stringValue(), LocalizedText("FileIsNoExists"));
  EXPECT_FALSE(w2->PlayVideo);
  // Each preview starts by removing the earlier scratch copy.
  EXPECT_FALSE(std::filesystem::exists(w->FilePath));
  w2->Clear();
  // Clear removes the whole cache folder, not only w2's file.
  EXPECT_FALSE(std::filesystem::exists(NSTools::PreviewCachePath()));
}

TEST_F(PreviewWindows, GenericPreviewShowsAPdfPageAndAnUnknownKindAsItsIconWithNameAndSize) {
  auto pdf = planted->Add("report.pdf", Pdf(Temp("report.pdf")));
  std::vector<uint8_t> odd(3000);
  // A fixed pattern of 3000 bytes under an unregistered extension, which falls back to the icon
  // view. "3.0 KB" shows the size is divided by 1000; dividing by 1024 would give 2.9.
  for (size_t i = 0; i < odd.size(); ++i) odd[i] = static_cast<uint8_t>(i * 7 + 3);
  auto unknown = planted->Add("data.zkq", odd);
  // Only the .wav name matters here: the button is hidden from the name alone, so 100 bytes are
  // enough.
  auto tone = planted->Add("tone.wav", std::vector<uint8_t>(100, 1));
  MapPlanted();

  auto w = NSPreViewWindow::Create();
  w->PreviewFile_DiskModel(pdf, nullptr);
  ASSERT_TRUE(Until([&] { return w->QuickLookView->kind() != QLPreviewView::Kind::None; }));
  EXPECT_EQ(w->QuickLookView->kind(), QLPreviewView::Kind::Pdf);
  EXPECT_EQ(w->QuickLookView->pageCount(), 2);
  EXPECT_EQ(w->LoadText->stringValue(), "Zemvok");
  // The loading text is light blue (118, 214, 255) at 0.68 opacity.
  EXPECT_EQ(w->LoadText->textColor()->toQColor(), QColor::fromRgbF(118 / 255.0, 214 / 255.0, 1.0, 0.68));
  EXPECT_FALSE(w->BtEvent->isHidden());
  EXPECT_FALSE(Shot(*w, "preview_generic_pdf").empty());
  // A second file on the same view reuses its item.
  auto item = w->QuickLookView->item;
  // Showing a file again on the same view must keep the same item object.
  w->QuickLookView->ShowResources(w->FilePath);
  EXPECT_EQ(w->QuickLookView->item, item);

  auto w2 = NSPreViewWindow::Create();
  w2->PreviewFile_DiskModel(unknown, nullptr);
  ASSERT_TRUE(Until([&] { return w2->QuickLookView->kind() != QLPreviewView::Kind::None; }));
  EXPECT_EQ(w2->QuickLookView->kind(), QLPreviewView::Kind::Icon);
  EXPECT_FALSE(w2->QuickLookView->picture().isNull());
  EXPECT_EQ(w2->QuickLookView->sizeText(), "3.0 KB");
  EXPECT_FALSE(w2->QuickLookView->kindText().empty());
  EXPECT_NE(w2->QuickLookView->fileName().find("data.zkq"), std::string::npos);
  EXPECT_FALSE(Shot(*w2, "preview_generic_unknown").empty());

  // Sound names hide the layout's button; the comparison is exact.
  auto w3 = NSPreViewWindow::Create();
  w3->PreviewFile_DiskModel(tone, nullptr);
  EXPECT_TRUE(w3->BtEvent->isHidden());
  // The audio name check is case-sensitive: ".flac" matches and ".WAV" does not.
  EXPECT_TRUE(NSPreViewWindow::isPrviewAudio(".flac"));
  EXPECT_FALSE(NSPreViewWindow::isPrviewAudio(".WAV"));
  // Handles the events the last preview queued while the three windows still exist, before they
  // are destroyed at the end of the test.
  driver->Process();
}

}  // namespace
