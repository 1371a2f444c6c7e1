/*
 * Writes a JSON snapshot of what the program shows to the file named by ZK_SCREEN_REPORT, checking
 * every 200 milliseconds. Snapshot walks each visible NSWindow's views for button titles and
 * control values. It then walks the other visible top-level widgets for their label and button
 * texts, and adds the picture names recorded by NoteMissingImage. Those names are shared between
 * threads under a mutex.
 */
#include "platform/appkit/detail/ScreenReport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <mutex>
#include <set>

#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSControl.h"
#include "platform/appkit/NSView.h"
#include "platform/appkit/NSWindow.h"
#include "platform/foundation/Files.h"

namespace zk::appkit::detail {
namespace {

const char* ReportPath() {
  const char* path = std::getenv("ZK_SCREEN_REPORT");
  // An unset variable and an empty one both turn the report off.
  return path && *path ? path : nullptr;
}

std::mutex& MissingMutex() {
  static std::mutex m;
  return m;
}
std::set<std::string>& Missing() {
  static auto* missing = new std::set<std::string>();
  return *missing;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

void AddViewTexts(NSView& view, QJsonArray& texts) {
  QWidget* w = view.widget();
  if (!w || !w->isVisible() || view.isHidden()) return;
  std::string text;
  // A button is tested first, so it reports its title.
  if (auto* b = dynamic_cast<NSButton*>(&view)) {
    text = b->title();
  } else if (auto* c = dynamic_cast<NSControl*>(&view)) {
    text = c->stringValue();
  }
  if (!text.empty()) texts.append(Q(text));
  for (const auto& sub : view.subviews())
    if (sub) AddViewTexts(*sub, texts);
}

QByteArray Snapshot() {
  QJsonArray windows;
  // Every window widget goes into ours, visible or not, so the second loop never reports it again
  // as a dialog.
  std::set<const QWidget*> ours;
  for (const auto& window : NSApplication::sharedApplication()->windows()) {
    if (!window->widget()) continue;
    ours.insert(window->widget());
    if (!window->isVisible()) continue;
    QJsonArray texts;
    if (auto content = window->contentView()) AddViewTexts(*content, texts);
    windows.append(QJsonObject{{"title", Q(window->title())}, {"texts", texts}});
  }
  // Alerts and panels are Qt dialogs of their own.
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible() || ours.count(top)) continue;
    QJsonArray texts;
    for (auto* label : top->findChildren<QLabel*>())
      if (label->isVisible() && !label->text().isEmpty()) texts.append(label->text());
    for (auto* button : top->findChildren<QAbstractButton*>())
      if (button->isVisible() && !button->text().isEmpty()) texts.append(button->text());
    windows.append(QJsonObject{{"title", top->windowTitle()}, {"texts", texts}});
  }
  QJsonArray missing;
  {
    std::lock_guard<std::mutex> lock(MissingMutex());
    for (const auto& name : Missing()) missing.append(Q(name));
  }
  return QJsonDocument(QJsonObject{{"windows", windows}, {"missingImages", missing}}).toJson();
}

}  // namespace

void StartScreenReport() {
  const char* path = ReportPath();
  static bool started = false;
  if (!path || started || !qApp) return;
  // started is a plain static, so later calls do nothing; it is not guarded for calls from several
  // threads.
  started = true;
  auto* timer = new QTimer(qApp);
  auto last = std::make_shared<QByteArray>();
  QObject::connect(timer, &QTimer::timeout, [target = std::string(path), last] {
    QByteArray now = Snapshot();
    // An unchanged snapshot is not written. last changes only after a successful write, so a
    // failed write is tried again on the next tick.
    if (now == *last) return;
    if (zk::WriteFileAtomically(target, std::string_view(now.constData(), static_cast<size_t>(now.size()))))
      *last = std::move(now);
  });
  timer->start(200);
}

void NoteMissingImage(const std::string& name) {
  // Names are only collected while a report is being kept.
  if (!ReportPath()) return;
  std::lock_guard<std::mutex> lock(MissingMutex());
  // The set keeps each name once, in sorted order, however often it is noted.
  Missing().insert(name);
}

}  // namespace zk::appkit::detail
