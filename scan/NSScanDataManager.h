// The client of the scan service that runs one scan: starts a deleted-file,
// formatted or deep scan (or goes on with a deep scan from a scan record),
// polls state, progress and found files on a timer of the main run loop,
// filters the found files by the chosen categories, files every accepted one
// into the type, time and path trees, and reports through its four blocks.
// When the service process dies, a deep scan goes on in a new process from
// the last reported position; the other scans end.
//
// Starts, pause, stop, ClearData and the poll timer belong to the main
// thread; replies are handled on the connection's reply queue. The state
// that both touch is guarded by one lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/NSTimer.h"
#include "platform/xpc/NSXPCConnection.h"
#include "scan/FoundFileTrees.h"
#include "scan/NSFileData.h"
#include "scan/NSScanObject.h"
#include "scan/ScanMode.h"
#include "scan/ServiceClient.h"

class NSDiskModel;

class NSScanDataManager : public std::enable_shared_from_this<NSScanDataManager> {
 public:
  // current: the offset a restarted deep scan goes on from (what a record
  // keeps); percent: how far the scan has read, which one long walk moves on.
  using ProgressHandler = std::function<void(int64_t current, int64_t total, float percent, float maximum)>;
  using FileHandler = std::function<void(const std::shared_ptr<NSFileData>&)>;
  using RefreshHandler = std::function<void()>;
  using CompleteHandler = std::function<void(const std::optional<std::string>& error)>;
  using StringList = std::vector<std::string>;
  using FileList = std::vector<std::shared_ptr<NSFileData>>;

  static std::shared_ptr<NSScanDataManager> init();
  // What a scan takes of the application's settings and labels: whether
  // the families of other known files are scanned for, and the top folder
  // of deep-scan hits ("All Files", or its domestic name).
  struct Settings {
    bool scanOtherType = true;
    std::string allFilesFolder;
  };
  using SettingsSource = std::function<Settings()>;
  // Read at each start and for each deep-scan hit; a driver given none
  // reads the application's own.
  void setSettingsSource(SettingsSource source);
  static std::shared_ptr<NSScanDataManager> shareInstance();
  // Poll intervals in seconds.
  static constexpr double kFileSystemPoll = 1.0;
  static constexpr double kDeepPoll = 3.0;

  // Starting (main thread).
  void DeleteScanFile_RootDir_Kind_VolumeType_ScanFileType(const std::string& bsdName, const std::string& rootDir,
                                                           const std::string& kind, const std::string& volumeType,
                                                           const StringList& categories);
  void FormattedScanDisk_RootDir_Kind_VolumeType_ScanFileType(const std::string& bsdName, const std::string& rootDir,
                                                              const std::string& kind, const std::string& volumeType,
                                                              const StringList& categories);
  void DeepScan_RootDir_ReadBlockSize_ScanBlockSize_ScanFileType_StartPoint_EndPoint(
      const std::string& bsdName, const std::string& rootDir, int64_t readBlockSize, int64_t scanBlockSize,
      const StringList& categories, uint64_t startPoint, uint64_t endPoint);
  void InputScanFile_RootDir_ReadBlockSize_ScanBlockSize_ScanFileType_ScanPoint_StartPoint_EndPoint_AllFileList_TypeList_PathList_TimeList(
      const std::string& bsdName, const std::string& rootDir, int64_t readBlockSize, int64_t scanBlockSize,
      const StringList& categories, int64_t scanPoint, uint64_t startPoint, uint64_t endPoint,
      const FileList& allFileList, const FoundFileTrees::TypeNodeList& typeList,
      const FoundFileTrees::PathNodeList& pathList, const FoundFileTrees::TimeNodeList& timeList);

  // Controlling (main thread).
  void setIsPause(bool v);
  void setIsStop(bool v);
  void ClearData();
  void ResumeScan();

  // Blocks.
  void setHandlerScanProgress(ProgressHandler h);
  void setHandlerScanFileInfo(FileHandler h);
  void setHandlerScanRefresh(RefreshHandler h);
  void setHandlerScanComplete(CompleteHandler h);

  // State.
  bool isStop() const;
  bool isPause() const;
  bool isComplete() const;
  std::optional<std::string> ScanErrInfo() const;
  int64_t StartPoint() const;
  int64_t EndPoint() const;
  int64_t OffsetPoint() const;
  zk::scan::ScanMode EScanMode() const;
  FoundFileTrees::PathNodeList PathList() const { return Trees()->PathList(); }
  FoundFileTrees::TimeNodeList TimeList() const { return Trees()->TimeList(); }
  FoundFileTrees::TypeNodeList TypeList() const { return Trees()->TypeList(); }
  FileList AllScanFileList() const;
  int64_t AllFileNum() const;
  std::string ScanFilePath() const;
  std::optional<std::string> RootDir() const;
  int64_t ReadBlockSize() const;
  int64_t ScanBlockSize() const;
  StringList ScanFileType() const;
  std::optional<StringList> ScanFileSuffix() const;
  StringList ScanFileSuffixFilter() const;
  std::shared_ptr<NSXPCConnection> connectionToService() const;
  std::shared_ptr<NSTimer> ScanningCommunicationTimer() const;

  // Internal steps, public for the scan page's tests.
  // Opens the scan's connection to the service (the previous one is let go).
  std::shared_ptr<NSXPCConnection> InitXPC();
  static std::optional<StringList> GetScanFileSuffix(const StringList& categories);
  static StringList GetScanFileSuffixFilter(const StringList& categories);
  static StringList GetDepthScanFileType(const StringList& categories);
  // The comma-joined family text sent to the service.
  static std::string FamilyText(const StringList& categories);
  static std::string FamilyText(const StringList& categories, bool scanOtherType);
  void ScanningCommunicationTimerEvent();
  void ScanDeleteFileData(const std::shared_ptr<NSDeletedFileModel>& record);
  void ScanDeepFileData(const std::shared_ptr<NSDeepScanFileModel>& record);
  void AddTypeList(const std::shared_ptr<NSFileData>& item) { Trees()->AddTypeList(item); }
  void AddTimeList(const std::shared_ptr<NSFileData>& item) { Trees()->AddTimeList(item); }
  void AddPathList(const std::shared_ptr<NSFileData>& item);

  // Tests only: a new process-wide driver on the next shareInstance().
  static void ResetSharedInstance();

 private:
  NSScanDataManager();
  void StartFileSystemScan(bool formatted, const std::string& bsdName, const std::string& rootDir,
                           const std::string& kind, const std::string& volumeType, const StringList& categories);
  void AcceptItem(const std::shared_ptr<NSFileData>& item);
  void OnInterrupted();
  std::shared_ptr<FoundFileTrees> Trees() const {
    std::lock_guard<std::mutex> g(lock_);
    return trees_;
  }
  bool IsCurrent(const std::shared_ptr<NSXPCConnection>& connection) const;
  Settings CurrentSettings() const;

  mutable std::mutex lock_;
  bool isStop_ = false, isPause_ = false, isComplete_ = false;
  ProgressHandler handlerScanProgress_;
  FileHandler handlerScanFileInfo_;
  RefreshHandler handlerScanRefresh_;
  CompleteHandler handlerScanComplete_;
  std::optional<std::string> ScanErrInfo_;
  int64_t StartPoint_ = 0, EndPoint_ = 0, OffsetPoint_ = 0;
  zk::scan::ScanMode EScanMode_ = zk::scan::kDeletedScan;
  std::shared_ptr<FoundFileTrees> trees_ = std::make_shared<FoundFileTrees>();
  FileList AllScanFileList_;
  int64_t AllFileNum_ = 0;
  std::string ScanFilePath_;
  std::optional<std::string> RootDir_;
  int64_t ReadBlockSize_ = 0, ScanBlockSize_ = 0;
  StringList ScanFileType_;
  std::optional<StringList> ScanFileSuffix_;
  StringList ScanFileSuffixFilter_;
  SettingsSource settings_;
  // The connection and the poll timer.
  std::shared_ptr<zk::scan::ServiceClient> client_;
};
