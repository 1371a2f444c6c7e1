// Drives the window layer in tests: finds views by the controller property
// that holds them, clicks and types through QTest, answers alerts and
// panels from a script, moves the virtual clock, reads texts, frames and
// pixels, and grabs windows to PNG.
//
// An alert or panel that comes up with no scripted answer fails the test
// (and is answered with its first button or cancelled, so nothing hangs).
// Sheets are answered by the next Process(), so a test can look at them
// while they are up.
#pragma once

#include <QColor>
#include <QImage>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindowController.h"

class QFileDialog;

namespace zktest {

class AppKitDriver {
 public:
  AppKitDriver();
  ~AppKitDriver();
  AppKitDriver(const AppKitDriver&) = delete;
  AppKitDriver& operator=(const AppKitDriver&) = delete;

  // The view a controller holds under that property name (fails the test
  // when there is none or it is of another class).
  template <class T>
  std::shared_ptr<T> Find(NSWindowController& controller, const std::string& property) {
    auto object = controller.outletAs<T>(property);
    if (!object) Fail("no view of the expected class under the property " + property);
    return object;
  }

  // Mouse and keys, as a user (the view must be on screen).
  void Click(NSView& view);
  void Click(NSView& view, NSPoint pointInView);
  void DoubleClick(NSView& view);
  void Type(NSView& view, const std::string& text);
  void Key(NSView& view, int qtKey, int qtModifiers = 0);

  // The script: answers for the next alerts (a response, or a function of
  // the alert) and panels (paths chosen, or cancel), in order.
  void AnswerAlert(NSModalResponse response);
  void AnswerAlert(std::function<NSModalResponse(NSAlert&)> answer);
  // Answers the next alert by pressing a key in it, as the user would (the
  // alert stays up when the key ends nothing: only for sheets then).
  void AnswerAlertWithKey(int qtKey);
  void AnswerPanel(std::vector<std::string> paths);
  void CancelPanel();
  size_t UnusedAnswers() const { return script_.size(); }
  // What came up, in order: "alert:<message>|<informative>", "panel".
  const std::vector<std::string>& Shown() const { return shown_; }

  // Runs Qt's events, deferred deletions, the main queue and the sheets'
  // answers until nothing is left.
  void Process();
  // Moves the virtual clock (firing what is due) and processes.
  void Advance(double seconds);

  // Reading.
  static std::string Text(NSView& view);
  QImage Grab(NSWindow& window);
  QImage Grab(NSView& view);
  // A pixel of the window at a point of its content view (bottom-left).
  QColor Pixel(NSWindow& window, NSPoint contentPoint);
  // Saves the image as <name>.png in the shots folder (ZK_SHOTS_DIR, else
  // the temporary folder); returns the path, empty on failure.
  static std::string SavePNG(const QImage& image, const std::string& name);

 private:
  struct Answer {
    bool panel = false;
    bool cancel = false;
    int key = 0;
    std::vector<std::string> paths;
    std::function<NSModalResponse(NSAlert&)> alert;
  };
  void OnModal(const NSModalSession& session);
  void AnswerNow(const NSModalSession& session);
  static void TypeFileNames(QFileDialog& dialog, const std::vector<std::string>& paths);
  static void Fail(const std::string& message);
  QWidget* Target(NSView& view, NSPoint& pos);

  std::deque<Answer> script_;
  std::vector<std::string> shown_;
  std::vector<NSModalSession> pendingSheets_;
};

}  // namespace zktest
