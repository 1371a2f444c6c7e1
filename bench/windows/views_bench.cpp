// A window of 10,000 small coloured views: how long the layout pass and a
// full paint take, and how much memory the views cost. Run by hand:
//   QT_QPA_PLATFORM=offscreen build/release/bench/windows/zk_views_bench
// It prints figures; it asserts nothing.
#include <QApplication>
#include <QImage>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSWindow.h"
#include "toolkit/ui/NSViewColor.h"

namespace {

// Fills one window with count coloured views, count coming from argv[1] with 10,000 as the
// default, laid out on a 12-point grid of 100 columns, and times building them. Ten frames then
// mark every view dirty and time a layout pass and a full window grab separately. Memory per view
// is the VmRSS growth from before building to after the window is shown, read here from
// /proc/self/status in kibibytes, with -1 when the line is missing.
long RssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  NSApplication::EnsureToolkit();
  const long rss0 = RssKiB();
  const int columns = 100;
  // Rounds up, so a partial last row still gets space: 10,000 gives 100 rows, 10,050 gives 101.
  const int rows = (count + columns - 1) / columns;
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, columns * 12, rows * 12),
                                                          NSWindowStyleMaskTitled);
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    // Each 10-point view sits in a 12-point cell, leaving a 2-point gap; view 250 lands at x 600,
    // y 24.
    auto v = std::make_shared<NSViewColor>(NSMakeRect((i % columns) * 12, (i / columns) * 12, 10, 10));
    // The colours cycle with i mod 7 and i mod 11, so neighbouring views differ.
    v->setBackgroundColor(NSColor::colorWithRed_green_blue_alpha((i % 7) / 7.0, (i % 11) / 11.0, 0.5, 1));
    v->setCornerRadius(2);
    window->contentView()->addSubview(v);
  }
  auto t1 = std::chrono::steady_clock::now();
  window->orderFront(nullptr);
  const long rss1 = RssKiB();

  double layoutMs = 0, paintMs = 0;
  const int frames = 10;
  for (int f = 0; f < frames; ++f) {
    // Every view is marked dirty each frame, so every frame repaints all of them.
    for (auto& v : window->contentView()->subviews()) v->setNeedsDisplay(true);
    auto a = std::chrono::steady_clock::now();
    window->layoutIfNeeded();
    auto b = std::chrono::steady_clock::now();
    QImage frame = window->widget()->grab().toImage();
    auto c = std::chrono::steady_clock::now();
    layoutMs += Ms(a, b);
    paintMs += Ms(b, c);
    if (frame.isNull()) std::printf("paint failed\n");
  }
  std::printf("views                 %d\n", count);
  std::printf("build (make + add)    %.1f ms\n", Ms(t0, t1));
  std::printf("layout pass / frame   %.2f ms\n", layoutMs / frames);
  std::printf("full paint / frame    %.2f ms\n", paintMs / frames);
  std::printf("memory for the views  %.1f MiB (%.0f bytes a view)\n", (rss1 - rss0) / 1024.0,
              (rss1 - rss0) * 1024.0 / count);
  window->orderOut(nullptr);
  return 0;
}
