// The recovery progress window: draws a running recovery
// (zk::recovery::RecoveryRun, which recovers a list of found files into a
// folder on a save thread of its own, in one of three folder layouts: 0 the
// found folder path, 1 a folder per category and extension, 2 everything in
// the chosen folder). The window follows the run as the browser's views
// follow the list manager: a count line (saved, and apart those that may be
// damaged), the file being written, a bar over the bytes of the whole
// recovery and a stop button; at the end the counts, with a sheet that
// names the folder, what may be damaged, what a stop left unwritten and
// what failed and why, and offers to open the folder.
//
// Stop stops the run: the file being written is removed, no other begins,
// and the end sheet says so. Once the run has ended the recovery is over:
// the stop button is off and a new recovery may start while the end sheet
// is still up.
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
#include "recovery/RecoveryRun.h"
#include "toolkit/ui/NSViewColor.h"

class NSDiskModel;
class NSFileData;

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

  // Starts a recovery of the files into the folder and follows it; an empty
  // list, or a recovery running already, does nothing. The disk is the
  // scanned one, which the files are read from.
  void RecoveryFile_Path_Disk_eType(const FileList& files, const std::string& path,
                                    const std::shared_ptr<NSDiskModel>& disk, int64_t eType);
  // The request of such a recovery.
  static zk::recovery::RecoveryRun::Request RequestFor(const FileList& files, const std::string& path,
                                                       const std::shared_ptr<NSDiskModel>& disk, int64_t eType);
  // Draws a run (started by the caller) from now until its end sheet: the
  // run of these files into the folder path, read from disk.
  void Follow(const std::shared_ptr<zk::recovery::RecoveryRun>& run, const std::string& path, const FileList& files,
              const std::shared_ptr<NSDiskModel>& disk);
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
  // The run drawn now (the last followed).
  std::shared_ptr<zk::recovery::RecoveryRun> CurrentRun() const;
  int64_t eSaveType() const;
  std::string SavePath() const;
  std::shared_ptr<NSFileData> CurrRecoveryFileData() const;
  std::shared_ptr<NSThread> SaveThread() const;

  std::shared_ptr<NSViewColor> ContentView() const { return ContentView_; }
  void setContentView(std::shared_ptr<NSViewColor> v) { ContentView_ = std::move(v); }
  std::shared_ptr<NSTextField> RecoverNumText() const { return RecoverNumText_; }
  std::shared_ptr<NSTextField> RecoverFileNameText() const { return RecoverFileNameText_; }
  std::shared_ptr<NSViewColor> ProgressBackground() const { return ProgressBackground_; }
  std::shared_ptr<NSViewColor> Progress() const { return Progress_; }
  std::shared_ptr<NSButton> StopBt() const { return StopBt_; }

 private:
  using Run = zk::recovery::RecoveryRun;

  // Draws the run's newest state (main thread).
  void Draw(const std::shared_ptr<Run>& run);
  // Sets the bar's fill (main thread).
  void DrawBar(int64_t total, int64_t done);
  void DrawFraction(double fraction);
  void Finished(const std::shared_ptr<Run>& run, const zk::recovery::RecoveryProgress& progress);
  void ShowEndSheet(const std::shared_ptr<Run>& run, const zk::recovery::RecoveryProgress& progress);
  void SaveOne(int64_t layout, const std::shared_ptr<NSFileData>& file, const SaveHandler& handler);

  mutable std::mutex lock_;
  std::shared_ptr<Run> run_;
  std::string path_;  // the followed run's folder
  FileList files_;    // and its files
  std::shared_ptr<NSThread> SaveThread_;
  std::shared_ptr<NSDiskModel> DiskModel_;
  std::atomic<bool> isRecoveryField_{false};

  std::shared_ptr<NSViewColor> ContentView_;
  std::shared_ptr<NSTextField> RecoverNumText_;
  std::shared_ptr<NSTextField> RecoverFileNameText_;
  std::shared_ptr<NSViewColor> ProgressBackground_;
  std::shared_ptr<NSViewColor> Progress_;
  std::shared_ptr<NSButton> StopBt_;
};
