// The custom controls and image helpers: the progress bar's one render
// thread and its animated value, range-slider drags, the ring's pixels, the
// scan animation's real GIF, and crop and scale probes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/appkit/NSWindow.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Bundle.h"
#include "toolkit/ui/NSCircularIndicatorView.h"
#include "toolkit/ui/NSScanAnimationView.h"
#include "toolkit/ui/ZKProgressIndicator.h"
#include "toolkit/ui/ZLImage.h"
#include "toolkit/ui/ZZSlider.h"

namespace {

// Shows a borderless window at (40,40) of the given size holding the views, white unless bg is
// given. The window is ordered out when the Screen is destroyed.
struct Screen {
  std::shared_ptr<NSWindow> window;
  Screen(NSSize size, const std::vector<std::shared_ptr<NSView>>& views, std::shared_ptr<NSColor> bg = nullptr) {
    window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(40, 40, size.width, size.height),
                                                       NSWindowStyleMaskBorderless);
    window->setBackgroundColor(bg ? bg : NSColor::whiteColor());
    for (auto& v : views) window->contentView()->addSubview(v);
    window->makeKeyAndOrderFront(nullptr);
  }
  ~Screen() { window->orderOut(nullptr); }
};

// The program's resources as the main bundle.
class ResourcesBundle {
 public:
  // Makes a per-process temp directory whose Resources entry links to the source tree's resources
  // and points the bundle environment variable at it. It resets the main bundle and the
  // named-image cache so lookups see the new directory. The destructor unsets the variable and
  // resets both again, so later tests find no stale bundle.
  ResourcesBundle() {
    dir_ = std::filesystem::temp_directory_path() / ("zk-bundle-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    // A link left by an earlier run with the same pid would make create_directory_symlink fail, so
    // it is removed first. Removing a path that doesn't exist is not an error.
    std::filesystem::remove(dir_ / "Resources");
    std::filesystem::create_directory_symlink(std::string(ZK_SOURCE_DIR) + "/resources", dir_ / "Resources");
    setenv("ZEMVOK_BUNDLE", dir_.c_str(), 1);
    NSBundle::resetMainBundle();
    NSImage::resetNamedImages();
  }
  ~ResourcesBundle() {
    unsetenv("ZEMVOK_BUNDLE");
    NSBundle::resetMainBundle();
    NSImage::resetNamedImages();
    std::filesystem::remove_all(dir_);
  }

 private:
  std::filesystem::path dir_;
};

// Sends a synthetic mouse event straight to grabber, mapping the window point to local and global
// coordinates. The left button counts as held except on release. The changed button is left except
// on moves, which report none.
void Mouse(QWidget* grabber, QEvent::Type type, QPoint inWindow) {
  const QPoint local = grabber->mapFrom(grabber->window(), inWindow);
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, QPointF(local), QPointF(grabber->mapToGlobal(local)), button, held, Qt::NoModifier);
  QApplication::sendEvent(grabber, &event);
}

// Drags a view sideways by dx points: one small move, then the rest, then
// the release.
void DragX(NSView& view, int dx) {
  QWidget* w = view.widget();
  const QPoint start = w->mapTo(w->window(), w->rect().center());
  Mouse(w, QEvent::MouseButtonPress, start);
  Mouse(w, QEvent::MouseMove, start + QPoint(dx > 0 ? 1 : -1, 0));
  Mouse(w, QEvent::MouseMove, start + QPoint(dx, 0));
  Mouse(w, QEvent::MouseButtonRelease, start + QPoint(dx, 0));
}

// Waits (really) until the condition holds, moving the virtual clock on.
template <class Pred>
bool Eventually(zktest::AppKitDriver& driver, Pred pred) {
  // Runs up to 60000 rounds, each advancing virtual time by 20 ms and sleeping 5 ms for real, so
  // threads on real time can run. It returns the predicate's final value, false on timeout.
  for (int i = 0; i < 60000 && !pred(); ++i) {
    driver.Advance(0.02);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// Starting twice runs one render thread per bar, and stopAnimation has ended it by the time it
// returns. Rapid stop and start never leaves two threads. Destroying the bar while it animates
// ends its thread too.
TEST(ProgressBar, OneRenderThreadThatStopsWithTheViewAndSteps) {
  zk::VirtualTimeScope virtualTime;
  zktest::AppKitDriver driver;
  auto bar = ZKProgressIndicator::initWithFrame(NSMakeRect(10, 10, 200, 20));
  Screen screen({220, 40}, {bar});
  bar->startAnimation(nullptr);
  bar->startAnimation(nullptr);  // at once: still one thread
  EXPECT_TRUE(bar->animating());
  EXPECT_EQ(ZKProgressIndicator::RenderThreadsRunning(), 1);
  EXPECT_TRUE(Eventually(driver, [&] { return bar->currentAnimationStep() > 3; }));
  bar->stopAnimation(nullptr);
  EXPECT_FALSE(bar->animating());
  EXPECT_EQ(ZKProgressIndicator::RenderThreadsRunning(), 0);
  for (int i = 0; i < 5; ++i) {  // quick stop and start again: never two
    bar->startAnimation(nullptr);
    bar->stopAnimation(nullptr);
    bar->startAnimation(nullptr);
    EXPECT_EQ(ZKProgressIndicator::RenderThreadsRunning(), 1);
    bar->stopAnimation(nullptr);
  }
  bar->startAnimation(nullptr);
  bar->removeFromSuperview();
  bar.reset();  // the view goes while animating: its thread goes with it
  EXPECT_EQ(ZKProgressIndicator::RenderThreadsRunning(), 0);
  // Advancing after the bar is gone runs any redraws still queued for it.
  driver.Advance(0.1);  // redraws still queued find no view
}

// A rise is animated: the displayed internalDoubleValue is between 0 and 50 at 0.15 s and reaches
// 50 by 0.35 s. The bar rect then spans 50% of 200 = 100, inset to (1,2) with height 17. A lower
// value applies at once, 20 giving width 40, and it drops the pending rise to 100.
TEST(ProgressBar, RisesOverAThirdOfASecondFallsAtOnceAndAnEmptyRangeDrawsNothing) {
  zk::VirtualTimeScope virtualTime;
  zktest::AppKitDriver driver;
  auto bar = ZKProgressIndicator::initWithFrame(NSMakeRect(10, 10, 200, 20));
  Screen screen({220, 40}, {bar});
  // A new bar starts in theme 2.
  EXPECT_EQ(bar->theme(), 2);
  bar->setDoubleValue(50);
  EXPECT_EQ(bar->doubleValue(), 50);
  // progressBarRect follows the displayed value, so it is still 0 wide right after setDoubleValue.
  EXPECT_EQ(bar->progressBarRect().size.width, 0);
  driver.Advance(0.15);
  EXPECT_GT(bar->internalDoubleValue(), 0);
  EXPECT_LT(bar->internalDoubleValue(), 50);
  driver.Advance(0.2);
  EXPECT_EQ(bar->progressBarRect(), NSMakeRect(1, 2, 100, 17));
  bar->setDoubleValue(100);
  driver.Advance(0.1);
  bar->setDoubleValue(20);  // lowering in the middle of a rise: at once, and it stays
  EXPECT_EQ(bar->progressBarRect().size.width, 40);
  driver.Advance(0.5);
  EXPECT_EQ(bar->internalDoubleValue(), 20);

  // The green theme in the key window; grey once another window is key.
  const QColor inside = driver.Pixel(*screen.window, {40, 20});
  // (40,20) lies inside the 40-wide fill and must be clearly green. (150,20) lies past the fill
  // and is white.
  EXPECT_GT(inside.green(), inside.red() + 30) << inside.name().toStdString();
  EXPECT_EQ(driver.Pixel(*screen.window, {150, 20}), QColor(Qt::white));
  EXPECT_FALSE(zktest::AppKitDriver::SavePNG(driver.Grab(*screen.window), "progress_bar").empty());
  {
    // A second window becomes key, so the bar repaints with green and red within 12 of each other.
    Screen other({50, 50}, {});
    driver.Process();
    const QColor grey = driver.Pixel(*screen.window, {40, 20});
    EXPECT_LT(std::abs(grey.green() - grey.red()), 12) << grey.name().toStdString();
  }

  // With max equal to min the fill is 0 wide, not computed from a zero-width range.
  bar->setMaxValue(0);  // max == min: no bar, no NaN
  bar->setDoubleValue(5);
  driver.Advance(0.5);
  EXPECT_EQ(bar->progressBarRect().size.width, 0);
  bar->setMaxValue(100);
  // Indeterminate mode fills the full 200-point width whatever the value.
  bar->setIndeterminate(true);
  EXPECT_EQ(bar->progressBarRect().size.width, 200);
}

// Each row loads the range 0..100 over 200 points, 2 points per unit, then drags one thumb by dx.
// The left thumb is held between 0 and the right thumb, and the right between the left thumb and
// 200. For example, left at 40 and right at 120, the left dragged +150 stops at 120 with value 60.
// The last block call must carry both current values.
TEST(RangeSlider, DragsMoveFramesValuesAndTheBlockTogether) {
  zktest::AppKitDriver driver;
  struct Case {
    const char* what;
    int right, left;  // loaded values (0..100 over 200 points)
    bool leftThumb;
    int dx;
    double position, value;  // stored after the release
  } cases[] = {
      {"left to the middle", 100, 0, true, 50, 50, 25},
      {"left past the start stops at 0", 100, 20, true, -90, 0, 0},
      {"right inwards", 100, 0, false, -80, 120, 60},
      {"right past the end stops at L", 80, 0, false, 90, 200, 100},
      {"left released past the right thumb stops at it", 60, 20, true, 150, 120, 60},
      {"right released past the left thumb stops at it", 60, 20, false, -150, 40, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto slider = ZZSlider::init(NSMakeRect(0, 0, 235, 35));
    Screen screen({235, 35}, {slider});
    slider->Load_Max_right_left(0, 100, c.right, c.left);
    std::vector<std::pair<float, float>> heard;
    slider->setBlock([&](float lo, float hi) { heard.emplace_back(lo, hi); });
    driver.Process();
    auto thumb = c.leftThumb ? slider->LeftCenterImage() : slider->RightCenterImage();
    DragX(*thumb, c.dx);
    driver.Process();
    const double stored = c.leftThumb ? slider->fLeftPontX() : slider->fRightPontX();
    EXPECT_DOUBLE_EQ(stored, c.position);
    EXPECT_DOUBLE_EQ(thumb->frame().origin.x, c.position);
    EXPECT_DOUBLE_EQ(c.leftThumb ? slider->fLeftValue() : slider->fRightValue(), c.value);
    // The left track's width equals the left thumb's position. The right track starts 17 points
    // after the right thumb, at y 12.5, height 10 and width 200 minus the position.
    if (c.leftThumb) EXPECT_DOUBLE_EQ(slider->LeftSliderView()->frame().size.width, c.position);
    else EXPECT_EQ(slider->RightSliderView()->frame(), NSMakeRect(c.position + 17, 12.5, 200 - c.position, 10));
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), (std::pair<float, float>{float(slider->fLeftValue()), float(slider->fRightValue())}));
  }
}

TEST(RangeSlider, LoadPlacesTheThumbsWithoutTheBlockAndTheStoredPositionWaitsForTheRelease) {
  // The bundle lets the thumb image named "ZZSliderBt" resolve.
  ResourcesBundle bundle;  // the thumbs' image
  zktest::AppKitDriver driver;
  auto slider = ZZSlider::init();
  Screen screen({235, 35}, {slider});
  int calls = 0;
  slider->setBlock([&](float, float) { ++calls; });
  // Loading places the thumbs, right at 200 with a zero-width track, and doesn't call the block.
  slider->Load_Max_right_left(0, 100, 100, 0);
  EXPECT_EQ(slider->RightCenterImage()->frame().origin.x, 200);
  EXPECT_EQ(slider->RightSliderView()->frame().size.width, 0);
  EXPECT_EQ(calls, 0);
  driver.Process();
  QWidget* w = slider->LeftCenterImage()->widget();
  const QPoint start = w->mapTo(w->window(), w->rect().center());
  Mouse(w, QEvent::MouseButtonPress, start);
  Mouse(w, QEvent::MouseMove, start + QPoint(1, 0));
  Mouse(w, QEvent::MouseMove, start + QPoint(60, 0));
  // While dragging, the thumb frame follows at once, but fLeftPontX changes only on release.
  EXPECT_EQ(slider->LeftCenterImage()->frame().origin.x, 60);  // the thumb follows
  EXPECT_EQ(slider->fLeftPontX(), 0);                          // the stored position waits
  Mouse(w, QEvent::MouseButtonRelease, start + QPoint(60, 0));
  EXPECT_EQ(slider->fLeftPontX(), 60);
  EXPECT_EQ(slider->LeftCenterImage()->image()->name(), "ZZSliderBt");
  EXPECT_FALSE(zktest::AppKitDriver::SavePNG(driver.Grab(*screen.window), "range_slider").empty());
  // With an empty 5..5 range the thumbs go to the start rather than dividing by zero.
  slider->Load_Max_right_left(5, 5, 5, 5);  // empty range: thumbs at the start, no crash
  EXPECT_EQ(slider->fRightPontX(), 0);
}

TEST(CircularIndicator, RingAndPiePixels) {
  zktest::AppKitDriver driver;
  auto ring = std::make_shared<NSCircularIndicatorView>(NSMakeRect(0, 0, 100, 100));
  Screen screen({100, 100}, {ring}, NSColor::blackColor());
  ring->setIndicatorWidth(8);
  ring->setPercentage(0.25);
  driver.Process();
  // at(r, deg) samples the pixel at radius r and angle deg from the view's centre (50,50).
  auto at = [&](double radius, double degrees) {
    const double t = degrees * M_PI / 180;
    return driver.Pixel(*screen.window, {50 + radius * std::cos(t), 50 + radius * std::sin(t)});
  };
  const QColor red(255, 0, 0), white(255, 255, 255), black(0, 0, 0);
  // With width 8 and 25% filled, 45 degrees lies in the red arc. Radius 30 and 135 degrees show
  // white, and radius 47 is past the ring and shows the black window.
  EXPECT_EQ(at(40, 45), red);      // in the ring, between twelve and three o'clock
  EXPECT_EQ(at(40, 135), white);   // the ring outside the sector: the disc
  EXPECT_EQ(at(30, 45), white);    // hollowed out inside radius 38
  EXPECT_EQ(at(47, 45), black);    // outside radius 42
  EXPECT_FALSE(zktest::AppKitDriver::SavePNG(driver.Grab(*screen.window), "circular_indicator").empty());

  // A negative width draws a filled pie. With backgroundColor2 null, nothing is drawn under the
  // unfilled part, so the black window shows. Percentage 0 draws nothing red.
  ring->setIndicatorWidth(-1);  // pie
  ring->setBackgroundColor2(nullptr);
  ring->setPercentage(0.5);
  driver.Process();
  EXPECT_EQ(at(30, 10), red);     // the right half
  EXPECT_EQ(at(30, -80), red);
  EXPECT_EQ(at(30, 170), black);  // no disc under the rest
  ring->setPercentage(0);
  driver.Process();
  EXPECT_EQ(at(30, 10), black);
}

TEST(ScanAnimation, ThirtyFrameGIFCompositedAnimatesAndWraps) {
  zk::VirtualTimeScope virtualTime;
  ResourcesBundle bundle;
  zktest::AppKitDriver driver;
  auto view = NSScanAnimationView::initWithFrame(NSMakeRect(0, 0, 300, 200));
  Screen screen({300, 200}, {view}, NSColor::blackColor());
  // The view must load exactly 30 frames from the bundled GIF.
  ASSERT_EQ(view->ImageArr().size(), 30u);
  // The frames are stored as changed parts with "previous" disposal: each
  // shown frame has its own dot only, the old dot gone, the corners clear.
  auto dot = [](int k) {
    // Frame k's dot sits at angle k*12 - 90 degrees and radius 55 around (75,75), so frame 0's dot
    // is at (75,20) and the 30 dots make one circle.
    const double t = (k * 12 - 90) * M_PI / 180;
    return QPoint(int(std::lround(75 + 55 * std::cos(t))), int(std::lround(75 + 55 * std::sin(t))));
  };
  for (int k : {0, 1, 7, 29}) {
    const QImage& frame = view->ImageArr()[size_t(k)]->qimage();
    ASSERT_EQ(frame.size(), QSize(150, 150));
    EXPECT_EQ(view->ImageArr()[size_t(k)]->size(), (NSSize{150, 150}));
    const QColor on = frame.pixelColor(dot(k));
    EXPECT_EQ(on.alpha(), 255) << k;
    EXPECT_GT(on.blue(), 200) << k;
    EXPECT_LT(on.red(), 60) << k;
    // The previous frame's dot index is (k+29)%30, so frame 0 checks frame 29's dot.
    EXPECT_GT(frame.pixelColor(dot((k + 29) % 30)).red(), 150) << k;  // the last dot gone: the ring again
    EXPECT_EQ(frame.pixelColor(2, 2).alpha(), 0) << k;
  }
  EXPECT_EQ(view->ScanImageView()->image()->name(), "ScanIcon");
  // The 150x150 image view is centred in the 300x200 view: (300-150)/2 = 75 and (200-150)/2 = 25.
  EXPECT_EQ(view->ScanImageView()->frame(), NSMakeRect(75, 25, 150, 150));

  view->StartAnimation();
  auto timer = view->AnimationTime();
  // A second StartAnimation keeps the same timer.
  view->StartAnimation();  // one timer
  EXPECT_EQ(view->AnimationTime(), timer);
  // Frames advance every 0.05 s, so 0.351 s shows frame 7. A further 23 steps make 30 and wrap to
  // frame 0.
  driver.Advance(0.05 * 7 + 0.001);
  EXPECT_EQ(view->PayNum(), 7);
  EXPECT_EQ(view->ScanImageView()->image(), view->ImageArr()[7]);
  driver.Advance(0.05 * 23);  // 30 frames in 1.5 s: round to the start
  EXPECT_EQ(view->PayNum(), 0);
  EXPECT_EQ(view->ScanImageView()->image(), view->ImageArr()[0]);
  driver.Advance(0.05 * 3);
  EXPECT_FALSE(zktest::AppKitDriver::SavePNG(driver.Grab(*screen.window), "scan_animation").empty());
  // Though the window is black, a corner outside the image view is white because the view fills
  // itself.
  EXPECT_EQ(driver.Pixel(*screen.window, {5, 5}), QColor(Qt::white));  // the view paints white
  // Stopping twice is harmless: the timer is cleared, and the frame shown last stays put.
  view->StopAnimation();
  view->StopAnimation();
  EXPECT_EQ(view->AnimationTime(), nullptr);
  const int64_t shown = view->PayNum();
  driver.Advance(1);
  EXPECT_EQ(view->PayNum(), shown);  // the last frame stays
  // A bare GIF header with no image data yields no frames.
  EXPECT_TRUE(NSScanAnimationView::FramesOfGIF({'G', 'I', 'F', '8', '9', 'a'}).empty());
}

// 300 x 100 points: red, green and blue bands from left to right (or 100 x
// 300, top to bottom).
std::shared_ptr<NSImage> Bands(bool vertical) {
  // Each band is a 100x100 square, giving 300x100 when horizontal and 100x300 when vertical.
  QImage image(vertical ? 100 : 300, vertical ? 300 : 100, QImage::Format_ARGB32);
  const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
  for (int i = 0; i < 3; ++i) {
    for (int a = 0; a < 100; ++a)
      for (int b = 0; b < 100; ++b) {
        if (vertical) image.setPixelColor(b, i * 100 + a, colours[i]);
        else image.setPixelColor(i * 100 + a, b, colours[i]);
      }
  }
  return NSImage::imageWithQImage(image);
}

// The probes pin each resize. resizeImage1_forSize crops the centre to the target's shape, so a
// square from the wide image is all green and same-shape targets keep every band.
// resizeImage_forSize stretches, so each band is 10 of 30 points. resizeImage2_forSize scales the
// tall image to the square's width and centres it, so the square shows only its green middle.
TEST(ImageHelpers, CropScaleAndFlipProbesOfThreeBands) {
  const QColor red(Qt::red), green(Qt::green), blue(Qt::blue);
  auto wide = Bands(false), tall = Bands(true);
  struct Probe {
    const char* what;
    std::shared_ptr<NSImage> result;
    NSSize size;
    std::vector<std::pair<QPoint, QColor>> pixels;
  } probes[] = {
      {"crop of the middle square", ZLImage::resizeImage1_forSize(wide, {100, 100}), {100, 100},
       {{{2, 50}, green}, {{97, 50}, green}}},
      {"crop of a tall image keeps the middle", ZLImage::resizeImage1_forSize(tall, {50, 50}), {50, 50},
       {{{25, 2}, green}, {{25, 47}, green}}},
      {"same shape: all three bands", ZLImage::resizeImage1_forSize(wide, {60, 20}), {60, 20},
       {{{5, 10}, red}, {{30, 10}, green}, {{55, 10}, blue}}},
      {"stretch", ZLImage::resizeImage_forSize(wide, {30, 90}), {30, 90},
       {{{3, 45}, red}, {{15, 45}, green}, {{27, 45}, blue}}},
      {"scale and centre", ZLImage::resizeImage2_forSize(tall, {100, 100}), {100, 100},
       {{{50, 2}, green}, {{50, 97}, green}}},
  };
  for (const auto& p : probes) {
    SCOPED_TRACE(p.what);
    ASSERT_TRUE(p.result);
    EXPECT_EQ(p.result->size(), p.size);
    for (const auto& [at, colour] : p.pixels) EXPECT_EQ(p.result->qimage().pixelColor(at), colour);
  }
  // A zero target dimension returns the input pointer itself, and a null image gives null.
  EXPECT_EQ(ZLImage::resizeImage1_forSize(wide, {0, 50}), wide);  // the very same image
  EXPECT_EQ(ZLImage::resizeImage1_forSize(nullptr, {10, 10}), nullptr);

  // Upside down about the image's own height (300, not a fixed 128).
  auto flipped = ZLImage::getCIImageWithNSImage(tall);
  ASSERT_TRUE(flipped);
  EXPECT_EQ(flipped->bitmap.pixelColor(50, 5), blue);
  EXPECT_EQ(flipped->bitmap.pixelColor(50, 295), red);

  // The images sit side by side: 300 + 100 wide and as tall as the tallest, 300. The 100-high wide
  // image is aligned to the bottom, so (50,250) is red and (50,50) above it is transparent. An
  // empty list gives a 0x0 image.
  auto joined = ZLImage::jointedImageWithImages({wide, tall});
  EXPECT_EQ(joined->size(), (NSSize{400, 300}));
  EXPECT_EQ(joined->qimage().pixelColor(50, 250), red);   // the low image sits on the bottom edge
  EXPECT_EQ(joined->qimage().pixelColor(50, 50).alpha(), 0);
  EXPECT_EQ(ZLImage::jointedImageWithImages({})->size(), (NSSize{0, 0}));
}

TEST(ImageHelpers, JPEGQualityHeldToOneToAHundredAndSavingByExtension) {
  auto wide = Bands(false);
  // Rates above 1 give the same bytes as 1, and rate 0 gives a smaller file at the lowest quality.
  // Both decode back to the 300x100 source, and a null image gives no data.
  auto low = ZLImage::compressedImageDataWithImg_rate(wide, 0);
  auto high = ZLImage::compressedImageDataWithImg_rate(wide, 7.5);  // above 1 counts as 1
  auto best = ZLImage::compressedImageDataWithImg_rate(wide, 1);
  ASSERT_TRUE(low && high && best);
  EXPECT_EQ(*high, *best);
  EXPECT_LT(low->size(), best->size());
  for (const auto* data : {&*low, &*best}) {
    ASSERT_GT(data->size(), 3u);
    EXPECT_EQ((*data)[0], 0xFF);
    EXPECT_EQ((*data)[1], 0xD8);
    auto back = NSImage::initWithData(*data);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), (NSSize{300, 100}));
  }
  EXPECT_FALSE(ZLImage::compressedImageDataWithImg_rate(nullptr, 0.5));

  const auto dir = std::filesystem::temp_directory_path() / ("zk-images-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // Reads the first two bytes of a file, giving (0,0) for a missing file or a short read.
  auto magic = [](const std::filesystem::path& p) {
    FILE* f = fopen(p.c_str(), "rb");
    unsigned char b[2] = {0, 0};
    if (f) {
      if (fread(b, 1, 2, f) != 2) b[0] = b[1] = 0;
      fclose(f);
    }
    return std::pair<int, int>{b[0], b[1]};
  };
  // The format follows the extension with case counting: "a.jpg" is written as JPEG (FF D8), while
  // "b.JPG" gets PNG bytes (0x89 'P'). A missing directory makes the save fail.
  EXPECT_TRUE(ZLImage::saveImage_fileName(wide, (dir / "a.jpg").string()));
  EXPECT_TRUE(ZLImage::saveImage_fileName(wide, (dir / "b.JPG").string()));
  EXPECT_EQ(magic(dir / "a.jpg"), (std::pair<int, int>{0xFF, 0xD8}));
  EXPECT_EQ(magic(dir / "b.JPG"), (std::pair<int, int>{0x89, 'P'}));  // PNG under that name
  EXPECT_FALSE(ZLImage::saveImage_fileName(wide, (dir / "missing" / "c.png").string()));
  std::filesystem::remove_all(dir);
}

}  // namespace
