// The small progress window that saves the current scan result as a
// scan-record file and imports such a file again. Each operation runs on a
// thread of its own; the window shows what it does, a bar over the found
// files and a stop button. A save reports its real outcome: a write that
// failed is shown as a failure, never as saved.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/appkit/NSButton.h"
#include "platform/appkit/NSProgressIndicator.h"
#include "platform/appkit/NSTextField.h"
#include "platform/appkit/NSWindowController.h"
#include "platform/dispatch/NSThread.h"
#include "scan/FoundFileTrees.h"
#include "scan/ScanMode.h"
#include "scan/ScanRecordDisk.h"
#include "scan/ScanRecordFile.h"
#include "toolkit/ui/NSViewColor.h"

class NSDiskModel;
class NSFileData;

class NSIOScanFileRecordWindow : public NSWindowController {
 public:
  using FileList = std::vector<std::shared_ptr<NSFileData>>;
  using StringList = std::vector<std::string>;
  using InputHandler = std::function<void(
      const FileList& files, const FoundFileTrees::TypeNodeList& typeList, const FoundFileTrees::PathNodeList& pathList,
      const FoundFileTrees::TimeNodeList& timeList, const StringList& categories, zk::scan::ScanMode mode,
      const std::shared_ptr<NSDiskModel>& disk, int64_t current, int64_t start, int64_t end)>;

  static std::shared_ptr<NSIOScanFileRecordWindow> shareInstance();
  // Tests only: stops and waits for a running operation; the next
  // shareInstance() makes a new window.
  static void resetSharedInstance();
  // The disk lookups of an import (the disk manager by default); tests
  // replace them.
  static std::shared_ptr<ScanRecordDiskServices>& DiskServices();

  NSIOScanFileRecordWindow();
  ~NSIOScanFileRecordWindow() override;

  void windowDidLoad() override;
  void InitData();

  void SaveScanFileInfo_DiskModel_ScanMode_SavePath_CurrentScanPost_StartScanPoint_EndScanPoint_ScanType(
      const FileList& files, const std::shared_ptr<NSDiskModel>& disk, zk::scan::ScanMode mode, const std::string& path,
      int64_t current, int64_t start, int64_t end, const StringList& categories);
  void InputScanFile(const std::string& url);

  void StopBtEvent(NSObject* sender);
  void CloseEvent(NSObject* sender = nullptr);
  void CloseWin();
  bool isOperation() const;
  void UpdateLanguage();

  std::function<void()> handlerComplete;
  InputHandler handlerInputData;
  // The same import as read, for callers that take the record whole.
  std::function<void(const ScanRecordFile::Imported&)> handlerImported;
  std::function<void()> CloseHandler;

  int64_t lProgress() const { return lProgress_.load(); }
  int64_t lProgressMax() const { return lProgressMax_.load(); }
  bool isStop() const { return isStop_.load(); }
  bool isComplete() const { return isComplete_.load(); }
  std::shared_ptr<NSThread> SaveThread() const;
  std::shared_ptr<NSThread> InputThread() const;

  std::shared_ptr<NSViewColor> ContentView() const { return ContentView_; }
  void setContentView(std::shared_ptr<NSViewColor> v) { ContentView_ = std::move(v); }
  std::shared_ptr<NSTextField> ProgressText() const { return ProgressText_; }
  void setProgressText(std::shared_ptr<NSTextField> v) { ProgressText_ = std::move(v); }
  std::shared_ptr<NSProgressIndicator> Progress() const { return Progress_; }
  void setProgress(std::shared_ptr<NSProgressIndicator> v) { Progress_ = std::move(v); }
  std::shared_ptr<NSButton> StopBt() const { return StopBt_; }

 private:
  void SaveThreadEvent(const std::string& path);
  void InputThreadEvent(const std::string& path);
  void PostProgress();
  void SetProgressTextFor(const char* key);
  // An alert with an empty message text, the text as informative text and
  // one button "确定"; modal.
  static void Inform(const std::string& text);

  std::atomic<bool> isStop_{true};
  std::atomic<bool> isComplete_{true};
  std::atomic<int64_t> lProgress_{0};
  std::atomic<int64_t> lProgressMax_{0};
  const char* operationKey_ = "SaveScanBt";

  mutable std::mutex lock_;
  std::shared_ptr<NSThread> SaveThread_;
  std::shared_ptr<NSThread> InputThread_;
  FileList SaveFileList_;
  StringList ScanTypeList_;
  std::shared_ptr<NSDiskModel> SaveDiskModel_;
  zk::scan::ScanMode SacnMode_ = zk::scan::kDeletedScan;
  int64_t ScanPoint_ = 0, StartScanPoint_ = 0, EndScanPoint_ = 0;

  std::shared_ptr<NSViewColor> ContentView_;
  std::shared_ptr<NSTextField> ProgressText_;
  std::shared_ptr<NSProgressIndicator> Progress_;
  std::shared_ptr<NSButton> StopBt_;
};
