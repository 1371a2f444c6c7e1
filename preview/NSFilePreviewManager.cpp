/*
 * Keeps one process-wide preview client and sends one file request at a time through the shared
 * request helper, which chooses between the disk-identity call and the record-only call.
 * shareInstance builds the client under a lock and opens its connection before returning it. Both
 * request methods wrap the caller's handler twice: a fail lambda for requests that stop early, and
 * a reply lambda that turns the service's answer into what the handler expects.
 */
#include "preview/NSFilePreviewManager.h"

#include <mutex>

#include "preview/ServiceFileRequest.h"
#include "scan/ZemvokDiskScanProtocol.h"

namespace {

// Guards the slot returned by Shared() for both shareInstance and resetSharedInstance.
std::mutex gSharedLock;
std::shared_ptr<NSFilePreviewManager>& Shared() {
  static std::shared_ptr<NSFilePreviewManager> shared;
  return shared;
}

}  // namespace

std::shared_ptr<NSFilePreviewManager> NSFilePreviewManager::shareInstance() {
  std::lock_guard<std::mutex> g(gSharedLock);
  auto& shared = Shared();
  if (!shared) {
    shared = std::make_shared<NSFilePreviewManager>();
    // The connection is opened while the lock is still held, so no other caller gets the instance
    // before it is opened.
    shared->InitXPC();
  }
  return shared;
}

void NSFilePreviewManager::resetSharedInstance() {
  std::shared_ptr<NSFilePreviewManager> old;
  {
    std::lock_guard<std::mutex> g(gSharedLock);
    // Moving out leaves the slot null; the old client is destroyed when old leaves scope, after
    // the lock is released.
    old = std::move(Shared());
  }
}

void NSFilePreviewManager::InitXPC() { client_->Open(); }

void NSFilePreviewManager::Preview_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
    const std::shared_ptr<NSFileData>& file, const Text& bsdName, const Text& rootDir, const Text& kind,
    const Text& volumeType, zk::scan::ScanMode scanMode, PreviewHandler handler) {
  auto fail = [&] {
    if (handler) handler(nullptr, std::nullopt);
  };
  // The handler is captured by copy because this lambda runs later on the reply queue, after this
  // call has returned.
  auto reply = [handler](ZemvokDiskScanProtocol::Data data, const ZemvokDiskScanProtocol::Text& text) {
    if (!handler) return;
    // With data the text is not used, even when the data is no image.
    if (data) return handler(NSImage::initWithData(*data), std::nullopt);
    // Empty text becomes nullopt, so data null with text "" reaches the handler as (nullptr,
    // nullopt).
    handler(nullptr, text && !text->empty() ? text : std::nullopt);
  };
  zk::preview::SendFileRequest(
      connectionToService(), file, bsdName, rootDir, kind,
      [&](ZemvokDiskScanProtocol& proxy, const std::string& record) {
        // Deleted-file and formatted-scan hits carry the disk identity, and the scan mode is
        // converted to its wire form.
        proxy.DeleteScanFilePreview_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
            record, bsdName, rootDir, kind, volumeType, zk::scan::WireScanMode(scanMode), reply);
      },
      [&](ZemvokDiskScanProtocol& proxy, const std::string& record) {
        // Deep-scan hits send the record alone, without the disk fields or the scan mode.
        proxy.DeepScanFilePreview_handler(record, reply);
      },
      fail);
}

void NSFilePreviewManager::PreviewData_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
    const std::shared_ptr<NSFileData>& file, const Text& bsdName, const Text& rootDir, const Text& kind,
    const Text& volumeType, zk::scan::ScanMode scanMode, DataHandler handler) {
  auto fail = [&] {
    if (handler) handler(std::nullopt);
  };
  // Data is passed on as it comes, nullopt included, so a missing answer and an early stop look
  // the same to the handler.
  auto reply = [handler](ZemvokDiskScanProtocol::Data data) {
    if (handler) handler(std::move(data));
  };
  zk::preview::SendFileRequest(
      connectionToService(), file, bsdName, rootDir, kind,
      [&](ZemvokDiskScanProtocol& proxy, const std::string& record) {
        proxy.DeleteScanFileData_BSDName_RootDir_Kind_VolumeType_ScanMode_handler(
            record, bsdName, rootDir, kind, volumeType, zk::scan::WireScanMode(scanMode), reply);
      },
      [&](ZemvokDiskScanProtocol& proxy, const std::string& record) { proxy.DeepScanFileData_handler(record, reply); },
      fail);
}
