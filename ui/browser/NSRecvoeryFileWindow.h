// The recovery progress window: recovers a list of found files into a folder
// on a save thread of its own, in one of three folder layouts (0 the found
// folder path, 1 a folder per category and extension, 2 everything in the
// chosen folder). The save thread drives the recovery capability of
// recovery/ (names, folders, the copy, each file's result) and forwards its
// progress here; the window only draws: a count line, the file in progress,
// a bar for that file and a stop button, and at the end the saved and failed
// counts, with a sheet that names the folder, says how many files failed and
// why, and offers to open the folder.
//
// Once the loop has ended the recovery is over: the stop button is off and a
// new recovery may start while the end sheet is still up.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindowController.h"
#include "platform/dispatch/NSThread.h"
#include "recovery/FileRecovery.h"
#include "toolkit/ui/NSViewColor.h"

class NSDiskModel;
class NSFileData;
class NSFileRecoveryManager;

class NSRecvoeryFileWindow : public NSWindowController {
 public:
  using FileList = std::vector<std::shared_ptr<NSFileData>>;
  using SaveHandler = std::function<void(bool success)>;

  static std::shared_ptr<NSRecvoeryFileWindow> shareInstance();
  // Tests only: waits for a running save thread, then the next
  // shareInstance() makes a new window controller.
  static void resetSharedInstance();
  // How "打开" shows the destination folder (the desktop's file manager);
  // tests replace it.
  static std::function<void(const std::string& folder)>& OpenFolder();

  NSRecvoeryFileWindow();
  ~NSRecvoeryFileWindow() override;

  void windowDidLoad() override;

  // Starts a recovery of the files into the folder; an empty list does
  // nothing. The disk is the scanned one, which the files are read from.
  void RecoveryFile_Path_Disk_eType(const FileList& files, const std::string& path,
                                    const std::shared_ptr<NSDiskModel>& disk, int64_t eType);
  void Show(NSObject* sender);
  // YES while a recovery runs that was neither stopped nor closed.
  bool isRecovery() const;
  void StopRecoveryBtEvent(NSObject* sender);
  void CloseEvent(NSObject* sender = nullptr);
  void UpdateLanguage();
  void Progress_Num(int64_t total, int64_t done);

  // Target paths and the hand-over of one file (on the save thread).
  void FileSavePath_handler(const std::shared_ptr<NSFileData>& file, const SaveHandler& handler);
  void FileSaveType_handler(const std::shared_ptr<NSFileData>& file, const SaveHandler& handler);
  void FileSaveFolder_handler(const std::shared_ptr<NSFileData>& file, const SaveHandler& handler);
  // A path in the folder that nothing occupies: the name, else
  // "name(1).ext", "name(2).ext", ...
  static std::string CreatSaveFilePath_fileName(const std::string& folder, const std::string& fileName);
  // YES when the path is a folder, made with its missing parents if needed.
  static bool CheckFolder(const std::string& path);
  // A name from the medium as one component that stays where it is put.
  static std::string SafeComponent(const std::string& name);

  // State, for the scan page and the tests.
  int64_t lSaveSuccessfulFileNum() const;
  // Files of the current recovery that failed, by reason.
  zk::recovery::RecoveryCounts Counts() const;
  int64_t eSaveType() const;
  std::string SavePath() const;
  std::shared_ptr<NSFileData> CurrRecoveryFileData() const;
  std::shared_ptr<NSThread> SaveThread() const;
  std::shared_ptr<NSFileRecoveryManager> FileRecoveryManager();

  std::shared_ptr<NSViewColor> ContentView() const { return ContentView_; }
  void setContentView(std::shared_ptr<NSViewColor> v) { ContentView_ = std::move(v); }
  std::shared_ptr<NSTextField> RecoverNumText() const { return RecoverNumText_; }
  std::shared_ptr<NSTextField> RecoverFileNameText() const { return RecoverFileNameText_; }
  std::shared_ptr<NSViewColor> ProgressBackground() const { return ProgressBackground_; }
  std::shared_ptr<NSViewColor> Progress() const { return Progress_; }
  std::shared_ptr<NSButton> StopBt() const { return StopBt_; }

 private:
  // One recovery: its files, folder, disk, layout, counts and stop flag,
  // kept apart from any later recovery that starts while its thread still
  // finishes a file.
  struct Run;

  void SaveThreadEvent(const std::shared_ptr<Run>& run, const std::shared_ptr<NSThread>& previous);
  // Sets the bar's fill (main thread).
  void DrawBar(int64_t total, int64_t done);
  void Finished(const std::shared_ptr<Run>& run);
  void ShowEndSheet(const std::shared_ptr<Run>& run);
  void SaveOne(int64_t layout, const std::shared_ptr<NSFileData>& file, const SaveHandler& handler);
  std::shared_ptr<Run> CurrentRun() const;

  mutable std::mutex lock_;
  std::shared_ptr<Run> run_;
  std::shared_ptr<NSThread> SaveThread_;
  // The newest save thread, kept after a stop so the next one can wait for it.
  std::shared_ptr<NSThread> lastThread_;
  std::shared_ptr<NSDiskModel> DiskModel_;
  std::atomic<bool> isRecoveryField_{false};
  std::shared_ptr<NSFileRecoveryManager> FileRecoveryManager_;

  std::shared_ptr<NSViewColor> ContentView_;
  std::shared_ptr<NSTextField> RecoverNumText_;
  std::shared_ptr<NSTextField> RecoverFileNameText_;
  std::shared_ptr<NSViewColor> ProgressBackground_;
  std::shared_ptr<NSViewColor> Progress_;
  std::shared_ptr<NSButton> StopBt_;
};
