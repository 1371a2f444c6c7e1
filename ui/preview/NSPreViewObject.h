// The base of every preview window: the found file shown, the disk it was
// found on, a recovery manager of the window's own, the window frame the
// preview windows share, and the save command (recover the shown file into
// a folder the user picks).
#pragma once

#include <functional>

#include <memory>
#include <string>

#include "disk/NSDiskModel.h"
#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSWindowController.h"
#include "recovery/NSFileRecoveryManager.h"
#include "scan/NSFileData.h"

class NSPreViewObject : public NSWindowController {
 public:
  explicit NSPreViewObject(std::string nibName) : NSWindowController(std::move(nibName)) {}

  std::shared_ptr<NSFileData> PreviewFile() const { return PreviewFile_; }
  void setPreviewFile(std::shared_ptr<NSFileData> f) { PreviewFile_ = std::move(f); }
  std::shared_ptr<NSDiskModel> DiskModel() const { return DiskModel_; }
  void setDiskModel(std::shared_ptr<NSDiskModel> d) { DiskModel_ = std::move(d); }
  std::shared_ptr<NSFileRecoveryManager> FileRecoveryManager() const { return FileRecoveryManager_; }
  void setFileRecoveryManager(std::shared_ptr<NSFileRecoveryManager> m) { FileRecoveryManager_ = std::move(m); }
  std::shared_ptr<NSButton> SaveBt() const { return SaveBt_; }

  // Makes the window's recovery manager.
  void Init();
  // Asks for a folder (a sheet on the window) and recovers the shown file
  // into it under its name; an existing file there is never overwritten.
  void SaveFile();
  virtual void SaveBtEvent(NSObject* sender);
  virtual void UpdateLanguage();

  // A name from the medium as one path component: a name that holds
  // folders, "." or "..", control characters or nothing cannot lead a path
  // out of the folder it is joined to.
  static std::string SafeFileName(const std::string& name);
  // The window title: "name(size)", shortened to a display width of 45.
  static std::string TitleFor(const NSFileData& file);
  static RecoveryDiskInfo DiskInfoOf(const std::shared_ptr<NSDiskModel>& disk);

 protected:
  // The common window frame: hidden miniaturise and zoom buttons, the
  // window colour, the save button, and the white content panel.
  void BuildWindowFrame(const std::shared_ptr<NSView>& contentPanel);
  // Common show steps: show the window, keep file and disk.
  void ShowAndKeep(const std::shared_ptr<NSFileData>& file, const std::shared_ptr<NSDiskModel>& disk);
  void ApplyTitle();
  void LayoutSaveButton();
  // Recovers `file` of `disk` into `path` with the window's recovery
  // manager; the manager's report reaches `done` on the main queue. False,
  // with nothing started, when the window has no recovery manager.
  bool Recover(const std::shared_ptr<NSFileData>& file, const std::shared_ptr<NSDiskModel>& disk,
               const std::string& path, std::function<void(const std::optional<std::string>&)> done);
  static void ShowSaveAlert(const std::string& text);

 private:
  std::shared_ptr<NSFileData> PreviewFile_;
  std::shared_ptr<NSDiskModel> DiskModel_;
  std::shared_ptr<NSFileRecoveryManager> FileRecoveryManager_;
  std::shared_ptr<NSButton> SaveBt_;
};
