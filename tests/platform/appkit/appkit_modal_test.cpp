// Alerts, sheets and panels, answered from the driver's script; the main
// loop that runs blocks posted from other threads; Escape in alerts and
// panels, and a sheet keeping its window from clicks.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <thread>

#include "platform/appkit/NSAlert.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSOpenPanel.h"
#include "platform/appkit/NSWindow.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NSThread.h"

namespace {

// Each call builds a fresh alert whose three buttons map in order to the first, second and third
// button returns.
std::shared_ptr<NSAlert> ThreeButtons() {
  auto alert = std::make_shared<NSAlert>();
  alert->setMessageText("Save the scan?");
  alert->setInformativeText("It can be imported later.");
  alert->addButtonWithTitle("Save");
  alert->addButtonWithTitle("Don't Save");
  alert->addButtonWithTitle("Cancel");
  return alert;
}

// Each scripted answer is queued before the alert runs and is consumed by it.
TEST(AppKitModal, RunModalAnswersInButtonOrder) {
  zktest::AppKitDriver driver;
  for (NSModalResponse answer : {NSAlertFirstButtonReturn, NSAlertSecondButtonReturn, NSAlertThirdButtonReturn}) {
    driver.AnswerAlert(answer);
    EXPECT_EQ(ThreeButtons()->runModal(), answer);
  }
  // The driver records each shown alert as "alert:" followed by the message, "|" and the
  // informative text.
  EXPECT_EQ(driver.Shown().size(), 3u);
  EXPECT_EQ(driver.Shown()[0], "alert:Save the scan?|It can be imported later.");
}

TEST(AppKitModal, AnUnscriptedRunModalFailsTheTestInsteadOfHanging) {
  zktest::AppKitDriver driver;
  NSModalResponse r = 0;
  // Without a script the driver reports a non-fatal failure with that text and returns the first
  // button, so r is assigned inside the check.
  EXPECT_NONFATAL_FAILURE(r = ThreeButtons()->runModal(), "no scripted answer");
  EXPECT_EQ(r, NSAlertFirstButtonReturn);
}

TEST(AppKitModal, TheSuppressionBoxIsReadAfterTheAnswer) {
  zktest::AppKitDriver driver;
  auto alert = std::make_shared<NSAlert>();
  alert->setInformativeText("Create the folder?");
  alert->addButtonWithTitle("OK");
  alert->setShowsSuppressionButton(true);
  alert->suppressionButton()->setState(NSControlStateValueOn);
  // The script receives the alert while it is up, so it can change the alert before answering.
  driver.AnswerAlert([](NSAlert& a) {
    a.suppressionButton()->performClick(nullptr);  // the user unticks it
    return NSAlertFirstButtonReturn;
  });
  EXPECT_EQ(alert->runModal(), NSAlertFirstButtonReturn);
  // The untick done during the answer is what the caller sees afterwards.
  EXPECT_EQ(alert->suppressionButton()->state(), NSControlStateValueOff);
}

TEST(AppKitModal, ASheetAskedForWhileAnotherIsUpOpensAfterItHasGone) {
  zktest::AppKitDriver driver;
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 400, 300), NSWindowStyleMaskTitled);
  window->makeKeyAndOrderFront(nullptr);
  std::vector<std::string> log;
  auto first = std::make_shared<NSAlert>();
  first->setInformativeText("first");
  auto second = std::make_shared<NSAlert>();
  second->setInformativeText("second");
  second->addButtonWithTitle("A");
  second->addButtonWithTitle("B");
  // Answers are consumed in the order the alerts are shown.
  driver.AnswerAlert(NSAlertFirstButtonReturn);
  driver.AnswerAlert(NSAlertSecondButtonReturn);
  // The first alert has no buttons added, yet it is answered with the first-button return, printed
  // as 1000.
  first->beginSheetModalForWindow_completionHandler(window, [&](NSModalResponse r) {
    // The suffix stays off in the expected log, which shows the second sheet opens only after the
    // first sheet's completion has run.
    log.push_back("first done " + std::to_string(r) + (second->dialog() ? " (second already up)" : ""));
  });
  second->beginSheetModalForWindow_completionHandler(
      window, [&](NSModalResponse r) { log.push_back("second done " + std::to_string(r)); });
  // Before processing, only the first sheet is up; the second waits.
  ASSERT_EQ(driver.Shown().size(), 1u);  // only the first is up
  EXPECT_TRUE(window->hasAttachedSheet());
  driver.Process();
  EXPECT_EQ(log, (std::vector<std::string>{"first done 1000", "second done 1001"}));
  // The first alert has no message text, so its record is "alert:|first".
  EXPECT_EQ(driver.Shown(), (std::vector<std::string>{"alert:|first", "alert:|second"}));
  EXPECT_FALSE(window->hasAttachedSheet());

  // A sheet without a completion just goes away.
  driver.AnswerAlert(NSAlertFirstButtonReturn);
  // A null completion is allowed; the sheet is answered and removed.
  first->beginSheetModalForWindow_completionHandler(window, nullptr);
  driver.Process();
  EXPECT_FALSE(window->hasAttachedSheet());
  window->orderOut(nullptr);
}

TEST(AppKitModal, PanelsAnswerWithThePathsChosenOrCancel) {
  zktest::AppKitDriver driver;
  const std::string folder = QDir::tempPath().toStdString();
  auto open = NSOpenPanel::openPanel();
  open->setCanChooseFiles(false);
  open->setCanChooseDirectories(true);
  open->setPrompt("Choose");
  driver.AnswerPanel({folder});
  EXPECT_EQ(open->runModal(), NSModalResponseOK);
  ASSERT_EQ(open->URLs().size(), 1u);
  // The paths are compared after canonicalPath, which resolves symbolic links, so a temp folder
  // reached through a link still matches.
  EXPECT_EQ(QDir(QString::fromStdString(open->URLs()[0])).canonicalPath(),
            QDir(QString::fromStdString(folder)).canonicalPath());
  // After a cancel, the URLs of the earlier choice are cleared.
  driver.CancelPanel();
  EXPECT_EQ(open->runModal(), NSModalResponseCancel);
  EXPECT_TRUE(open->URLs().empty());
}

// An open panel as a sheet, its name field focused as a shown sheet's is,
// answered with a file of another folder: the completion gets that file.
TEST(AppKitModal, ASheetPanelAnswersWithAFileOfAnotherFolder) {
  zktest::AppKitDriver driver;
  // The temporary folder and its file are removed when the test ends.
  QTemporaryDir dir;
  const std::string file = dir.filePath("my scan.dat").toStdString();
  { QFile f(QString::fromStdString(file)); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); }
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 600, 400), NSWindowStyleMaskTitled);
  window->makeKeyAndOrderFront(nullptr);
  auto open = NSOpenPanel::openPanel();
  open->setAllowedFileTypes({"dat"});
  std::vector<NSModalResponse> answers;
  driver.AnswerPanel({file});
  open->beginSheetModalForWindow_completionHandler(window, [&](NSModalResponse r) { answers.push_back(r); });
  driver.Process();
  // The completion runs exactly once, with OK.
  ASSERT_EQ(answers, std::vector<NSModalResponse>{NSModalResponseOK});
  EXPECT_EQ(open->URLs(), std::vector<std::string>{file});
  window->orderOut(nullptr);
}

TEST(AppKitMainLoop, BlocksFromOtherThreadsRunOnTheMainThreadInOrder) {
  zktest::AppKitDriver driver;
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 200, 100), NSWindowStyleMaskTitled);
  window->makeKeyAndOrderFront(nullptr);
  std::vector<std::string> order;
  // It starts true and is only ever ANDed, so a single run off the main thread makes it false.
  std::atomic<bool> mainThread{true};
  QEventLoop loop;
  QTimer guard;
  guard.setSingleShot(true);
  // After 10 s the guard ends the loop with 1, so a block that never runs fails the test instead
  // of hanging it.
  QObject::connect(&guard, &QTimer::timeout, &loop, [&] { loop.exit(1); });
  guard.start(10000);
  // Posted before the worker exists, so it must run before the worker's block.
  DispatchQueue::Main()->async([&] { order.push_back("before"); });
  std::thread worker([&] {
    DispatchQueue::Main()->async([&] {
      mainThread = mainThread && NSThread::isMainThread();
      order.push_back("from worker");
      // Exiting with 0 from inside the block is what tells the test the block ran.
      loop.exit(0);
    });
  });
  // Qt's own loop runs the main queue: nobody drains it by hand here.
  const int result = loop.exec();
  // The loop can finish only after the worker has posted, so joining here does not wait long.
  worker.join();
  EXPECT_EQ(result, 0) << "the block never ran";
  EXPECT_EQ(order, (std::vector<std::string>{"before", "from worker"}));
  EXPECT_TRUE(mainThread);
  EXPECT_TRUE(window->isVisible());
  window->orderOut(nullptr);
}

TEST(AppKitMainLoop, BlocksRunWhileAModalAlertIsUp) {
  zktest::AppKitDriver driver;
  bool ran = false;
  driver.AnswerAlert([&](NSAlert&) {
    // The alert is up: a block posted now runs inside its loop.
    DispatchQueue::Main()->async([&] { ran = true; });
    // A short nested loop gives the main queue a chance to run while the alert is still up.
    QEventLoop inner;
    QTimer::singleShot(50, &inner, &QEventLoop::quit);
    inner.exec();
    return NSAlertFirstButtonReturn;
  });
  auto alert = std::make_shared<NSAlert>();
  alert->addButtonWithTitle("OK");
  alert->runModal();
  EXPECT_TRUE(ran);
}

}  // namespace

namespace {

class Counter : public NSObject {
 public:
  // Counts how often the action ran.
  void Fired(NSObject*) { ++count; }
  int count = 0;
};

}  // namespace

TEST(AppKitModal, EscapePressesTheCancelButtonAndASheetKeepsItsWindowFromClicks) {
  zktest::AppKitDriver driver;
  auto window = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 400, 300), NSWindowStyleMaskTitled);
  auto counter = std::make_shared<Counter>();
  auto behind = std::make_shared<NSButton>(NSMakeRect(20, 20, 120, 30));
  behind->setTitle("Recover");
  behind->setTarget(counter);
  behind->setAction(ZK_SEL(Counter, Fired));
  window->contentView()->addSubview(behind);
  window->makeKeyAndOrderFront(nullptr);
  driver.Process();

  const struct {
    std::vector<std::string> buttons;
    std::string escapeKey;  // the key equivalent of the second button
    NSModalResponse answer;  // 0: Escape leaves the alert up
  } cases[] = {
      {{"OK", "Cancel"}, "", NSAlertSecondButtonReturn},
      {{"确定", "取消"}, "", NSAlertSecondButtonReturn},  // the application's word for it
      {{"Save", "Discard"}, "\x1b", NSAlertSecondButtonReturn},
      {{"OK"}, "", 0},
  };
  // This hook is static, so it is set before the cases run and reset after them. It makes "取消"
  // count as a cancel title.
  NSAlert::setCancelTitleTest([](const std::string& t) { return t == "取消"; });
  for (const auto& c : cases) {
    // Each case's failures are tagged with its first button's title.
    SCOPED_TRACE(c.buttons.front());
    auto alert = std::make_shared<NSAlert>();
    alert->setInformativeText("3 files will be recovered.");
    for (const auto& t : c.buttons) alert->addButtonWithTitle(t);
    // Only the third case sets a key equivalent: the Escape character on its second button.
    if (!c.escapeKey.empty()) alert->buttons()[1]->setKeyEquivalent(c.escapeKey);
    NSModalResponse got = 0;
    // The scripted answer is an Escape key press sent to the sheet.
    driver.AnswerAlertWithKey(Qt::Key_Escape);
    alert->beginSheetModalForWindow_completionHandler(window, [&](NSModalResponse r) { got = r; });
    driver.Process();
    EXPECT_EQ(got, c.answer);
    if (c.answer) continue;
    // Still up: the window behind takes no click, then the sheet is answered.
    ASSERT_TRUE(window->hasAttachedSheet());
    // This click goes to the button behind the sheet, and the counter must stay at 0.
    QTest::mouseClick(behind->widget(), Qt::LeftButton, Qt::NoModifier, behind->widget()->rect().center());
    driver.Process();
    EXPECT_EQ(counter->count, 0);
    // Clicking the sheet's only button answers it, and the completion receives the first-button
    // return.
    QTest::mouseClick(alert->buttons()[0]->widget(), Qt::LeftButton, Qt::NoModifier,
                      alert->buttons()[0]->widget()->rect().center());
    driver.Process();
    EXPECT_EQ(got, NSAlertFirstButtonReturn);
  }
  NSAlert::setCancelTitleTest(nullptr);
  // With the sheet gone the button works again.
  driver.Click(*behind);
  EXPECT_EQ(counter->count, 1);
  window->orderOut(nullptr);
}

TEST(AppKitModal, EscapeClosesAPanelThroughItsCloseBoxAndLeavesOtherWindowsOpen) {
  zktest::AppKitDriver driver;
  auto panel = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 300, 200),
                                                         NSWindowStyleMaskTitled | NSWindowStyleMaskClosable);
  auto plain = NSWindow::windowWithContentRect_styleMask(NSMakeRect(0, 0, 300, 200),
                                                         NSWindowStyleMaskTitled | NSWindowStyleMaskClosable);
  // Only the panel closes on Escape; the plain window must ignore the key.
  panel->setClosesOnEscape(true);
  auto counter = std::make_shared<Counter>();
  // The close button's action is redirected to the counter, so Escape's effect can be seen while
  // the panel stays open.
  panel->standardWindowButton(NSWindowCloseButton)->setTarget(counter);
  panel->standardWindowButton(NSWindowCloseButton)->setAction(ZK_SEL(Counter, Fired));
  plain->makeKeyAndOrderFront(nullptr);
  driver.Process();
  driver.Key(*plain->contentView(), Qt::Key_Escape);
  EXPECT_TRUE(plain->isVisible());
  panel->makeKeyAndOrderFront(nullptr);
  driver.Process();
  driver.Key(*panel->contentView(), Qt::Key_Escape);
  EXPECT_EQ(counter->count, 1);  // the close box's action ran
  // With performClose restored as the action, the same Escape now closes the panel.
  panel->standardWindowButton(NSWindowCloseButton)->setTarget(panel);
  panel->standardWindowButton(NSWindowCloseButton)->setAction(ZK_SEL(NSWindow, performClose));
  driver.Key(*panel->contentView(), Qt::Key_Escape);
  EXPECT_FALSE(panel->isVisible());
  plain->orderOut(nullptr);
}
