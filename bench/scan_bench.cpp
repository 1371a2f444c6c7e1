// Times one scanner on one image, and optionally the recovery of every hit.
//
//   zk_scan_bench scan    ntfs|fat32|fat16|exfat IMAGE [formatted]
//   zk_scan_bench recover ntfs|fat32|fat16|exfat IMAGE OUTDIR
//
// Prints one line of "key=value" pairs: hits, wall seconds of the scan (and
// of the recovery), MB/s of volume, and the process's peak resident memory.
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "filesystems/scanners/ScanExFAT.h"
#include "filesystems/scanners/ScanFAT16.h"
#include "filesystems/scanners/ScanFAT32.h"
#include "filesystems/scanners/ScanNTFS.h"
#include "platform/diskarbitration/RawDevice.h"
#include "recovery/NSRecoverFileExFAT.h"
#include "recovery/NSRecoverFileFAT16.h"
#include "recovery/NSRecoverFileFAT32.h"
#include "recovery/ntfs/CBitmapDataManager.h"
#include "recovery/ntfs/NSRecoverFileNTFS.h"

namespace {

class Keep : public NSScanDelegate {
 public:
  void ScanDeleteFileData(const std::shared_ptr<NSDeletedFileModel>& file) override { hits.push_back(file); }
  void ScanComplete() override { complete = true; }
  void ScanFailure(const std::string& m) override { failure = m; }
  std::vector<std::shared_ptr<NSDeletedFileModel>> hits;
  bool complete = false;
  std::string failure;
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

long PeakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

int Usage() {
  std::fprintf(stderr, "usage: zk_scan_bench scan|recover ntfs|fat32|fat16|exfat IMAGE [formatted|OUTDIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string mode = argv[1], kind = argv[2], image = argv[3];
  const bool recover = mode == "recover";
  const bool formatted = !recover && argc > 4 && std::strcmp(argv[4], "formatted") == 0;
  if (recover && argc < 5) return Usage();
  struct stat st {};
  if (::stat(image.c_str(), &st) != 0) {
    std::perror(image.c_str());
    return 1;
  }
  const double mb = double(st.st_size) / 1e6;
  zk::RawDevice::Map("bench0", {image, 0, 0, 0});
  const std::string root = "/Volumes/BENCH/";

  auto keep_holder = std::make_shared<Keep>();
  Keep& keep = *keep_holder;
  auto t0 = std::chrono::steady_clock::now();
  if (kind == "ntfs") {
    ScanNTFS s;
    s.setFreePercentEstimator(
        [](CNTFSVolume* v, CNtfsAttr* a) { return CBitmapDataManager().GetFreePercent(v, a); });
    s.setDelegate(keep_holder);
    if (formatted)
      s.formattedScan("bench0");
    else
      s.scan_ScanPath_RootDir("bench0", std::nullopt, root);
  } else if (kind == "fat32") {
    ScanFAT32 s;
    s.setDelegate(keep_holder);
    if (formatted)
      s.formattedScan_ScanPath("bench0", root);
    else
      s.scan_ScanPath_RootDir("bench0", std::nullopt, root);
  } else if (kind == "fat16") {
    ScanFAT16 s;
    s.setDelegate(keep_holder);
    if (formatted)
      s.formattedScan_ScanPath("bench0", root);
    else
      s.scan_ScanPath_RootDir("bench0", std::nullopt, root);
  } else if (kind == "exfat") {
    ScanExFAT s;
    s.setDelegate(keep_holder);
    if (formatted)
      s.formattedScan_ScanPath("bench0", root);
    else
      s.scan_ScanPath_RootDir("bench0", std::nullopt, root);
  } else {
    return Usage();
  }
  const double scanSeconds = Seconds(t0);
  if (!keep.failure.empty() || !keep.complete) {
    std::fprintf(stderr, "scan failed: %s\n", keep.failure.c_str());
    return 1;
  }
  std::printf("scanner=%s%s hits=%zu scan_s=%.3f scan_MBps=%.0f", kind.c_str(), formatted ? "-formatted" : "",
              keep.hits.size(), scanSeconds, mb / scanSeconds);

  if (recover) {
    const std::string out = argv[4];
    uint64_t bytes = 0, failed = 0;
    t0 = std::chrono::steady_clock::now();
    std::size_t n = 0;
    for (const auto& hit : keep.hits) {
      const std::string target = out + "/" + std::to_string(n++);
      bool ok = false;
      auto done = [&](const std::optional<std::string>& text) { ok = !text; };
      if (kind == "ntfs")
        NSRecoverFileNTFS().RecvoeryFile_BSDName_RootDir_ScanModel_SavePath_handlerProgress_handler(
            hit, "bench0", root, 1, target, nullptr, done);
      else if (kind == "fat32")
        NSRecoverFileFAT32().RecvoeryFile_BSDName_RootDir_ScanModel_SavePath_handlerProgress_handler(
            hit, "bench0", root, 1, target, nullptr, done);
      else if (kind == "fat16")
        NSRecoverFileFAT16().RecvoeryFile_BSDName_RootDir_ScanModel_SavePath_handlerProgress_handler(
            hit, "bench0", root, 1, target, nullptr, done);
      else
        NSRecoverFileExFAT().RecvoeryFile_BSDName_RootDir_ScanModel_SavePath_handlerProgress_handler(
            hit, "bench0", root, 1, target, nullptr, done);
      if (ok)
        bytes += hit->FileSize().value_or(0);
      else
        ++failed;
    }
    const double recoverSeconds = Seconds(t0);
    std::printf(" recovered_MB=%.1f failed=%llu recover_s=%.3f recover_image_MBps=%.0f", double(bytes) / 1e6,
                static_cast<unsigned long long>(failed), recoverSeconds, mb / recoverSeconds);
  }
  std::printf(" peak_RSS_MiB=%.1f\n", double(PeakKiB()) / 1024.0);
  return 0;
}
