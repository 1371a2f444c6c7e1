// The process-wide client through which the preview windows ask the scan
// service for one found file: something to show (an image or a text) or
// the whole file as bytes. A deleted-file or formatted-scan hit is sent
// with the disk's identity, a deep-scan hit with its record alone. After a
// crash of the service the client reconnects on the main queue.
//
// Handlers run on the calling thread when a request stops early and on the
// connection's reply queue for answers; a reply lost with a dead service
// process never comes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/NSImage.h"
#include "scan/NSFileData.h"
#include "scan/ScanMode.h"
#include "scan/ServiceClient.h"

class NSFilePreviewManager : public std::enable_shared_from_this<NSFilePreviewManager> {
 public:
  using Text = std::optional<std::string>;
  using PreviewHandler = std::function<void(std::shared_ptr<NSImage> image, Text text)>;
  using DataHandler = std::function<void(std::optional<std::vector<uint8_t>> data)>;

  static std::shared_ptr<NSFilePreviewManager> shareInstance();
  // Tests only: the next shareInstance() makes a new client.
  static void resetSharedInstance();

  void InitXPC();

  void Preview_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(const std::shared_ptr<NSFileData>& file,
                                                                const Text& bsdName, const Text& rootDir,
                                                                const Text& kind, const Text& volumeType,
                                                                zk::scan::ScanMode scanMode, PreviewHandler handler);
  void PreviewData_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(const std::shared_ptr<NSFileData>& file,
                                                                    const Text& bsdName, const Text& rootDir,
                                                                    const Text& kind, const Text& volumeType,
                                                                    zk::scan::ScanMode scanMode, DataHandler handler);

  std::shared_ptr<NSXPCConnection> connectionToService() const { return client_->Connection(); }

  NSFilePreviewManager() = default;

 private:
  std::shared_ptr<zk::scan::ServiceClient> client_ = zk::scan::ServiceClient::Create(
      {"文件预览服务", false, zk::scan::ServiceClient::Interruption::kReopen, "【日志】[XPC]文件预览 - 异常崩溃"});
};
