// The recovery progress window: recovers a list of found files into a
// folder, one file at a time, on a save thread of its own (SaveThreadEvent),
// in one of three folder layouts (0 the found folder path, 1 a folder per
// category and extension, 2 everything in the chosen folder), each file
// through the window's one NSFileRecoveryManager. While it works it shows a
// count line and the file in progress (both set as each file starts), the
// bar of that file and a stop button; at the end a sheet names the folder,
// the files the scan's estimate says may be damaged and the files that
// failed and why, and offers to open the folder.
//
// Stop (and closing the window, and quitting) ends the file being written:
// its temporary file is removed and no other file begins; the window closes
// at once and no sheet comes up. A new recovery waits for the stopped one's
// thread to end; each recovery keeps its own list, counts and current file.
#pragma once

#include <atomic>
#include <condition_variable>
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
#include "recovery/NSFileRecoveryManager.h"
#include "recovery/RecoveryRun.h"
#include "toolkit/ui/NSViewColor.h"

class NSDiskModel;
class NSFileData;

class NSRecvoeryFileWindow : public NSWindowController {
 public:
  using FileList = std::vector<std::shared_ptr<NSFileData>>;
  using SaveHandler = std::function<void(bool success)>;

  static std::shared_ptr<NSRecvoeryFileWindow> shareInstance();
  // Tests only: stops a running recovery and waits for its thread, then the
  // next shareInstance() makes a new window controller.
  static void resetSharedInstance();
  // How "打开" shows the destination folder (the desktop's file manager);
  // tests replace it.
  static std::function<void(const std::string& folder)>& OpenFolder();

  // Tests only: called on the copying thread with each progress report of
  // a file (before the bar is asked for); a test may hold the copy there.
  using ProgressHook = std::function<void(const NSFileData& file, uint64_t total, uint64_t done)>;
  static void SetProgressHookForTests(ProgressHook hook);

  NSRecvoeryFileWindow();
  ~NSRecvoeryFileWindow() override;

  void windowDidLoad() override;

  // Starts a recovery of the files into the folder, read from the disk (the
  // scanned one); an empty list does nothing, and while a thread is still
  // kept no second one starts (the callers ask isRecovery first).
  void RecoveryFile_Path_Disk_eType(const FileList& files, const std::string& path,
                                    const std::shared_ptr<NSDiskModel>& disk, int64_t eType);
  void Show(NSObject* sender);
  // YES while a recovery runs that was neither stopped nor closed (also
  // while its end sheet is up).
  bool isRecovery() const;
  void StopRecoveryBtEvent(NSObject* sender);
  void CloseEvent(NSObject* sender = nullptr);
  // The application is quitting: the recovery stops as Stop does, and this
  // returns once its thread has ended (the file being written removed).
  void EndForQuit();
  void UpdateLanguage();
  // The bar of the file in progress (any thread; drawn on the main queue).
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
  // The body of the save thread.
  void SaveThreadEvent();

  // State, for the scan page and the tests.
  int64_t lSaveSuccessfulFileNum() const;
  // The current recovery's files by their end, with the first names of the
  // damaged and failed ones.
  zk::recovery::RecoveryProgress Tally() const;
  zk::recovery::RecoveryCounts Counts() const { return Tally().counts; }
  int64_t eSaveType() const;
  std::string SavePath() const;
  bool isStop() const;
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

  // One recovery's own state: its list, folder, disk and layout, its stop,
  // its counts and the hand-over of its file in progress.
  struct Recovery;

 private:
  std::shared_ptr<Recovery> Current() const;
  // The recovery of the calling save thread, else the current one.
  std::shared_ptr<Recovery> Running() const;
  void HandOver(const std::shared_ptr<Recovery>& r, int64_t layout, const std::shared_ptr<NSFileData>& file,
                const std::string& target, const SaveHandler& handler);
  void DrawBar(int64_t total, int64_t done);
  void ShowEndSheet(const std::shared_ptr<Recovery>& r);

  mutable std::mutex lock_;
  std::shared_ptr<Recovery> current_;
  std::shared_ptr<NSThread> SaveThread_;
  std::shared_ptr<NSThread> lastThread_;  // the newest save thread, kept until it has ended
  bool isRecoveryField_ = false;
  std::shared_ptr<NSFileRecoveryManager> FileRecoveryManager_;
  // The newest bar asked for, drawn by at most one waiting main-queue block.
  std::atomic<int64_t> barTotal_{0}, barDone_{0};
  std::atomic<bool> barWaiting_{false};

  std::shared_ptr<NSViewColor> ContentView_;
  std::shared_ptr<NSTextField> RecoverNumText_;
  std::shared_ptr<NSTextField> RecoverFileNameText_;
  std::shared_ptr<NSViewColor> ProgressBackground_;
  std::shared_ptr<NSViewColor> Progress_;
  std::shared_ptr<NSButton> StopBt_;
};
