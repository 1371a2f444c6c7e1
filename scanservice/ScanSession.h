// The service's object for one client connection: runs that client's scan
// (a deleted-file or formatted scan through the in-process scanners, or the
// deep scan through the carver) on a thread of its own, answers the polls,
// and serves previews, thumbnails and file data.
//
// Found files are handed out once each: a file reply takes every file found
// since the previous one. For the deep scan a progress reply fixes a cut,
// the position reached, and the next file reply hands out exactly the hits
// before that cut; so after each poll the client holds every hit before the
// last position it was told and none after it, and a client that restarts a
// dead service from that position loses nothing and gets nothing twice. A
// scan reports its end only after its last files went out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/xpc/XPCListener.h"
#include "scan/ZemvokDiskScanProtocol.h"

class ScanBase;

namespace zk::scanservice {

struct DiskTexts;

class ScanSession : public ZemvokDiskScanProtocol, public zk::xpc::XPCExportedObject {
 public:
  // client: who connected; service-side saves create files with its rights.
  explicit ScanSession(zk::xpc::XPCPeerCredentials client = zk::xpc::XPCPeerCredentials::Self());
  ~ScanSession() override;

  // Most bytes per second a deep scan reads (0: no limit); for every session.
  static void SetDeepReadLimit(uint64_t bytesPerSecond);

  bool HandleCall(uint16_t operation, zk::xpc::XPCArguments&& arguments,
                  std::function<void(zk::xpc::XPCArguments)> reply) override;

  void XPCTypeName_isSaveLog(const Text& label, bool isSaveLog) override;
  void DeleteScan_RootDir_Kind_VolumeType_ScanFileType(const Text& bsdName, const Text& rootDir, const Text& kind,
                                                       const Text& volumeType, const Text& fileTypes) override;
  void DeepScan_ReadBlockSize_ScanBlockSize_ScanFileType_StartPoint_OffsetPoint_EndPoint(
      const Text& bsdName, int64_t readBlockSize, int64_t scanBlockSize, const Text& fileTypes, uint64_t startPoint,
      uint64_t offsetPoint, uint64_t endPoint) override;
  void FormatScan_RootDir_Kind_VolumeType_ScanFileType(const Text& bsdName, const Text& rootDir, const Text& kind,
                                                       const Text& volumeType, const Text& fileTypes) override;
  void ScanStop() override;
  void ScanPause() override;
  void ResumeScan() override;
  void ScanProgress(ProgressReply reply) override;
  void handlerScanState(StateReply reply) override;
  void handlerScanDeleteFile(TextReply reply) override;
  void handlerScanDeepFile(TextReply reply) override;
  void DeleteScanFileThumbnai_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
      const Text& record, const Text& bsdName, const Text& rootDir, const Text& kind, const Text& volumeType,
      uint64_t scanMode, DataTextReply reply) override;
  void DeepScanFileThumbnai_FileName_handler(const Text& record, const Text& fileName, DataTextReply reply) override;
  void DeleteScanFilePreview_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
      const Text& record, const Text& bsdName, const Text& rootDir, const Text& kind, const Text& volumeType,
      uint64_t scanMode, DataTextReply reply) override;
  void DeleteScanFileData_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
      const Text& record, const Text& bsdName, const Text& rootDir, const Text& kind, const Text& volumeType,
      uint64_t scanMode, DataReply reply) override;
  void DeepScanFilePreview_handler(const Text& record, DataTextReply reply) override;
  void DeepScanFileData_handler(const Text& record, DataReply reply) override;
  void SaveDeleteScanFile_SavePath_BSDName_RootDir_Kind_VolumeType_ScanMode(const Text& record, const Text& savePath,
                                                                            const Text& bsdName, const Text& rootDir,
                                                                            const Text& kind, const Text& volumeType,
                                                                            uint64_t scanMode) override;
  void SaveDeepScanFile_SavePath(const Text& record, const Text& savePath) override;
  void SaveFileHandler(SaveReply reply) override;

 private:
  enum class Mode { None, FileSystem, Deep };
  class Collector;

  // Data calls that ask for one page: bytes [offset, offset + length) of the
  // file (at most a page), and its whole size.
  void DeletedDataPage(const Text& record, const DiskTexts& disk, uint64_t scanMode, uint64_t offset,
                       uint64_t length, std::function<void(zk::xpc::XPCArguments)> reply);
  void DeepDataPage(const Text& record, uint64_t offset, uint64_t length,
                    std::function<void(zk::xpc::XPCArguments)> reply);

  void StartFileSystemScan(const Text& bsdName, const Text& rootDir, const Text& kind, const Text& volumeType,
                           bool formatted);
  void EndScan();  // stops and joins the running scan
  void WaitWhilePaused();
  void FinishSave(const std::optional<std::string>& failure);
  // Runs a service-side save on the save thread: copy gets the path to hand
  // the recoverer; the file is created, as the client, into savePath under
  // name (or a free name) when the recoverer creates its target.
  void StartSave(const std::string& savePath, const std::string& name, const std::string& sourceBsd,
                 std::function<void(const std::string& path, std::optional<std::string>* result,
                                    const std::function<void(uint64_t, uint64_t)>& progress)>
                     copy);

  const zk::xpc::XPCPeerCredentials client_;

  std::mutex mutex_;
  std::condition_variable pauseChanged_;
  Mode mode_ = Mode::None;
  std::atomic<bool> stop_{false};
  std::atomic<bool> pause_{false};
  bool done_ = false;
  std::optional<std::string> error_;
  struct Pending {
    uint64_t at = 0;  // deep scan: the hit's offset from the start
    std::string text;
  };
  std::vector<Pending> pendingFiles_;  // record texts not yet handed out
  int64_t current_ = 0, total_ = 0;        // file-system scans: the scanner's progress
  uint64_t position_ = 0;                  // deep scan: next byte to test, from start
  uint64_t cut_ = 0;                       // deep scan: the position of the last progress reply
  uint64_t read_ = 0;                      // deep scan: how far it has read (a long walk runs ahead)
  uint64_t range_ = 0;                     // deep scan: end - start
  std::shared_ptr<ScanBase> scanner_;
  std::shared_ptr<Collector> collector_;
  std::thread worker_;

  // The service-side save of operations 18 and 19.
  std::mutex saveMutex_;
  std::thread saveWorker_;
  uint64_t saveTotal_ = 0, saveDone_ = 0;
  bool saveFinished_ = true;
  std::optional<std::string> saveText_;
};

}  // namespace zk::scanservice
