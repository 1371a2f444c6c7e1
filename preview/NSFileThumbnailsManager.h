// The thumbnail client of one grid cell: a connection to the scan service,
// labelled "缩略图服务", shared in turn with other cells (a few at most). A returned picture is re-encoded as JPEG
// (on the reply queue, never on the main thread) before it becomes an image.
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

class NSFileThumbnailsManager : public std::enable_shared_from_this<NSFileThumbnailsManager> {
 public:
  using Text = std::optional<std::string>;
  using ThumbnailHandler = std::function<void(std::shared_ptr<NSImage> image, Text text)>;

  // A new client with a connection open.
  static std::shared_ptr<NSFileThumbnailsManager> init();

  void InitXPC();
  void ThumbnailPreview_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(const std::shared_ptr<NSFileData>& file,
                                                                         const Text& bsdName, const Text& rootDir,
                                                                         const Text& kind, const Text& volumeType,
                                                                         zk::scan::ScanMode scanMode, ThumbnailHandler handler);

  std::shared_ptr<NSXPCConnection> connectionToService() const { return client_ ? client_->Connection() : nullptr; }

  // The JPEG quality for picture data of that many bytes aiming at 100,000
  // KB: target × 1000 ÷ length, kept within 0 to 1 (small pictures would
  // otherwise ask for a quality above the encoder's range).
  static double JpegQualityFor(size_t dataLength);
  // The image of a service reply: the JPEG re-encoding when it works, else
  // the data as it came; nullptr when neither decodes.
  static std::shared_ptr<NSImage> ThumbnailImage(const std::vector<uint8_t>& data);

  NSFileThumbnailsManager() = default;

 private:
  std::shared_ptr<zk::scan::ServiceClient> client_;
};
