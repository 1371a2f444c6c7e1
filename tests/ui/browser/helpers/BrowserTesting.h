// What the browser's window tests share: the real scan service on fixture
// images, a scan run to its end, disk records of the scanned volume, the
// window driver pumped while other threads work, and the expected bytes of
// every fixture file.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "app/NSLanguage.h"
#include "disk/NSDiskModel.h"
#include "platform/appkit/NSImage.h"
#include "platform/appkit/NSWindow.h"
#include "platform/appkit/testing/AppKitDriver.h"
#include "platform/dispatch/NSRunLoop.h"
#include "scan/NSFileData.h"
#include "scan/NSScanDataManager.h"
#include "tests/filesystems/fixtures/ntfs/NtfsFixture.h"
#include "tests/filesystems/helpers/TempDir.h"
#include "tests/scanservice/helpers/ServiceTesting.h"
#include "toolkit/LocalizedText.h"
#include "toolkit/NSString+MyExtensions.h"
#include "ui/browser/NSScanFileView.h"

namespace zk::test {

inline const std::vector<std::string> kAllCategories = {"IMAGE", "DOCUMENT", "PACKAGE", "AUDIO", "VIDEO", "OTHER"};

struct ScanFixture {
  const char* image;  // below tests/filesystems/fixtures
  const char* kind;
  const char* type;
  bool ntfs;
};

// The generator's name of a file, from what a scan reports (short names of
// deleted entries lost their first letter).
inline std::string SourceName(const std::string& name) {
  static const std::map<std::string, std::string> kKnown = {
      {"inner file.dat", "OldDir/inner file.dat"},  {"gone note.txt", "Keep/gone note.txt"},
      {"Holiday Photo 2024.jpg", "Photos/Holiday Photo 2024.jpg"},
      {"照片 summer.png", "Photos/照片 summer.png"}, {"keep.bin", "Keep/keep.bin"},
      {"_OEXT", "NOEXT"},                           {"_ello.txt", "hello.txt"},
      {"_APA.BIN", "GAPA.BIN"},                     {"_APB.BIN", "GAPB.BIN"}};
  auto it = kKnown.find(name);
  return it == kKnown.end() ? name : it->second;
}

// Files whose clusters another file took after they were deleted: their
// bytes are not the generator's any more.
inline bool Overwritten(const std::string& source) {
  return source == "GAPA.BIN" || source == "GAPB.BIN" || source == "hole1" || source == "hole2";
}

// The bytes a found file must come back with; nullopt when the fixture
// cannot say (overwritten clusters).
inline std::optional<std::vector<uint8_t>> Expected(const ScanFixture& f, const std::string& name, uint64_t size) {
  if (f.ntfs) {
    if (Overwritten(name)) return std::nullopt;
    if (name == "gone_sparse.bin" || name == "sparse.bin") return ntfsfx::SparseContent(name);
    return ntfsfx::Content(name, size);
  }
  const std::string source = SourceName(name);
  if (Overwritten(source)) return std::nullopt;
  return PatternBytes(source, size);
}

// Where the first file of that name and folder lands in each layout.
inline std::string FirstTarget(int64_t layout, const std::string& dest, const NSFileData& f) {
  if (layout == 0) {
    std::string folder = dest;
    std::string rest = f.FilePath();
    size_t i = 0;
    // "\\" separates folders too (NTFS paths are reported with it).
    while (i < rest.size()) {
      size_t j = rest.find_first_of("/\\", i);
      if (j == std::string::npos) j = rest.size();
      std::string c = rest.substr(i, j - i);
      if (!c.empty()) folder += "/" + (c[0] == '.' ? "\xC2\xB7" + c.substr(1) : c);
      i = j + 1;
    }
    return folder + "/" + f.FileName();
  }
  if (layout == 1) {
    const std::string name = f.FileName();
    const size_t dot = name.rfind('.');
    const std::string ext = (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) ? "unknown"
                                                                                              : name.substr(dot + 1);
    return dest + "/" + LocalizedText(NSString_MyExtensions::VerifyFileType(name)) + "/" + ext + "/" + name;
  }
  return dest + "/" + f.FileName();
}

class BrowserFixture : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    NSImage::resetNamedImages();
    NSLanguage::shareInstance();  // stores the interface language the texts are read in
    driver_ = std::make_unique<zktest::AppKitDriver>();
  }
  void TearDown() override {
    driver_.reset();
    ServiceFixture::TearDown();
  }

  // Runs the window layer and the main run loop until cond holds or the
  // seconds pass (by default a cap only a hung test reaches).
  bool Pump(const std::function<bool()>& cond, double seconds = zk::test::kHungSeconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      driver().Process();
      if (cond()) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      NSRunLoop::mainRunLoop()->runForTimeInterval(0.01);
    }
  }

  std::string Decompress(const std::string& relative, const std::string& out) {
    const std::string src = std::string(ZK_SOURCE_DIR) + "/tests/filesystems/fixtures/" + relative + ".img.zst";
    const std::string cmd = "zstd -d -q -f '" + src + "' -o '" + out + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return out;
  }

  // The disk record of a mapped fixture volume.
  static std::shared_ptr<NSDiskModel> Disk(const std::string& bsd, const std::string& kind, const std::string& type,
                                           const std::string& name = "FIX") {
    zk::PlistValue d = zk::PlistValue::Dictionary();
    d.set("DAMediaBSDName", zk::PlistValue::String(bsd));
    d.set("DAVolumeKind", zk::PlistValue::String(kind));
    d.set("DAVolumeType", zk::PlistValue::String(type));
    d.set("DAVolumeName", zk::PlistValue::String(name));
    d.set("DAMediaName", zk::PlistValue::String(name));
    d.set("DAMediaSize", zk::PlistValue::Integer(64 << 20));
    d.set("DAMediaBlockSize", zk::PlistValue::Integer(512));
    d.set("DAVolumePath", zk::PlistValue::String("/Volumes/" + name));
    return NSDiskModel::Create(d);
  }

  // A deleted-file scan of the fixture through the real service, to its end.
  NSScanDataManager::FileList ScanFixtureImage(const ScanFixture& f, const std::string& bsd) {
    MapImage(bsd, Decompress(f.image, Temp(bsd + ".img")));
    auto scan = NSScanDataManager::init();
    std::atomic<bool> ended{false};
    scan->setHandlerScanComplete([&](const std::optional<std::string>&) { ended = true; });
    scan->DeleteScanFile_RootDir_Kind_VolumeType_ScanFileType(bsd, "/Volumes/FIX/", f.kind, f.type, kAllCategories);
    EXPECT_TRUE(Pump([&] { return ended.load(); })) << "the scan did not end";
    return scan->AllScanFileList();
  }

  zktest::AppKitDriver& driver() { return *driver_; }
  std::unique_ptr<zktest::AppKitDriver> driver_;
};

// The scan page in a window of its own; ends_ counts the scans it ended.
// Each fixture lets the page and window go in its TearDown.
class ScanPageFixture : public BrowserFixture {
 protected:
  void OpenScanPage(double windowWidth = 1000, double pageWidth = 1000) {
    window_ = NSWindow::windowWithContentRect_styleMask(NSMakeRect(100, 100, windowWidth, 640),
                                                       NSWindowStyleMaskTitled | NSWindowStyleMaskClosable);
    page_ = NSScanFileView::initWithFrame(NSMakeRect(0, 0, pageWidth, 640));
    window_->contentView()->addSubview(page_);
    window_->makeKeyAndOrderFront(nullptr);
    page_->handlerScanEnd = [this] { ++ends_; };
  }

  // Every reply of the page's last poll is in and the page has taken it.
  void LastPollIn() {
    zk::test::LastPollIn(page_->ScanDataManager(), [this](const std::function<bool()>& cond) { return Pump(cond); });
    driver().Process();
  }

  std::shared_ptr<NSWindow> window_;
  std::shared_ptr<NSScanFileView> page_;
  int ends_ = 0;
};

}  // namespace zk::test
