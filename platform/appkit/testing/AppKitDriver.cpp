/*
 * Lets tests use the app as a user would. Clicks, keys and typing go through QTest to the widget
 * on screen, and Process pumps Qt events and the main run loop until no work is left. Alerts and
 * file panels are answered from a queue of scripted answers that the test fills in advance. The
 * driver, as modal observer, records every modal that comes up, answers ordinary modals at once
 * and answers sheets during Process. Unused answers and unexpected modals become gtest failures.
 */
#include "platform/appkit/testing/AppKitDriver.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>
#include <cstdlib>

#include "platform/appkit/NSOpenPanel.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/NSRunLoop.h"

namespace zktest {

AppKitDriver::AppKitDriver() {
  NSApplication::EnsureToolkit();
  // The observer captures this, which is why the destructor clears it first.
  NSApplication::setModalObserver([this](const NSModalSession& s) { OnModal(s); });
}

AppKitDriver::~AppKitDriver() {
  NSApplication::setModalObserver(nullptr);
  if (!script_.empty()) ADD_FAILURE() << script_.size() << " scripted answer(s) were never asked for";
  // Objects queued with deleteLater during the test are deleted before the driver goes.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void AppKitDriver::Fail(const std::string& message) { ADD_FAILURE() << message; }

void AppKitDriver::AnswerAlert(NSModalResponse response) {
  Answer a;
  a.alert = [response](NSAlert&) { return response; };
  script_.push_back(std::move(a));
}

void AppKitDriver::AnswerAlertWithKey(int qtKey) {
  Answer a;
  a.key = qtKey;
  a.alert = [](NSAlert&) { return NSAlertFirstButtonReturn; };
  script_.push_back(std::move(a));
}

void AppKitDriver::AnswerAlert(std::function<NSModalResponse(NSAlert&)> answer) {
  Answer a;
  a.alert = std::move(answer);
  script_.push_back(std::move(a));
}

void AppKitDriver::AnswerPanel(std::vector<std::string> paths) {
  Answer a;
  a.panel = true;
  a.paths = std::move(paths);
  script_.push_back(std::move(a));
}

void AppKitDriver::CancelPanel() {
  Answer a;
  a.panel = true;
  a.cancel = true;
  script_.push_back(std::move(a));
}

void AppKitDriver::OnModal(const NSModalSession& session) {
  if (session.kind == NSModalSession::Alert) {
    auto* alert = static_cast<NSAlert*>(session.object);
    // shown_ records every modal in order; an alert's message and informative text are joined by a
    // bar.
    shown_.push_back("alert:" + alert->messageText() + "|" + alert->informativeText());
  } else {
    shown_.push_back("panel");
  }
  // A sheet is queued instead of being answered here; Process answers it in its next round.
  if (session.sheet) pendingSheets_.push_back(session);
  else AnswerNow(session);
}

// As the user types into the panel's name field: the folder is that of the
// first full path; the field gets the text given without a folder (names as
// the user types them, quoted when several), else the full paths' names.
// selectFile() alone leaves the field as it is while the shown panel's field
// has the focus (a sheet's always has), and the panel then answers nothing.
void AppKitDriver::TypeFileNames(QFileDialog& dialog, const std::vector<std::string>& paths) {
  QStringList names, typed;
  QString folder;
  for (const auto& p : paths) {
    const QString path = QString::fromStdString(p);
    // An entry without a leading slash is kept as typed text. Only full paths give the folder and
    // the names.
    if (!path.startsWith('/')) {
      typed << path;
      continue;
    }
    const QFileInfo info(path);
    if (folder.isEmpty()) folder = info.absolutePath();
    names << info.fileName();
  }
  auto* field = dialog.findChild<QLineEdit*>("fileNameEdit");
  // Without the name field or any full path, each path is passed to selectFile in turn.
  if (!field || folder.isEmpty()) {
    for (const auto& p : paths) dialog.selectFile(QString::fromStdString(p));
    return;
  }
  dialog.setDirectory(folder);
  if (!typed.isEmpty()) field->setText(typed.join(' '));
  else field->setText(names.size() == 1 ? names.front() : "\"" + names.join("\" \"") + "\"");
}

void AppKitDriver::AnswerNow(const NSModalSession& session) {
  const bool isAlert = session.kind == NSModalSession::Alert;
  Answer answer;
  // An empty script, or a front answer of the other kind, is an unexpected modal. The test fails,
  // an alert gets its first button and a panel is cancelled. A scripted answer of the wrong kind
  // stays at the front.
  if (script_.empty() || script_.front().panel == isAlert) {
    Fail(std::string("an unexpected ") + (isAlert ? "alert" : "panel") + " came up: " + shown_.back() +
         " (no scripted answer)");
    answer.panel = !isAlert;
    answer.cancel = true;
    answer.alert = [](NSAlert&) { return NSAlertFirstButtonReturn; };
  } else {
    answer = std::move(script_.front());
    script_.pop_front();
  }
  if (isAlert && answer.key) {
    // A key answer presses the key in the dialog and nothing else.
    QTest::keyClick(session.dialog, static_cast<Qt::Key>(answer.key));
    return;
  }
  if (isAlert) {
    auto* alert = static_cast<NSAlert*>(session.object);
    const NSModalResponse r = answer.alert(*alert);
    // The button whose tag equals the chosen response is clicked.
    for (const auto& b : alert->buttons()) {
      if (b->tag() != r) continue;
      // A real click on the button, as the user would.
      QTest::mouseClick(b->widget(), Qt::LeftButton, Qt::NoModifier, b->widget()->rect().center());
      return;
    }
    Fail("the alert has no button answering " + std::to_string(r));
    // The test fails, and the first button is clicked anyway so the alert still gets an answer.
    alert->buttons().front()->performClick(nullptr);
    return;
  }
  auto* dialog = qobject_cast<QFileDialog*>(session.dialog);
  // A panel whose dialog is not a QFileDialog gets no answer.
  if (!dialog) return;
  if (answer.cancel) {
    dialog->reject();
    return;
  }
  // A folder panel's list fills in the background, so a folder selected
  // before it is listed would be lost; open the one folder chosen instead,
  // which is what the panel answers when nothing inside it is selected.
  if (dialog->fileMode() == QFileDialog::Directory && answer.paths.size() == 1 &&
      QFileInfo(QString::fromStdString(answer.paths[0])).isDir())
    dialog->setDirectory(QString::fromStdString(answer.paths[0]));
  else
    TypeFileNames(*dialog, answer.paths);
  // As the user's click on the accept button.
  QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
}

void AppKitDriver::Process() {
  // The loop is capped at 100 rounds, so work that keeps rescheduling itself cannot hang a test.
  for (int round = 0; round < 100; ++round) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const bool ran = NSRunLoop::mainRunLoop()->runPending() > 0;
    bool answered = false;
    if (!pendingSheets_.empty()) {
      // The queue is moved out before answering, because an answer can bring up another sheet.
      // OnModal adds that sheet to the emptied queue for a later round.
      auto sheets = std::move(pendingSheets_);
      pendingSheets_.clear();
      for (const auto& s : sheets) AnswerNow(s);
      answered = true;
    }
    // The loop stops only in a round that ran nothing on the run loop and answered no sheet, with
    // no work pending and the application not marked busy through the zkBusy property.
    if (!ran && !answered && !NSRunLoop::mainRunLoop()->hasPendingWork() && !QCoreApplication::instance()->property("zkBusy").toBool())
      break;
  }
  // Visible windows are repainted at once so grabs and pixel checks see the latest state.
  for (auto* w : QApplication::topLevelWidgets())
    if (w->isVisible()) w->repaint();
}

void AppKitDriver::Advance(double seconds) {
  zk::Clock::Advance(seconds);
  Process();
}

QWidget* AppKitDriver::Target(NSView& view, NSPoint& pos) {
  // A hidden view is a test failure, but the event is still sent.
  if (view.isHiddenOrHasHiddenAncestor()) Fail("the view is hidden: a user could not reach it");
  if (auto w = view.window()) w->layoutIfNeeded();
  QWidget* w = view.widget();
  // The deepest widget under the point gets the event, as on screen.
  const QPoint p(int(pos.x), int(view.isFlipped() ? pos.y : view.frame().size.height - pos.y));
  QWidget* top = w->window();
  const QPoint inTop = w->mapTo(top, p);
  QWidget* hit = top->childAt(inTop);
  // childAt gives null when the point lies on the top-level widget itself, and the top-level
  // widget then takes the event.
  if (!hit) hit = top;
  // The point now refers to the widget that was hit, which is where QTest sends the event.
  pos = {double(hit->mapFrom(top, inTop).x()), double(hit->mapFrom(top, inTop).y())};
  return hit;
}

void AppKitDriver::Click(NSView& view) {
  const NSRect b = view.bounds();
  Click(view, {b.size.width / 2, b.size.height / 2});
}

void AppKitDriver::Click(NSView& view, NSPoint point) {
  QWidget* w = Target(view, point);
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(int(point.x), int(point.y)));
  Process();
}

void AppKitDriver::DoubleClick(NSView& view) {
  NSPoint point{view.bounds().size.width / 2, view.bounds().size.height / 2};
  QWidget* w = Target(view, point);
  QTest::mouseDClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(int(point.x), int(point.y)));
  Process();
}

void AppKitDriver::Type(NSView& view, const std::string& text) {
  QWidget* w = view.focusProxyWidget();
  // Focus is set as a click would set it, and the keys go to the focus proxy widget.
  w->setFocus(Qt::MouseFocusReason);
  QTest::keyClicks(w, QString::fromStdString(text));
  Process();
}

void AppKitDriver::Key(NSView& view, int qtKey, int qtModifiers) {
  QWidget* w = view.focusProxyWidget();
  w->setFocus(Qt::MouseFocusReason);
  QTest::keyClick(w, static_cast<Qt::Key>(qtKey), Qt::KeyboardModifiers(qtModifiers));
  Process();
}

std::string AppKitDriver::Text(NSView& view) {
  if (auto* b = dynamic_cast<NSButton*>(&view)) return b->title();
  if (auto* c = dynamic_cast<NSControl*>(&view)) return c->stringValue();
  return {};
}

QImage AppKitDriver::Grab(NSWindow& window) {
  window.layoutIfNeeded();
  Process();
  return window.widget()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

QImage AppKitDriver::Grab(NSView& view) {
  if (auto w = view.window()) w->layoutIfNeeded();
  Process();
  return view.widget()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

QColor AppKitDriver::Pixel(NSWindow& window, NSPoint p) {
  const QImage image = Grab(window);
  const double contentH = window.contentView()->frame().size.height;
  const int x = int(p.x);
  // The grabbed image includes the title bar, and content y counts up from the bottom. With a
  // 22-pixel bar and content 300 high, y 0 is row 22+300−0−1 = 321.
  const int y = int(window.titleBarHeight() + contentH - p.y - 1);
  if (!image.valid(x, y)) {
    Fail("pixel outside the window");
    return {};
  }
  return image.pixelColor(x, y);
}

std::string AppKitDriver::SavePNG(const QImage& image, const std::string& name) {
  const char* dir = std::getenv("ZK_SHOTS_DIR");
  // Shots go to ZK_SHOTS_DIR when it is set and not empty, otherwise to the system temp folder.
  std::string folder = dir && *dir ? dir : QDir::tempPath().toStdString();
  QDir().mkpath(QString::fromStdString(folder));
  const std::string path = folder + "/" + name + ".png";
  // Returns the saved file's path, or an empty string when saving fails.
  return image.save(QString::fromStdString(path), "PNG") ? path : std::string();
}

}  // namespace zktest
