// The interface of the scan service: twenty operations, numbered 1 to 20 in
// the order below on the wire. Every operation returns nothing; results come
// back only through reply blocks, which run on the connection's reply queue.
//
// Texts and data that may be nil are optionals. ZemvokDiskScanProxy turns
// calls into messages on a connection; ZemvokDiskScanDispatch turns messages
// back into calls on the service's implementation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/xpc/NSXPCConnection.h"
#include "platform/xpc/XPCMessage.h"

// The service name every client connects to.
inline constexpr const char* kZemvokDiskScanServiceName = "com.zemvok.ZemvokDiskScan";

class ZemvokDiskScanProtocol {
 public:
  using Text = std::optional<std::string>;
  using Data = std::optional<std::vector<uint8_t>>;
  // read: how far the scan has read, counted as current is (for the deep
  // scan it runs ahead of current, the offset a restart goes on from, while
  // one long walk reads on); current where the service does not tell it.
  using ProgressReply = std::function<void(int64_t current, int64_t total, int64_t read)>;
  using StateReply = std::function<void(bool finished, const Text& error)>;
  using TextReply = std::function<void(const Text& text)>;
  using DataTextReply = std::function<void(Data data, const Text& text)>;
  using DataReply = std::function<void(Data data)>;
  using SaveReply = std::function<void(uint64_t total, uint64_t done, const Text& text, bool finished)>;

  enum Operation : uint16_t {
    kXPCTypeName = 1,
    kDeleteScan,
    kDeepScan,
    kFormatScan,
    kScanStop,
    kScanPause,
    kResumeScan,
    kScanProgress,
    kHandlerScanState,
    kHandlerScanDeleteFile,
    kHandlerScanDeepFile,
    kDeleteScanFileThumbnai,
    kDeepScanFileThumbnai,
    kDeleteScanFilePreview,
    kDeleteScanFileData,
    kDeepScanFilePreview,
    kDeepScanFileData,
    kSaveDeleteScanFile,
    kSaveDeepScanFile,
    kSaveFileHandler,
  };

  virtual ~ZemvokDiskScanProtocol() = default;

  virtual void XPCTypeName_isSaveLog(const Text& label, bool isSaveLog) = 0;
  virtual void DeleteScan_RootDir_Kind_VolumeType_ScanFileType(const Text& bsdName, const Text& rootDir,
                                                               const Text& kind, const Text& volumeType,
                                                               const Text& fileTypes) = 0;
  virtual void DeepScan_ReadBlockSize_ScanBlockSize_ScanFileType_StartPoint_OffsetPoint_EndPoint(
      const Text& bsdName, int64_t readBlockSize, int64_t scanBlockSize, const Text& fileTypes,
      uint64_t startPoint, uint64_t offsetPoint, uint64_t endPoint) = 0;
  virtual void FormatScan_RootDir_Kind_VolumeType_ScanFileType(const Text& bsdName, const Text& rootDir,
                                                               const Text& kind, const Text& volumeType,
                                                               const Text& fileTypes) = 0;
  virtual void ScanStop() = 0;
  virtual void ScanPause() = 0;
  virtual void ResumeScan() = 0;
  virtual void ScanProgress(ProgressReply reply) = 0;
  virtual void handlerScanState(StateReply reply) = 0;
  virtual void handlerScanDeleteFile(TextReply reply) = 0;
  virtual void handlerScanDeepFile(TextReply reply) = 0;
  virtual void DeleteScanFileThumbnai_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
      const Text& record, const Text& bsdName, const Text& rootDir, const Text& kind, const Text& volumeType,
      uint64_t scanMode, DataTextReply reply) = 0;
  virtual void DeepScanFileThumbnai_FileName_handler(const Text& record, const Text& fileName,
                                                     DataTextReply reply) = 0;
  virtual void DeleteScanFilePreview_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
      const Text& record, const Text& bsdName, const Text& rootDir, const Text& kind, const Text& volumeType,
      uint64_t scanMode, DataTextReply reply) = 0;
  virtual void DeleteScanFileData_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
      const Text& record, const Text& bsdName, const Text& rootDir, const Text& kind, const Text& volumeType,
      uint64_t scanMode, DataReply reply) = 0;
  virtual void DeepScanFilePreview_handler(const Text& record, DataTextReply reply) = 0;
  virtual void DeepScanFileData_handler(const Text& record, DataReply reply) = 0;
  virtual void SaveDeleteScanFile_SavePath_BSDName_RootDir_Kind_VolumeType_ScanMode(
      const Text& record, const Text& savePath, const Text& bsdName, const Text& rootDir, const Text& kind,
      const Text& volumeType, uint64_t scanMode) = 0;
  virtual void SaveDeepScanFile_SavePath(const Text& record, const Text& savePath) = 0;
  virtual void SaveFileHandler(SaveReply reply) = 0;
};

// Client side: each call becomes one message on the connection.
class ZemvokDiskScanProxy : public ZemvokDiskScanProtocol {
 public:
  explicit ZemvokDiskScanProxy(std::shared_ptr<NSXPCConnection> connection) : connection_(std::move(connection)) {}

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
  std::shared_ptr<NSXPCConnection> connection_;
};

// The remote object of a connection (a new proxy each time; proxies are cheap).
std::shared_ptr<ZemvokDiskScanProtocol> RemoteObjectProxy(const std::shared_ptr<NSXPCConnection>& connection);

// Service side: one received call to the implementation. reply sends the
// reply frame. Unknown operations are ignored. Returns false for them.
bool ZemvokDiskScanDispatch(ZemvokDiskScanProtocol& target, uint16_t operation, zk::xpc::XPCArguments&& arguments,
                            const std::function<void(zk::xpc::XPCArguments)>& reply);
