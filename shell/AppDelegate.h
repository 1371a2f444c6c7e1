// The application's delegate: brings the application up in a fixed order
// (process services, privilege probe, statistics client, installation and
// activity reports, first window, menu texts, crash reporter), keeps the
// guide and home windows for the whole run, and answers the three items of
// the application menu.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/NSApplication.h"

class NSGuideWindowController;
class NSHomeWindowController;

class AppDelegate : public NSApplicationDelegate, public std::enable_shared_from_this<AppDelegate> {
 public:
  void applicationDidFinishLaunching() override;
  void applicationWillTerminate() override {}
  bool applicationShouldTerminateAfterLastWindowClosed() override { return true; }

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

  // The titles of the application menu's items, in the current language.
  const std::string& HelpMenu() const { return HelpMenu_; }
  const std::string& AboutMenu() const { return AboutMenu_; }
  const std::string& OutApp() const { return OutApp_; }

 private:
  // The seams below the windows: exit services, the kernel-extension
  // reader, copy and paste in fields, and the scan service's device map.
  void InstallServices();
  void ConfigureStatistics();
  void ShowFirstWindow();
  void OpenHomeWindow();

  std::shared_ptr<NSGuideWindowController> GuideWindow_;
  std::shared_ptr<NSHomeWindowController> HomeWindow_;
  std::string HelpMenu_;
  std::string AboutMenu_;
  std::string OutApp_;
};
