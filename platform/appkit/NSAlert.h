// Alerts: a message in bold, an informative text, up to three buttons that
// answer 1000, 1001 and 1002 in the order they were added (the first is
// the default, on the right), and an optional suppression check box.
//
// runModal blocks the whole application in a nested event loop (blocks
// posted to the main queue still run). A sheet blocks only its window; its
// completion runs on the main queue after it has gone, and a sheet asked
// for while another is up on the same window opens after that one.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSWindow.h"

class QDialog;

class NSAlert : public NSObject {
 public:
  NSAlert();
  ~NSAlert() override;

  const std::string& messageText() const { return messageText_; }
  void setMessageText(const std::string& t) { messageText_ = t; }
  const std::string& informativeText() const { return informativeText_; }
  void setInformativeText(const std::string& t) { informativeText_ = t; }
  NSAlertStyle alertStyle() const { return style_; }
  void setAlertStyle(NSAlertStyle s) { style_ = s; }
  std::shared_ptr<NSImage> icon() const { return icon_; }
  void setIcon(std::shared_ptr<NSImage> icon) { icon_ = std::move(icon); }

  std::shared_ptr<NSButton> addButtonWithTitle(const std::string& title);
  const std::vector<std::shared_ptr<NSButton>>& buttons() const { return buttons_; }
  bool showsSuppressionButton() const { return showsSuppression_; }
  void setShowsSuppressionButton(bool on) { showsSuppression_ = on; }
  // Made on first use; starts off, titled "Do not show this message again".
  std::shared_ptr<NSButton> suppressionButton();

  NSModalResponse runModal();
  void beginSheetModalForWindow_completionHandler(const std::shared_ptr<NSWindow>& window,
                                                  std::function<void(NSModalResponse)> handler);

  // The dialog while the alert is on screen, else nullptr.
  QDialog* dialog() const { return dialog_; }
  // The button Escape presses: the one whose key equivalent is Escape,
  // else the one titled as a cancel button; nullptr when there is none
  // (Escape then does nothing: only a button ends an alert).
  std::shared_ptr<NSButton> cancelButton() const;
  // Which titles mark a cancel button: "Cancel", and what the application
  // adds (its own word for cancel in the current language).
  static bool IsCancelTitle(const std::string& title);
  static void setCancelTitleTest(std::function<bool(const std::string&)> test);
  // Ends the alert as a click on the button would.
  void ButtonClicked(NSObject* sender);

 private:
  QDialog* BuildDialog(QWidget* parent);
  void Finish(NSModalResponse response);

  std::string messageText_;
  std::string informativeText_;
  NSAlertStyle style_ = NSAlertStyleWarning;
  std::shared_ptr<NSImage> icon_;
  std::vector<std::shared_ptr<NSButton>> buttons_;
  bool showsSuppression_ = false;
  std::shared_ptr<NSButton> suppression_;
  QDialog* dialog_ = nullptr;
  std::function<void(NSModalResponse)> sheetHandler_;
  std::weak_ptr<NSWindow> sheetWindow_;
  std::shared_ptr<NSObject> selfWhileShown_;
  bool sheet_ = false;
};
