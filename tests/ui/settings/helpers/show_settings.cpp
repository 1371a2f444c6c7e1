// Shows the settings window on the real display for the screen test, and
// prints where its first check box sits on the screen ("CLICK x y").
#include <QWidget>
#include <cstdio>

#include "app/NSLanguage.h"
#include "platform/appkit/NSApplication.h"
#include "ui/settings/NSSetWindow.h"

int main() {
  NSApplication::EnsureToolkit();
  auto settings = NSSetWindow::shareInstance();
  settings->showWindow(nullptr);
  auto window = settings->window();
  window->setFrameOrigin({100, 100});
  window->layoutIfNeeded();
  auto box = settings->ScanOtherTypeBt();
  const QWidget* w = box->widget();
  const QPoint global = w->mapToGlobal(QPoint(12, w->height() / 2));
  std::printf("CLICK %d %d\n", global.x(), global.y());
  std::fflush(stdout);
  NSApp()->run();
  return 0;
}
