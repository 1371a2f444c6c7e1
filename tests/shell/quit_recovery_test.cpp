// Quitting while a recovery runs. Quit ends the file being written as Stop
// does: its temporary file is removed, nothing is left half written in the
// user's folder, and the process still ends. And a recovery that ends while
// the quit question is up waits with its end sheet until the question is
// answered, so the question stays on top and answerable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/NSTools.h"
#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSWindow.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/diskarbitration/RawDevice.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Paths.h"
#include "scan/NSFileData.h"
#include "shell/ShellToolsServices.h"
#include "tests/app/app_testing.h"
#include "tests/shell/shell_child.h"
#include "toolkit/LocalizedText.h"
#include "ui/browser/NSRecvoeryFileWindow.h"
#include "ui/home/NSHomeWindowController.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kImage = 40u << 20, kSize = 32u << 20;

// A raw device of kImage bytes mapped under bsd, and a deep-scan hit of
// kSize bytes on it named name.
std::shared_ptr<NSFileData> BigHit(const std::string& folder, const std::string& bsd, const std::string& name) {
  const std::string image = folder + "/" + bsd + ".img";
  std::string bytes(kImage, '\0');
  for (uint64_t i = 0; i < kImage; ++i) bytes[i] = char(i * 31 + (i >> 13));
  EXPECT_TRUE(zk::WriteFileAtomically(image, bytes));
  zk::RawDevice::Map(bsd, {image, 0, 0, 0});
  auto record = std::make_shared<NSDeepScanFileModel>();
  record->setVolumeName(bsd);
  record->setBase(0);
  record->setOffset(4096);
  record->setFileSize(kSize);
  record->setReadBlockSize(65536);
  record->setScanBlockSize(512);
  auto file = NSFileData::CreateDeep(record, "/");
  file->setFileName(name);
  return file;
}

std::vector<std::string> Below(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

// Runs Qt's loop and the main queue once.
void Turn() {
  QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  NSApplication::DrainMainRunLoop();
}

}  // namespace

// In a child: a recovery of one large file is under way (each piece slowed
// a little); once a piece of it is written the application quits through
// its exit path, as the quit item does when no home window is up.
ZK_SHELL_SCENARIO(QuitDuringRecovery) {
  NSApplication::EnsureToolkit();
  // The shell's services, but for the statistics request of the exit (no
  // server here).
  struct Services : ShellToolsServices {
    bool EventAction(bool) override { return true; }
  };
  NSTools::shareInstance()->setServices(std::make_shared<Services>());
  const std::string root = zk::paths::HermeticRoot().value();
  const std::string dest = root + "/Recovered";
  ::mkdir(dest.c_str(), 0755);
  auto file = BigHit(root, "quitraw0", "big.bin");
  std::atomic<bool> begun{false};
  NSRecvoeryFileWindow::SetProgressHookForTests([&begun](const NSFileData&, uint64_t, uint64_t done) {
    if (done == 0) return;
    begun = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  auto w = NSRecvoeryFileWindow::shareInstance();
  w->RecoveryFile_Path_Disk_eType({file}, dest, nullptr, 2);
  w->Show(nullptr);
  for (int i = 0; i < 120000 && !begun; ++i) {
    Turn();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!begun) return 5;  // the copy never began
  NSTools::shareInstance()->Exit();
  return 6;  // Exit does not return
}

TEST(QuitDuringRecovery, EndsTheFileBeingWrittenAndLeavesNothingPartial) {
  zktest::AppRoot root;
  const auto result = shelltest::RunScenario("QuitDuringRecovery");
  ASSERT_TRUE(result.exitedWith(0)) << result.status << "\n" << result.standardError.substr(0, 4000);
  const std::string dest = root.path() + "/Recovered";
  ASSERT_TRUE(fs::is_directory(dest));
  // The copy was cut off in its middle: neither the file nor its hidden
  // temporary file is there.
  EXPECT_TRUE(Below(dest).empty()) << Below(dest).front();
}

TEST(QuitQuestion, ARecoveryEndingWhileItIsUpNeitherCoversNorBlocksIt) {
  zktest::AppRoot root;
  NSApplication::EnsureToolkit();
  zktest::AppKitDriver driver;
  NSRecvoeryFileWindow::resetSharedInstance();
  NSRecvoeryFileWindow::OpenFolder() = [](const std::string&) {};
  const std::string dest = root.path() + "/Recovered";
  ASSERT_EQ(::mkdir(dest.c_str(), 0755), 0);
  auto file = BigHit(root.path(), "quitraw1", "big.bin");
  // The copy holds after its first piece until the quit question is up.
  std::atomic<bool> questionUp{false};
  NSRecvoeryFileWindow::SetProgressHookForTests([&questionUp](const NSFileData&, uint64_t, uint64_t done) {
    while (done > 0 && !questionUp) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  auto w = NSRecvoeryFileWindow::shareInstance();
  w->RecoveryFile_Path_Disk_eType({file}, dest, nullptr, 2);
  w->Show(nullptr);

  // The quit question of the scan page, as the home window asks it.
  auto home = std::make_shared<NSHomeWindowController>();
  home->showWindow(nullptr);
  home->setEScanViewType(3);
  bool asked = false, sheetWhileAsked = true, questionOnTop = false;
  std::size_t shownWhileAsked = 0;
  driver.AnswerAlert([&](NSAlert& question) {
    asked = true;
    questionUp = true;
    // The recovery ends while the question is up (the cap only stops a
    // hung test).
    for (int i = 0; i < 120000 && w->Tally().counts.saved == 0; ++i) {
      Turn();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int i = 0; i < 50; ++i) Turn();
    sheetWhileAsked = w->window()->hasAttachedSheet();
    shownWhileAsked = driver.Shown().size();
    questionOnTop = QApplication::activeModalWidget() && QApplication::activeModalWidget() == static_cast<QWidget*>(question.dialog());
    return NSAlertThirdButtonReturn;  // "取消": the application goes on
  });
  // Then the end sheet, once the question is gone.
  driver.AnswerAlert(NSAlertSecondButtonReturn);
  home->QuitApp();
  ASSERT_TRUE(asked);
  EXPECT_EQ(w->Tally().counts.saved, 1) << "the recovery ended while the question was up";
  EXPECT_FALSE(sheetWhileAsked) << "the end sheet came over the quit question";
  EXPECT_EQ(shownWhileAsked, 1u) << "something came up over the quit question";
  EXPECT_TRUE(questionOnTop) << "the quit question was not the modal window on top";
  // Once it is answered, the end sheet comes and closes the window.
  for (int i = 0; i < 120000 && (w->SaveThread() || w->window()->isVisible()); ++i) {
    driver.Process();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(w->SaveThread()) << "awaited: the end sheet after the quit question";
  ASSERT_EQ(driver.Shown().size(), 2u);
  EXPECT_EQ(driver.Shown()[1], "alert:|" + LocalizedFormat("SavePathTitle", dest));
  EXPECT_EQ(Below(dest), std::vector<std::string>{"big.bin"});
  NSRecvoeryFileWindow::SetProgressHookForTests(nullptr);
  NSRecvoeryFileWindow::resetSharedInstance();
  home->close();
  zk::RawDevice::Unmap("quitraw0");
  zk::RawDevice::Unmap("quitraw1");
}
