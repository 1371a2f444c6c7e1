// Times one scanner on one image, and optionally the recovery of every hit.
//
//   zk_scan_bench scan    ntfs|fat32|fat16|exfat IMAGE [formatted]
//   zk_scan_bench recover ntfs|fat32|fat16|exfat IMAGE OUTDIR
//
// Prints one line of "key=value" pairs: hits, wall seconds of the scan, MB/s
// of volume, resident memory per hit; for a recovery the bytes actually
// recovered, its wall seconds and MB/s of recovered bytes (the files are
// copied by the recovery manager's pool, ZK_RECOVER_THREADS threads, 0 or
// unset: its default); and the process's peak resident memory.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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
#include "recovery/FileRecovery.h"
#include "recovery/RecoveryRun.h"
#include "recovery/RecoveryNames.h"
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

// Resident memory now (from /proc/self/statm).
long ResidentKiB() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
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

  const long residentBefore = ResidentKiB();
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
  // What the hits cost: resident memory grown over the scan, per hit (the
  // scanner's own buffers are counted in, so it is an upper bound).
  const double perHitKiB =
      keep.hits.empty() ? 0 : double(std::max(0L, ResidentKiB() - residentBefore)) / double(keep.hits.size());
  std::printf("scanner=%s%s hits=%zu scan_s=%.3f scan_MBps=%.0f KiB_per_hit=%.2f", kind.c_str(),
              formatted ? "-formatted" : "", keep.hits.size(), scanSeconds, mb / scanSeconds, perHitKiB);

  if (recover) {
    // The product's copy of a selection: the recovery capability's pool,
    // each file named only once it is on the medium.
    const std::string out = argv[4];
    const char* threadsText = std::getenv("ZK_RECOVER_THREADS");
    const unsigned threads = threadsText ? static_cast<unsigned>(std::atoi(threadsText)) : 0;
    std::vector<zk::recovery::FileRecovery::Item> items;
    items.reserve(keep.hits.size());
    for (std::size_t n = 0; n < keep.hits.size(); ++n) {
      zk::recovery::FileRecovery::Item item;
      item.deleted = keep.hits[n];
      item.name = std::to_string(n);
      item.scanMode = 1;
      item.size = keep.hits[n]->FileSize().value_or(0);
      items.push_back(std::move(item));
    }
    const char* kindText = kind == "ntfs" ? "ntfs" : kind == "exfat" ? "exfat" : "msdos";
    const char* typeText = kind == "fat32" ? "MS-DOS (FAT32)" : kind == "fat16" ? "MS-DOS (FAT16)" : "";
    t0 = std::chrono::steady_clock::now();
    zk::recovery::RecoveryRun::Request request;
    request.items = std::move(items);
    request.destination = out;
    request.layout = zk::recovery::kLayoutFlat;
    request.disk = {"bench0", root, kindText, typeText};
    request.options.threads = threads;
    auto run = zk::recovery::RecoveryRun::Start(std::move(request));
    if (!run) {
      std::fprintf(stderr, "the recovery did not start\n");
      return 1;
    }
    run->Wait();
    const double recoverSeconds = Seconds(t0);
    const zk::recovery::RecoveryProgress done = run->Progress();
    const uint64_t bytes = done.savedBytes;
    const uint64_t failed = uint64_t(done.counts.Failed());
    std::printf(" recovered_MB=%.1f failed=%llu recover_s=%.3f recovered_MBps=%.0f", double(bytes) / 1e6,
                static_cast<unsigned long long>(failed), recoverSeconds, double(bytes) / 1e6 / recoverSeconds);
  }
  std::printf(" peak_RSS_MiB=%.1f\n", double(PeakKiB()) / 1024.0);
  return 0;
}
