// The orderly exit: the subsystems above first, then the process's own
// clean-up, then status 0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/NSTools.h"
#include "platform/foundation/Format.h"
#include "tests/app/app_testing.h"
#include "tests/app/nstools_child.h"

namespace {

// ZEMVOK_ROOT reaches the child through the inherited environment, so parent and child use the
// same record file.
std::string RecordPath() { return std::string(std::getenv("ZEMVOK_ROOT")) + "/record"; }

// Reads the whole file and writes it back with the line added, so lines keep their order across
// the parent's atexit handler and the services.
void Record(const std::string& line) {
  const std::string old = zk::ReadWholeFile(RecordPath()).value_or("");
  zk::WriteFileAtomically(RecordPath(), old + line + "\n");
}

// preview is 1 while the preview cache folder exists; assertions counts the power assertions still
// held.
std::string State() {
  return zk::Format("preview=%d assertions=%d", zk::DirectoryExists(NSTools::PreviewCachePath()) ? 1 : 0,
                    static_cast<int>(zk::iokit::HeldPowerAssertions().size()));
}

class RecordingServices : public NSToolsServices {
 public:
  void DeleteVirtualDisk() override { Record("DeleteVirtualDisk"); }
  void DeletePreviewPath() override { Record("DeletePreviewPath"); }
  // Records the state when it is called, which shows the cache and the assertion still exist at
  // that point.
  bool EventAction(bool synchronous) override {
    Record(zk::Format("EventAction %d %@", synchronous ? 1 : 0, State()));
    return true;
  }
};

ZK_NSTOOLS_SCENARIO(exit) {
  zk::iokit::SetInhibitorProgram(std::string());
  auto tools = NSTools::shareInstance();
  tools->PreventSleep(true);
  std::filesystem::create_directories(NSTools::PreviewCachePath() + "/thumbs");
  zk::WriteFileAtomically(NSTools::PreviewCachePath() + "/thumbs/a.png", "png");
  // The parent removes this variable to imitate an exit before start-up filled the services.
  if (std::getenv("ZK_EXIT_SERVICES")) tools->setServices(std::make_shared<RecordingServices>());
  // Runs after Exit's own clean-up, so it records the state that clean-up left.
  std::atexit([] { Record("exit " + State()); });
  tools->Exit();
}

TEST(NSToolsExit, RunsTheCleanUpInOrderAndEndsWithStatusZero) {
  zktest::AppRoot root;
  auto result = zktest::RunScenario("exit", {{"ZK_EXIT_SERVICES", "1"}});
  ASSERT_TRUE(result.exitedWith(0)) << result.status << "\n" << result.standardError;
  // The services run first in this order, and the atexit line shows the cache was removed and the
  // assertion released afterwards.
  EXPECT_EQ(zk::ReadWholeFile(root.path() + "/record").value_or(""),
            "DeleteVirtualDisk\n"
            "DeletePreviewPath\n"
            "EventAction 1 preview=1 assertions=1\n"
            "exit preview=0 assertions=0\n");
  EXPECT_FALSE(zk::FileExists(NSTools::PreviewCachePath()));
  EXPECT_TRUE(zk::DirectoryExists(NSTools::HomePath()));
}

TEST(NSToolsExit, ExitsCleanlyBeforeStartUpFilledTheServices) {
  zktest::AppRoot root;
  auto result = zktest::RunScenario("exit", {{"ZK_EXIT_SERVICES", ""}});
  ASSERT_TRUE(result.exitedWith(0)) << result.status << "\n" << result.standardError;
  // Without services only the atexit line is written, and the clean-up still happened.
  EXPECT_EQ(zk::ReadWholeFile(root.path() + "/record").value_or(""), "exit preview=0 assertions=0\n");
}

}  // namespace
