#include "preview/NSFileThumbnailsManager.h"

#include <algorithm>
#include <mutex>

#include "preview/ServiceFileRequest.h"
#include "scan/ZemvokDiskScanProtocol.h"

namespace {

constexpr double kTargetKB = 100000;

}  // namespace

std::shared_ptr<NSFileThumbnailsManager> NSFileThumbnailsManager::init() {
  auto client = std::make_shared<NSFileThumbnailsManager>();
  client->InitXPC();
  return client;
}

namespace {

using zk::scan::ServiceClient;

// The grid's cells share a few connections taken in turn: one connection a
// cell would pass the number of connections the service accepts at once as
// soon as a screen holds more cells than that. A connection lives as long as
// a client uses it.
constexpr std::size_t kSharedConnections = 4;
std::mutex g_sharedLock;
std::weak_ptr<ServiceClient> g_shared[kSharedConnections];
std::size_t g_nextShared = 0;

std::shared_ptr<ServiceClient> TakeShared() {
  std::lock_guard<std::mutex> g(g_sharedLock);
  auto& entry = g_shared[g_nextShared++ % kSharedConnections];
  if (auto client = entry.lock()) return client;
  // Reopened on the main queue after the service died.
  auto client = ServiceClient::Create(
      {"缩略图服务", false, ServiceClient::Interruption::kReopen, "【日志】[XPC]缩略图 - 异常崩溃"});
  client->Open();
  entry = client;
  return client;
}

}  // namespace

void NSFileThumbnailsManager::InitXPC() { client_ = TakeShared(); }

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
    const Text& volumeType, zk::scan::ScanMode scanMode, ThumbnailHandler handler) {
  auto fail = [&] {
    if (handler) handler(nullptr, std::nullopt);
  };
  auto reply = [handler](ZemvokDiskScanProtocol::Data data, const ZemvokDiskScanProtocol::Text& text) {
    if (!handler) return;
    if (data) return handler(ThumbnailImage(*data), std::nullopt);
    handler(nullptr, text && !text->empty() ? text : std::nullopt);
  };
  zk::preview::SendFileRequest(
      connectionToService(), file, bsdName, rootDir, kind,
      [&](ZemvokDiskScanProtocol& proxy, const std::string& record) {
        proxy.DeleteScanFileThumbnai_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
            record, bsdName, rootDir, kind, volumeType, zk::scan::WireScanMode(scanMode), reply);
      },
      [&](ZemvokDiskScanProtocol& proxy, const std::string& record) {
        proxy.DeepScanFileThumbnai_FileName_handler(record, file->FileName(), reply);
      },
      fail);
}
