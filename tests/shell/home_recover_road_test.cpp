// The main road through the windows, on real images: a disk picked on the
// disk page, a scan mode, the scan to its end, every found file ticked in
// the type tree and recovered with the recover button into a folder; what
// lands there equals, byte for byte and at the size they wrote, what the
// images' makers wrote: the fixture generator's files (their sizes from the
// generator's manifest), and the pictures the test planted for the deep
// scan, each of which the deep scan must find. Quick, formatted and deep
// scans on FAT16, FAT32, exFAT and NTFS fixtures, a deep scan of a raw
// image of planted files that has no file system at all, and a partitioned
// disk image: a quick scan of one of its volumes and a deep scan of the
// whole disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "disk/NSDiskManager.h"
#include "platform/diskarbitration/ImageDiskSource.h"
#include "platform/appkit/NSAlert.h"
#include "platform/foundation/PropertyList.h"
#include "scan/NSPreViewFileListManager.h"
#include "shell/ShellScanPage.h"
#include "tests/scanservice/helpers/PlantedFiles.h"
#include "tests/scanservice/helpers/Waiting.h"
#include "tests/shell/helpers/HomeServiceTesting.h"
#include "tests/ui/browser/helpers/BrowserTesting.h"
#include "ui/browser/NSFileTreeCell.h"
#include "ui/browser/NSRecvoeryFileWindow.h"
#include "ui/browser/NSScanFileView.h"
#include "ui/home/NSDiskItemView.h"
#include "ui/home/NSHomeWindowController.h"
#include "ui/home/NSSelectScanModeView.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDeleted = 0, kDeep = 1, kFormatted = 2;

// What the disk page lists: the fixture as one volume, the fixture as the
// first partition of a partitioned disk image (its volume, or the whole
// disk), or (no fixture) a raw image of planted files.
enum class Listed { kVolume, kPartition, kPartitionedDisk };

struct RoadCase {
  const char* fixture;  // below tests/filesystems/fixtures, without ".img.zst"; "" for the raw image
  const char* kind;     // DAVolumeKind
  const char* type;     // DAVolumeType
  int mode;
  Listed listed = Listed::kVolume;
};

void PrintTo(const RoadCase& c, std::ostream* os) {
  *os << (*c.fixture ? c.fixture : "raw") << " mode " << c.mode << " listed " << static_cast<int>(c.listed);
}

constexpr uint64_t kRawSize = 8u << 20;
constexpr uint64_t kMiB = 1u << 20;

// The sizes the NTFS generator (make_ntfs_images.py) wrote on the 512-byte
// cluster volume that a second mkntfs then formatted; its manifest lists
// only the deleted-file scans.
std::optional<uint64_t> NtfsFormattedSize(const std::string& name) {
  constexpr uint64_t kCluster = 512;
  static const std::map<std::string, uint64_t> kSizes = {
      {"leaf.txt", 777},         {"small.txt", 300},          {"big.bin", 70000},
      {"stream.txt", 20},        {"sparse.bin", 300000},      {"gone_small.txt", 400},
      {"gone_big.bin", 90000},   {"gone_65537.bin", 65537},   {"gone_sparse.bin", 300000},
      {"inner.txt", 1234},       {"hole1", 8 * kCluster},     {"hole2", 8 * kCluster},
      {"sep1", kCluster},        {"sep2", kCluster},          {"frag.bin", 12 * kCluster + 100}};
  if (auto it = kSizes.find(name); it != kSizes.end()) return it->second;
  static const std::string kEntry = "entry_with_a_longer_name_";
  if (name.size() == kEntry.size() + 7 && name.rfind(kEntry, 0) == 0 && name.substr(name.size() - 4) == ".txt") {
    const std::string digits = name.substr(kEntry.size(), 3);
    if (digits.find_first_not_of("0123456789") == std::string::npos) return 40 + std::stoull(digits);
  }
  return std::nullopt;
}

class HomeRecoverRoad : public zk::test::HomeServiceTest, public ::testing::WithParamInterface<RoadCase> {
 protected:
  std::shared_ptr<NSHomeWindowController> home;
  std::string bsd;
  std::vector<zk::test::Planted> planted;  // by offset on the scanned disk
  std::string imagePath;                   // the image of the scanned disk, as made

  void SetUp() override {
    NSRecvoeryFileWindow::resetSharedInstance();
    NSPreViewFileListManager::resetSharedInstance();
    NSRecvoeryFileWindow::OpenFolder() = [](const std::string&) {};
    const RoadCase& c = GetParam();
    std::ostringstream disks;
    if (c.listed != Listed::kVolume) {
      // An MBR disk: the fixture's volume as partition 1 at 1 MiB, an exFAT
      // volume as partition 2, and a picture in the unpartitioned last MiB.
      const std::string first = Unpack(c.fixture), second = Unpack("exfat-4k");
      const uint64_t a = fs::file_size(first), b = fs::file_size(second);
      const std::string image = root_dir() + "/partitioned.img";
      const uint64_t size = kMiB + a + b + kMiB;
      std::ofstream(image).close();
      fs::resize_file(image, size);
      std::ostringstream table;
      table << "label: dos\nunit: sectors\nstart=2048, size=" << a / 512 << ", type=6\nstart="
            << 2048 + a / 512 << ", size=" << b / 512 << ", type=7\n";
      std::ofstream(root_dir() + "/table.txt") << table.str();
      const std::string cmd = "sfdisk --no-reread --no-tell-kernel -q '" + image + "' < '" + root_dir() + "/table.txt'";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
      for (const auto& [file, at] : {std::pair{first, kMiB}, std::pair{second, kMiB + a}}) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const zk::test::Bytes data(bytes.begin(), bytes.end());
        Plant(image, at, data);
        fs::remove(file);
      }
      imagePath = image;
      planted.push_back({"jpg", size - kMiB + 512, zk::test::MakeJpeg(9, 30000)});
      Plant(image, planted.back().offset, planted.back().data);
      // The source names an image's disk once per process: the names are
      // asked of it.
      auto source = std::make_shared<zk::ImageDiskSource>(std::vector<std::string>{image});
      const auto entries = source->Scan();
      ASSERT_EQ(entries.size(), 3u) << "the whole disk and its two volumes";
      bsd = entries[0].wholeBsdName + (c.listed == Listed::kPartition ? "s1" : "");
      StartService(source);
      home = std::make_shared<NSHomeWindowController>();
      home->showWindow(nullptr);
      return;
    }
    if (*c.fixture) {
      const std::string image = root_dir() + "/volume.img";
      const std::string cmd = "zstd -d -q -f '" + std::string(ZK_SOURCE_DIR) + "/tests/filesystems/fixtures/" +
                              c.fixture + ".img.zst' -o '" + image + "'";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
      const uint64_t size = fs::file_size(image);
      imagePath = image;
      // A picture in the free space at the volume's end, for the deep scan.
      if (c.mode == kDeep) {
        planted.push_back({"jpg", size - (1u << 20) + 512, zk::test::MakeJpeg(7, 30000)});
        Plant(image, planted.back().offset, planted.back().data);
      }
      bsd = "disk2s1";
      disks << R"J([{"BSDName": "disk2s1", "WholeBSDName": "disk2", "Description": {"DAVolumeKind": ")J" << c.kind
            << R"J(", "DAVolumeType": ")J" << c.type << R"J(", "DAVolumeName": "ZKTEST", "DAMediaSize": )J" << size
            << R"J(}, "Image": "volume.img"}])J";
    } else {
      for (uint32_t i = 0; i < 6; ++i) {
        // Each on a sector's start, where a deep scan looks for a file's header.
        const uint64_t at = 4096 + i * 1300480;
        planted.push_back({i % 2 ? "png" : "jpg", at,
                           i % 2 ? zk::test::MakePng(i, 20000 + 999 * i) : zk::test::MakeJpeg(i, 20000 + 999 * i)});
      }
      imagePath = root_dir() + "/raw.img";
      ASSERT_TRUE(zk::test::WriteImage(imagePath, kRawSize, planted));
      // A whole disk with no partition table and no file system.
      bsd = "disk4";
      disks << R"J([{"BSDName": "disk4", "Description": {"DAMediaName": "RAW", "DAMediaSize": )J" << kRawSize
            << R"J(, "DAMediaBlockSize": 512}, "Image": "raw.img"}])J";
    }
    ListDisksAndStartService(disks.str());
    home = std::make_shared<NSHomeWindowController>();
    home->showWindow(nullptr);
  }

  void TearDown() override {
    if (home) {
      home->window()->orderOut(nullptr);
      if (home->ScanFileView()) home->ScanFileView()->ClearData();
      driver.Process();
    }
    NSRecvoeryFileWindow::resetSharedInstance();
    NSPreViewFileListManager::resetSharedInstance();
    HomeServiceTest::TearDown();
  }

  std::string root_dir() { return root.path(); }

  static void Plant(const std::string& image, uint64_t at, const zk::test::Bytes& bytes) {
    std::fstream disk(image, std::ios::in | std::ios::out | std::ios::binary);
    disk.seekp(std::streamoff(at));
    disk.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(disk.good());
  }

  // The disk's tile: a volume under "Partitions and devices", a whole disk
  // under "Devices".
  std::shared_ptr<NSDiskItemView> Tile() {
    auto page = home->SelectScanDiskScrollView()->SelectScanDiskView();
    for (const auto* list : {&page->DevicePartitionItem(), &page->DeviceDiskItem()})
      for (const auto& t : *list)
        if (t->DiskModel()->DAMediaBSDName() == bsd) return t;
    return nullptr;
  }

  // The names the disk page and the disk manager list, for a failure's text.
  std::string ListedNames() {
    std::string out = "tiles";
    auto page = home->SelectScanDiskScrollView()->SelectScanDiskView();
    for (const auto* list : {&page->DevicePartitionItem(), &page->DeviceDiskItem()})
      for (const auto& t : *list) out += " " + t->DiskModel()->DAMediaBSDName().value_or("?");
    out += "; physical";
    for (const auto& d : NSDiskManager::shareInstance()->PhysicalDiskList())
      out += " " + d->DAMediaBSDName().value_or("?") + "(" + std::to_string(d->ReadState()) + ")";
    out += "; logical";
    for (const auto& d : NSDiskManager::shareInstance()->LogicalDiskList())
      out += " " + d->DAMediaBSDName().value_or("?");
    return out;
  }

  NSScanFileView& Page() { return *std::dynamic_pointer_cast<ShellScanPage>(home->ScanFileView())->Page(); }

  // The size the fixture generator wrote a file of a file-system scan with,
  // from its manifest (by name, and by folder where names repeat); nullopt
  // for a file the generator never wrote.
  std::optional<uint64_t> MakerSize(const NSFileData& file) {
    const RoadCase& c = GetParam();
    std::string image = c.fixture;
    const bool ntfs = std::string(c.kind) == "ntfs";
    if (ntfs) image = image.substr(image.find('/') + 1);
    static const std::string kCopy = "-formatted";  // the formatted copy of an image
    if (image.size() > kCopy.size() && image.substr(image.size() - kCopy.size()) == kCopy)
      image.resize(image.size() - kCopy.size());
    if (ntfs && c.mode == kFormatted) return NtfsFormattedSize(file.FileName());
    // Lines of "<image>\t<scan>\t<folder>\t<name>\t<size>\t<time>\t<mark>\t<percent>".
    std::ifstream manifest(std::string(ZK_SOURCE_DIR) + "/tests/filesystems/fixtures/" + (ntfs ? "ntfs/" : "") +
                           "scan_manifest.tsv");
    EXPECT_TRUE(manifest.good()) << "no manifest for " << image;
    const std::string scan = c.mode == kFormatted ? "formatted" : "deleted";
    const std::string path = file.FilePath();
    std::optional<uint64_t> size;
    std::string line;
    while (std::getline(manifest, line)) {
      std::vector<std::string> f;
      std::istringstream fields(line);
      for (std::string part; std::getline(fields, part, '\t');) f.push_back(part);
      if (f.size() != 8 || f[0] != image || f[1] != scan || f[3] != file.FileName() || f[4] == "*") continue;
      const std::string& folder = f[2];
      const bool inFolder =
          path.size() >= folder.size() && path.compare(path.size() - folder.size(), folder.size(), folder) == 0;
      if (!size || inFolder) size = std::stoull(f[4]);
      if (inFolder) break;
    }
    return size;
  }

  // The bytes the images' makers wrote for a found file: the fixture
  // generator's, at the size it wrote, for a file of a file-system scan; for
  // a deep-scan hit the planted picture at its offset, or else (a hit in
  // bytes no maker wrote as a file) the image's own bytes over its range,
  // read straight from the image file. nullopt where the generator cannot
  // say: clusters another file took after the delete, and in a formatted
  // scan a file the generator fragmented on purpose or the filler whose
  // clusters the new format took.
  std::optional<std::vector<uint8_t>> Written(const NSFileData& file) {
    if (auto deep = file.DeepScanFile()) {
      const uint64_t at = deep->Base() + deep->Offset();
      for (const auto& p : planted)
        if (p.offset == at) return p.data;
      std::vector<uint8_t> bytes(file.FileSize());
      std::ifstream in(imagePath, std::ios::binary);
      in.seekg(std::streamoff(at));
      in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
      EXPECT_TRUE(in.good()) << file.FileName() << " lies past the image's end";
      return bytes;
    }
    const RoadCase& c = GetParam();
    const std::string name = file.FileName();
    if (c.mode == kFormatted && (name.rfind("Fragmented ", 0) == 0 || name == "filler.bin")) return std::nullopt;
    const auto size = MakerSize(file);
    if (!size) {
      ADD_FAILURE() << file.FilePath() << name << " is no file the fixture generator wrote";
      return std::nullopt;
    }
    const zk::test::ScanFixture fixture{c.fixture, c.kind, c.type, std::string(c.kind) == "ntfs"};
    return zk::test::Expected(fixture, name, *size);
  }
};

TEST_P(HomeRecoverRoad, EveryFoundFileRecoveredByTheButtonEqualsWhatTheImagesMakersWrote) {
  const RoadCase& c = GetParam();
  ASSERT_TRUE(Pump([&] { return Tile() != nullptr; })) << "the disk is not on the disk page: " << ListedNames();

  // Disk, mode, types, scan. A disk without a file system of its own (a
  // raw image, a partitioned disk) goes straight to the file types of the
  // deep scan.
  driver.Click(*Tile()->SelectBt());
  driver.Click(*home->NextBt());
  const bool offersModes = *c.fixture && c.listed != Listed::kPartitionedDisk;
  ASSERT_TRUE(Pump([&] { return home->eScanViewType() == (offersModes ? 1 : 2); }, 120)) << home->eScanViewType();
  if (offersModes) {
    ChooseMode(*home, c.mode);
    driver.Click(*home->NextBt());
  }
  ASSERT_EQ(home->eScanViewType(), 2);
  ASSERT_TRUE(Pump([&] { return !home->ScanBt()->isHidden(); }, 120));
  driver.Click(*home->ScanBt());
  ASSERT_EQ(home->eScanViewType(), 3);
  ASSERT_TRUE(Pump([&] { return !home->BackHomeBt()->isHidden(); }, 300)) << "the scan never ended";
  // The end shows as the last poll's state comes in; that poll's file
  // replies may follow: every reply in, and taken by the page.
  NSScanFileView& page = Page();
  if (auto connection = page.ScanDataManager()->connectionToService()) {
    ASSERT_TRUE(Pump([&] { return connection->PendingReplies() == 0; }, 120)) << "the last poll is never answered";
    dispatch_sync(connection->replyQueue(), [] {});
  }
  driver.Process();
  EXPECT_EQ(page.ScanMode(), c.mode);
  const auto files = page.ScanDataManager()->AllScanFileList();
  ASSERT_FALSE(files.empty());
  // A deep scan finds every planted picture where it was planted, at its
  // size (a quick scan of a partition leaves the one past it alone).
  for (const auto& p : c.mode == kDeep ? planted : std::vector<zk::test::Planted>{}) {
    const bool found = std::any_of(files.begin(), files.end(), [&](const auto& f) {
      const auto deep = f->DeepScanFile();
      return deep && deep->Base() + deep->Offset() == p.offset && f->FileSize() == p.data.size();
    });
    EXPECT_TRUE(found) << "the " << p.ext << " planted at " << p.offset << " (" << p.data.size()
                       << " bytes) was not found";
  }

  // Every file ticked with the type tree's root box.
  page.WaitForListPasses();
  auto types = page.TypeListTreeView();
  auto rootCell = std::dynamic_pointer_cast<NSFileTreeCell>(types->OutlineView()->viewAtColumn_row_makeIfNecessary(0, 0, true));
  ASSERT_TRUE(rootCell);
  driver.Click(*rootCell->SelectBt());
  ASSERT_TRUE(Pump([&] { return NSPreViewFileListManager::shareInstance()->SelectFileCount() == files.size(); }));

  // The destination: a folder on another volume with room.
  const std::string dest = root_dir() + "/Recovered";
  fs::create_directories(dest);
  zk::PlistValue d = zk::PlistValue::Dictionary();
  d.set("DAMediaBSDName", zk::PlistValue::String("disk30s1"));
  d.set("DAVolumeKind", zk::PlistValue::String("apfs"));
  d.set("DAVolumeName", zk::PlistValue::String("DEST"));
  auto destination = NSDiskModel::Create(d);
  destination->setDAVolumePath(root_dir());
  destination->setMediaFreeSize(1ull << 40);
  destination->setWholeBSDName(std::string("disk30"));
  auto all = NSDiskManager::shareInstance()->AllDiskList();
  all.push_back(destination);
  NSDiskManager::shareInstance()->setAllDiskList(all);

  driver.AnswerAlert(NSAlertFirstButtonReturn);  // the layout: keep the found folders
  driver.AnswerPanel({dest});
  driver.AnswerAlert(NSAlertFirstButtonReturn);  // the end sheet
  ASSERT_TRUE(Pump([&] { return !home->RecvoeryBt()->isHidden(); }, 120));
  driver.Click(*home->RecvoeryBt());
  auto recovery = NSRecvoeryFileWindow::shareInstance();
  ASSERT_TRUE(Pump([&] { return driver.UnusedAnswers() == 0 && !recovery->SaveThread(); }, 300))
      << "the recovery never ended";
  EXPECT_EQ(recovery->lSaveSuccessfulFileNum(), static_cast<int64_t>(files.size()));

  // What landed, by content, against what the makers wrote: every file
  // once, nothing else; a file whose clusters were taken lands with its
  // size.
  std::map<std::string, int> got;
  std::map<std::string, std::pair<int, std::string>> expected;  // bytes -> how often, and a name
  std::multiset<uint64_t> unknown;
  for (const auto& file : files) {
    const auto written = Written(*file);
    if (!written) {
      // The size the generator wrote it with, where it says one.
      unknown.insert(file->DeepScanFile() ? file->FileSize() : MakerSize(*file).value_or(file->FileSize()));
      continue;
    }
    auto& e = expected[std::string(written->begin(), written->end())];
    ++e.first;
    e.second = file->FilePath() + file->FileName();
  }
  for (const auto& entry : fs::recursive_directory_iterator(dest)) {
    if (!entry.is_regular_file()) continue;
    // Folders keep their nesting: no name carries a path separator of
    // another system.
    EXPECT_EQ(entry.path().string().find('\\'), std::string::npos) << entry.path();
    std::ifstream in(entry.path(), std::ios::binary);
    ++got[std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())];
  }
  for (const auto& [bytes, e] : expected) {
    auto it = got.find(bytes);
    EXPECT_EQ(it == got.end() ? 0 : it->second, e.first) << e.second << " did not land with the bytes its maker wrote";
    if (it != got.end()) got.erase(it);
  }
  std::multiset<uint64_t> rest;
  for (const auto& [bytes, n] : got)
    for (int i = 0; i < n; ++i) rest.insert(bytes.size());
  EXPECT_EQ(rest, unknown) << "the sizes of what landed beside the makers' files";
  // One rule for every file-system scan, quick or formatted: the found
  // folders sit under the volume's name, nested with "/".
  const std::string volume = home->ScanDiskModel()->GetRootDir();
  for (const auto& file : files) {
    EXPECT_EQ(file->FilePath().find('\\'), std::string::npos) << file->FilePath();
    if (file->DeletedFile()) {
      EXPECT_EQ(file->FilePath().rfind(volume, 0), 0u) << file->FilePath() << " " << volume;
    }
  }
}

std::string RowName(const ::testing::TestParamInfo<RoadCase>& info) {
  std::string name = *info.param.fixture ? info.param.fixture : "raw";
  name = name.substr(name.rfind('/') + 1);
  if (info.param.listed == Listed::kPartition) name = "partitioned_" + name;
  if (info.param.listed == Listed::kPartitionedDisk) name = "partitioned_disk";
  for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  static const char* const kModes[] = {"_quick", "_deep", "_formatted"};
  return name + kModes[info.param.mode];
}

INSTANTIATE_TEST_SUITE_P(
    Images, HomeRecoverRoad,
    ::testing::Values(RoadCase{"fat16", "msdos", "MS-DOS (FAT16)", kDeleted},
                      RoadCase{"fat16-formatted", "msdos", "MS-DOS (FAT16)", kFormatted},
                      RoadCase{"fat16", "msdos", "MS-DOS (FAT16)", kDeep},
                      RoadCase{"fat32", "msdos", "MS-DOS (FAT32)", kDeleted},
                      RoadCase{"fat32-formatted", "msdos", "MS-DOS (FAT32)", kFormatted},
                      RoadCase{"fat32", "msdos", "MS-DOS (FAT32)", kDeep},
                      RoadCase{"exfat-4k", "exfat", "ExFAT", kDeleted},
                      RoadCase{"exfat-4k-formatted", "exfat", "ExFAT", kFormatted},
                      RoadCase{"exfat-4k", "exfat", "ExFAT", kDeep},
                      RoadCase{"ntfs/ntfs_s512_c4096", "ntfs", "Windows_NTFS", kDeleted},
                      RoadCase{"ntfs/ntfs_formatted", "ntfs", "Windows_NTFS", kFormatted},
                      RoadCase{"ntfs/ntfs_s512_c4096", "ntfs", "Windows_NTFS", kDeep},
                      RoadCase{"", "", "", kDeep},
                      RoadCase{"fat16", "msdos", "MS-DOS (FAT16)", kDeleted, Listed::kPartition},
                      RoadCase{"fat16", "", "", kDeep, Listed::kPartitionedDisk}),
    RowName);

}  // namespace
