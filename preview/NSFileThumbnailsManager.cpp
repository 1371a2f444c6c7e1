#include "preview/NSFileThumbnailsManager.h"

#include <algorithm>

#include "scan/ZemvokDiskScanProtocol.h"

namespace {

constexpr double kTargetKB = 100000;

}  // namespace

std::shared_ptr<NSFileThumbnailsManager> NSFileThumbnailsManager::init() {
  auto client = std::make_shared<NSFileThumbnailsManager>();
  client->InitXPC();
  return client;
}

void NSFileThumbnailsManager::InitXPC() {
  std::weak_ptr<NSFileThumbnailsManager> weak = weak_from_this();
  zk::preview::ServiceClientConnection::Open(slot_, "缩略图服务", "【日志】[XPC]缩略图 - 异常崩溃", [weak] {
    if (auto self = weak.lock()) self->InitXPC();
  });
}

double NSFileThumbnailsManager::JpegQualityFor(size_t dataLength) {
  if (dataLength == 0) return 1.0;
  return std::clamp(kTargetKB * 1000.0 / static_cast<double>(dataLength), 0.0, 1.0);
}

std::shared_ptr<NSImage> NSFileThumbnailsManager::ThumbnailImage(const std::vector<uint8_t>& data) {
  auto decoded = NSImage::initWithData(data);
  if (!decoded) return nullptr;
  auto jpeg = decoded->representationUsingType("jpeg", JpegQualityFor(data.size()));
  if (!jpeg.empty()) {
    if (auto image = NSImage::initWithData(jpeg)) return image;
  }
  return decoded;
}

void NSFileThumbnailsManager::ThumbnailPreview_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
    const std::shared_ptr<NSFileData>& file, const Text& bsdName, const Text& rootDir, const Text& kind,
    const Text& volumeType, int64_t scanMode, ThumbnailHandler handler) {
  auto fail = [&] {
    if (handler) handler(nullptr, std::nullopt);
  };
  auto connection = connectionToService();
  if (!connection || !file) return fail();
  auto reply = [handler](ZemvokDiskScanProtocol::Data data, const ZemvokDiskScanProtocol::Text& text) {
    if (!handler) return;
    if (data) return handler(ThumbnailImage(*data), std::nullopt);
    handler(nullptr, text && !text->empty() ? text : std::nullopt);
  };
  auto proxy = RemoteObjectProxy(connection);
  if (auto deleted = file->DeletedFile()) {
    using zk::preview::HasLength;
    if (!HasLength(bsdName) || !HasLength(rootDir) || !HasLength(kind)) return fail();
    proxy->DeleteScanFileThumbnai_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
        deleted->JsonData(), bsdName, rootDir, kind, volumeType, static_cast<uint64_t>(scanMode), reply);
  } else if (auto deep = file->DeepScanFile()) {
    proxy->DeepScanFileThumbnai_FileName_handler(deep->JsonData(), file->FileName(), reply);
  } else {
    fail();
  }
}
