#include "shell/ZemvokMain.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/appkit/NSApplication.h"
#include "platform/diskarbitration/DiskArbitration.h"
#include "platform/webkit/WebView.h"
#include "shell/AppDelegate.h"
#include "shell/PrivilegeRelaunch.h"
#include "shell/RootEnvironment.h"

namespace shell {

std::string NoDisplayMessage() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  if (set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM")) return {};
  return "zemvok: no display to open its windows on (DISPLAY and WAYLAND_DISPLAY are unset); "
         "start it from a desktop session, or under a virtual X server: xvfb-run -a zemvok";
}

}  // namespace shell

int ZemvokMain(int argc, char** argv) {
  const std::string noDisplay = shell::NoDisplayMessage();
  if (!noDisplay.empty()) {
    std::fprintf(stderr, "%s\n", noDisplay.c_str());
    return 1;
  }
  // Before any library reads its folders from the environment.
  shell::KeepRootRunOffOtherTrees();
  // The web views' sandbox cannot run as root.
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  DAReadImageArguments(argc, argv);

  int status = 0;
  if (shell::RelaunchAsRootIfNeeded(argc, argv, &status) == shell::RelaunchResult::Relaunched) return status;

  // Web views share GL contexts, which must be asked for before the window
  // system starts.
  WebView::Prepare();
  NSApplication::EnsureToolkit();
  auto delegate = std::make_shared<AppDelegate>();
  auto app = NSApplication::sharedApplication();
  app->setDelegate(delegate);
  app->run();
  return 0;
}
