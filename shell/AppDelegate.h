// The application's delegate: brings the application up in a fixed order
// (process services, privilege probe, statistics client, installation and
// activity reports, first window, menu texts, crash reporter), keeps the
// guide and home windows for the whole run, and answers the three items of
// the application menu.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSMenu.h"

class NSGuideWindowController;
class NSHomeWindowController;

class AppDelegate : public NSApplicationDelegate, public std::enable_shared_from_this<AppDelegate> {
 public:
  void applicationDidFinishLaunching() override;
  void applicationWillTerminate() override {}
  bool applicationShouldTerminateAfterLastWindowClosed() override { return true; }

  // The application menu (as the main nib holds it): the application item
  // whose submenu holds help, About and quit; quit also on Control+Q. Made
  // once and installed as the application's menu.
  void LoadMainMenu();
  void UpdateLanguage();
  void BZEvent(NSObject* sender);
  void AboutEvent(NSObject* sender);
  void OutAppEvent(NSObject* sender);
  void UpInstallation();
  void UpActive();
  void InstallCrashUnit();
  // Uploads the crash logs of this application that the system kept.
  void UpCrash();

  // The help page of the edition.
  static std::string HelpURL();

  std::shared_ptr<NSGuideWindowController> GuideWindow() const { return GuideWindow_; }
  std::shared_ptr<NSHomeWindowController> HomeWindow() const { return HomeWindow_; }

  // The application menu's items (null before LoadMainMenu).
  std::shared_ptr<NSMenuItem> Menu() const { return Menu_; }
  std::shared_ptr<NSMenuItem> HelpMenu() const { return HelpMenu_; }
  std::shared_ptr<NSMenuItem> AboutMenu() const { return AboutMenu_; }
  std::shared_ptr<NSMenuItem> OutApp() const { return OutApp_; }

  // Makes and shows the home window (once the guide is done, or at once on
  // later launches).
  void OpenHomeWindow();

 private:
  // The seams below the windows: exit services, the kernel-extension
  // reader, copy and paste in fields, and the scan service's device map.
  void InstallServices();
  void ConfigureStatistics();
  void ShowFirstWindow();

  std::shared_ptr<NSGuideWindowController> GuideWindow_;
  std::shared_ptr<NSHomeWindowController> HomeWindow_;
  // What the menu items send their actions to (the delegate is no view).
  std::shared_ptr<NSObject> MenuTarget_;
  std::shared_ptr<NSMenuItem> Menu_;
  std::shared_ptr<NSMenuItem> HelpMenu_;
  std::shared_ptr<NSMenuItem> AboutMenu_;
  std::shared_ptr<NSMenuItem> OutApp_;
};
