// Open and save panels over Qt's file dialog. runModal answers
// NSModalResponseOK (1) with the chosen paths, or NSModalResponseCancel (0);
// as a sheet the completion runs on the main queue after the panel has gone.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/NSApplication.h"
#include "platform/appkit/NSWindow.h"

// Only pointers to QFileDialog appear here, so a forward declaration is enough and keeps Qt's
// dialog header out of every includer.
class QFileDialog;

// Holds every setting as plain fields until a dialog is built. BuildDialog and kind are virtual,
// so NSOpenPanel inherits runModal and the sheet call and replaces only the dialog it builds and
// its session kind.
class NSSavePanel : public NSObject {
 public:
  static std::shared_ptr<NSSavePanel> savePanel();
  NSSavePanel();
  ~NSSavePanel() override;

  void setTitle(const std::string& t) { title_ = t; }
  const std::string& prompt() const { return prompt_; }
  void setPrompt(const std::string& t) { prompt_ = t; }
  void setMessage(const std::string& t) { message_ = t; }
  // Extensions without the dot; empty allows every type.
  const std::vector<std::string>& allowedFileTypes() const { return allowedFileTypes_; }
  // Taken by value and moved, so a caller passing a temporary list pays for no copy.
  void setAllowedFileTypes(std::vector<std::string> types) { allowedFileTypes_ = std::move(types); }
  void setAllowsOtherFileTypes(bool on) { allowsOtherFileTypes_ = on; }
  void setExtensionHidden(bool on) { extensionHidden_ = on; }
  void setCanCreateDirectories(bool on) { canCreateDirectories_ = on; }
  const std::string& directoryURL() const { return directory_; }
  void setDirectoryURL(const std::string& path) { directory_ = path; }
  const std::string& nameFieldStringValue() const { return nameField_; }
  void setNameFieldStringValue(const std::string& name) { nameField_ = name; }

  // The chosen path (empty before an OK answer).
  std::string URL() const { return urls_.empty() ? std::string() : urls_.front(); }

  NSModalResponse runModal();
  void beginSheetModalForWindow_completionHandler(const std::shared_ptr<NSWindow>& window,
                                                  std::function<void(NSModalResponse)> handler);
  QFileDialog* dialog() const { return dialog_; }

 protected:
  virtual QFileDialog* BuildDialog(QWidget* parent);
  virtual NSModalSession::Kind kind() const;
  void TakeResult(int result);
  std::string title_;
  std::string prompt_;
  std::string message_;
  std::vector<std::string> allowedFileTypes_;
  // Defaults: other file types refused, extensions hidden, new folders allowed; the setters above
  // only overwrite these values.
  bool allowsOtherFileTypes_ = false;
  bool extensionHidden_ = true;
  bool canCreateDirectories_ = true;
  std::string directory_;
  std::string nameField_;
  // Filled with the chosen paths. URL() reads only the first and NSOpenPanel::URLs() reads all of
  // them, so one vector serves both panels.
  std::vector<std::string> urls_;
  QFileDialog* dialog_ = nullptr;
};

// Adds file and directory choice and multiple selection to the save panel's settings. It overrides
// only the dialog it builds and its session kind, and its results land in the inherited urls_.
class NSOpenPanel : public NSSavePanel {
 public:
  static std::shared_ptr<NSOpenPanel> openPanel();

  void setCanChooseFiles(bool on) { canChooseFiles_ = on; }
  void setCanChooseDirectories(bool on) { canChooseDirectories_ = on; }
  void setAllowsMultipleSelection(bool on) { allowsMultipleSelection_ = on; }
  const std::vector<std::string>& URLs() const { return urls_; }

 protected:
  QFileDialog* BuildDialog(QWidget* parent) override;
  NSModalSession::Kind kind() const override;

 private:
  // By default only files can be chosen, and only one at a time.
  bool canChooseFiles_ = true;
  bool canChooseDirectories_ = false;
  bool allowsMultipleSelection_ = false;
};
