/*
 * Application delegate that brings the app up at launch and answers its menu. Launch builds the
 * main menu, installs shared services, loads the tools and calls RootRun when not already a sudo
 * run, sets up statistics, and reports installation and activation once each. It then shows the
 * guide or the home window, sets the menu titles and installs crash hooks. Menu actions and
 * callbacks hold the delegate only weakly and do nothing once it is gone. UpCrash later sends
 * matching diagnostic reports and removes them.
 */
#include "shell/AppDelegate.h"

#include <unistd.h>

#include <filesystem>

#include "app/Configuration.h"
#include "app/NSLanguage.h"
#include "app/NSTools.h"
#include "crashreporter/capture/ZKCrashUnit.h"
#include "disk/KextDiskReader.h"
#include "disk/NSKextManager.h"
#include "online/NSUserAnalysis.h"
#include "online/OnlineHosts.h"
#include "online/UserActionAnalysis.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "shell/DeviceMapKeeper.h"
#include "shell/HomeWiring.h"
#include "shell/ShellToolsServices.h"
#include "toolkit/LocalizedText.h"
#include "platform/webkit/URLOpener.h"
#include "toolkit/ui/AlertCancelTitles.h"
#include "toolkit/ui/LinkOpenerSheet.h"
#include "toolkit/ui/NSTextField+NSTextFieldExpansion.h"
#include "ui/browser/NSRecvoeryFileWindow.h"
#include "ui/home/HomeLinks.h"
#include "ui/home/NSGuideWindowController.h"
#include "ui/home/NSHomeWindowController.h"
#include "ui/home/NSWindowsAbout.h"

namespace {

// Writes one launch stage name under the log's fixed launch prefix, so the log shows the last
// stage reached.
void Step(const char* name) { NSLog("【日志】[启动] %@", name); }

// Gives an empty string when the Info dictionary lacks the key or its value is not a string.
std::string BundleShortVersion() {
  const zk::PlistValue* value = NSBundle::mainBundle()->objectForInfoDictionaryKey("CFBundleShortVersionString");
  auto text = value ? value->stringValue() : std::nullopt;
  return text.value_or("");
}

}  // namespace

// Needs the delegate to be owned by a shared_ptr. Otherwise weak_from_this is empty and the
// HomeWiring callback never updates the language.
void AppDelegate::InstallServices() {
  NSTools::shareInstance()->setServices(std::make_shared<ShellToolsServices>());
  SetKextDiskReader(NSKextManager::shareInstance());
  NSTextFieldExpansion::Install();
  AlertCancelTitles::Install();
  URLOpener::setFailureHandler([](const std::string& target) { LinkOpenerSheet::ShowCannotOpen(target); });
  // "Open" at the end of a recovery shows the folder in the file manager.
  NSRecvoeryFileWindow::OpenFolder() = [](const std::string& folder) { home_links::OpenURL(folder); };
  DeviceMapKeeper::Shared().Start(DeviceMapKeeper::DefaultMapPath());
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  HomeWiring::Install([weak] {
    if (auto self = weak.lock()) self->UpdateLanguage();
  });
}

// Builds the menu only once, guarded by Menu_. UpdateLanguage also calls it, so the items exist
// whichever of the two runs first.
void AppDelegate::LoadMainMenu() {
  if (Menu_) return;
  MenuTarget_ = std::make_shared<NSObject>();
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  // Each action's handler returns false and does nothing once the delegate has been destroyed.
  auto action = [weak](const char* name, void (AppDelegate::*method)(NSObject*)) {
    return SEL{name, [weak, method](NSObject*, NSObject* sender) {
                 auto self = weak.lock();
                 if (!self) return false;
                 ((*self).*method)(sender);
                 return true;
               }};
  };
  // Items start with empty titles; UpdateLanguage gives them their localized text.
  auto item = [&](const char* name, void (AppDelegate::*method)(NSObject*), const char* key) {
    auto i = NSMenuItem::initWithTitle_action_keyEquivalent("", action(name, method), key);
    i->setTarget(MenuTarget_);
    return i;
  };
  HelpMenu_ = item("BZEvent:", &AppDelegate::BZEvent, "");
  AboutMenu_ = item("AboutEvent:", &AppDelegate::AboutEvent, "");
  OutApp_ = item("OutAppEvent:", &AppDelegate::OutAppEvent, "q");
  auto submenu = NSMenu::initWithTitle("Zemvok");
  submenu->addItem(AboutMenu_);
  submenu->addItem(HelpMenu_);
  submenu->addItem(NSMenuItem::separatorItem());
  submenu->addItem(OutApp_);
  // The top item has an empty selector and only carries the submenu.
  Menu_ = NSMenuItem::initWithTitle_action_keyEquivalent("Zemvok", SEL{}, "");
  Menu_->setSubmenu(submenu);
  auto main = NSMenu::initWithTitle("MainMenu");
  main->addItem(Menu_);
  NSApp()->setMainMenu(main);
}

// Statistics are configured before UpInstallation and UpActive report through them, and the menu
// exists before UpdateLanguage titles it.
void AppDelegate::applicationDidFinishLaunching() {
  LoadMainMenu();
  InstallServices();
  auto tools = NSTools::shareInstance();
  tools->Load();
  Step("Load");
  if (!tools->isSudoRun()) tools->RootRun();
  Step("Privilege");
  ConfigureStatistics();
  Step("Statistics");
  UpInstallation();
  Step("UpInstallation");
  UpActive();
  Step("UpActive");
  ShowFirstWindow();
  UpdateLanguage();
  Step("UpdateLanguage");
  InstallCrashUnit();
  Step("InstallCrashUnit");
}

void AppDelegate::ConfigureStatistics() {
  auto stats = UserActionAnalysis::shareInstance();
  auto config = Configuration::shareInstance();
  // A nonzero International value picks the international statistics host.
  stats->SetDomainName(online_hosts::StatisticsHost(NSLanguage::shareInstance()->International() != 0));
  stats->SetOS(zk::Format("Mac-%@", NSTools::shareInstance()->SysVersion()));
  stats->SetAppId(2);
  stats->SetVersion(BundleShortVersion());
  stats->SetChannelCode(config->Partner());
  stats->SetMachineCode(config->MachineCode());
}

void AppDelegate::UpInstallation() {
  auto config = Configuration::shareInstance();
  // Installation is reported only until it has been saved. The immediate result of
  // ProductAction_Asynch or, for domestic builds, a successful AppInstalled callback saves it.
  if (config->isStatInstallation()) return;
  if (UserActionAnalysis::shareInstance()->ProductAction_Asynch(1, true)) config->SaveStatInstallation();
  if (!config->International()) {
    NSUserAnalysis::shareInstance()->AppInstalled([](bool ok) {
      if (ok) Configuration::shareInstance()->SaveStatInstallation();
    });
  }
}

void AppDelegate::UpActive() {
  auto config = Configuration::shareInstance();
  // Follows UpInstallation's pattern for the activation flag. Either report that succeeds marks it
  // done, so later launches skip both.
  if (config->isStatActive()) return;
  if (UserActionAnalysis::shareInstance()->ProductAction_Asynch(3, true)) config->SaveStatActive();
  if (!config->International()) {
    NSUserAnalysis::shareInstance()->AppActive([](bool ok) {
      if (ok) Configuration::shareInstance()->SaveStatActive();
    });
  }
}

void AppDelegate::OpenHomeWindow() {
  HomeWindow_ = std::make_shared<NSHomeWindowController>();
  HomeWindow_->showWindow(nullptr);
  Step("HomeWindow");
}

// isGuide true means the guide was finished, so the home window opens at once. Otherwise finishing
// the guide saves that flag before opening home.
void AppDelegate::ShowFirstWindow() {
  if (Configuration::shareInstance()->isGuide()) {
    OpenHomeWindow();
    return;
  }
  GuideWindow_ = std::make_shared<NSGuideWindowController>();
  GuideWindow_->showWindow(nullptr);
  Step("GuideWindow");
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  GuideWindow_->sethandlerComplete([weak] {
    auto self = weak.lock();
    if (!self) return;
    Configuration::shareInstance()->SaveGuide();
    self->OpenHomeWindow();
  });
}

// Titles are looked up again on each call, so a language switch relabels the existing items.
void AppDelegate::UpdateLanguage() {
  LoadMainMenu();
  HelpMenu_->setTitle(LocalizedText("使用帮助"));
  AboutMenu_->setTitle(LocalizedText("关于我们"));
  OutApp_->setTitle(LocalizedText("OutApp"));
}

// International builds take the whole address from the "HelpUrl" localized text. Domestic builds
// append /help.html to the domestic site.
std::string AppDelegate::HelpURL() {
  if (NSLanguage::shareInstance()->International() != 0) return LocalizedText("HelpUrl");
  return std::string(home_links::DomesticSite()) + "/help.html";
}

void AppDelegate::BZEvent(NSObject*) { home_links::OpenURL(HelpURL()); }

void AppDelegate::AboutEvent(NSObject*) { NSWindowsAbout::shareInstance()->Show(this); }

// With a home window open, quitting goes through its QuitApp. Without one, the kext is unloaded
// and the tools exit directly.
void AppDelegate::OutAppEvent(NSObject*) {
  if (HomeWindow_) {
    HomeWindow_->QuitApp();
    return;
  }
  NSKextManager::shareInstance()->UnLoadKext();
  NSTools::shareInstance()->Exit();
}

void AppDelegate::InstallCrashUnit() {
  zk::CrashUnitHooks hooks;
  // Each crash text is sent as an error action. Domestic builds also upload the report file and,
  // only if that succeeds, record a crash.
  hooks.crashText = [](const std::string& text, const std::string& fileName, const std::string& path) {
    UserActionAnalysis::shareInstance()->ErrorAction_Asynch(text, false);
    if (Configuration::shareInstance()->International()) return;
    NSUserAnalysis::shareInstance()->AppCrashFile_FilePath_handler(fileName, path, [](bool ok) {
      if (ok) NSUserAnalysis::shareInstance()->AppCrash(nullptr);
    });
  };
  zk::InstallCrashUnit(hooks);
}

void AppDelegate::UpCrash() {
  // Waits five seconds on the main queue, then queues the scan once more on the main queue.
  dispatch_get_main_queue()->afterSeconds(5, [] {
    dispatch_async(dispatch_get_main_queue(), [] {
      const zk::PlistValue* nameValue = NSBundle::mainBundle()->objectForInfoDictionaryKey("CFBundleName");
      const auto name = nameValue ? nameValue->stringValue() : std::nullopt;
      // An empty bundle name would match every report, so nothing is scanned.
      if (!name || name->empty()) return;
      const bool international = Configuration::shareInstance()->International();
      // The console user's own reports are that user's to send: a run as
      // root for another user reads and removes nothing in that user's tree.
      std::vector<std::string> folders{zk::paths::UnderRoot("/Library/Logs/DiagnosticReports")};
      if (!zk::paths::ConsoleUserWhenOther()) folders.push_back(NSTools::HomePath() + "/Library/Logs/DiagnosticReports");
      for (const std::string& folder : folders) {
        std::error_code ec;
        // With the error_code overload, a missing or unreadable folder gives an empty loop instead
        // of throwing.
        for (const auto& item : std::filesystem::directory_iterator(folder, ec)) {
          const std::string entry = item.path().filename().string();
          // Only entries whose file name contains the bundle name are reports of this app.
          if (entry.find(*name) == std::string::npos) continue;
          const std::string path = folder + "/" + entry;
          auto text = zk::ReadWholeFile(path);
          // An unreadable report is skipped and left in place.
          if (!text) continue;
          UserActionAnalysis::shareInstance()->ErrorAction_Asynch(*text, false);
          if (international) {
            // International builds remove a report right after sending its text. RemoveTreeInside
            // is given the folder as the bound for removal.
            zk::paths::RemoveTreeInside(path, folder);
            continue;
          }
          // Domestic builds keep the report until its upload succeeds, so a failed upload leaves
          // it for the next run.
          NSUserAnalysis::shareInstance()->AppCrashFile_FilePath_handler(entry, path, [path, folder](bool ok) {
            if (!ok) return;
            NSUserAnalysis::shareInstance()->AppCrash(nullptr);
            zk::paths::RemoveTreeInside(path, folder);
          });
        }
      }
    });
  });
}
