// Fuzz entry for the NTFS readers (boot sector, records, attributes, data
// runs, index) and the NTFS recoverer: the input is a volume image. The
// first records are read and parsed as the deleted-file scan does, their
// data and names are read, folders are searched through their index, and a
// few files are read back and one is recovered into the scratch folder.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filesystems/ntfs/CMftRecord.h"
#include "filesystems/ntfs/CNTFSVolume.h"
#include "filesystems/ntfs/CNtfsAttr.h"
#include "filesystems/ntfs/CNtfsIndex.h"
#include "fuzz/entries/FuzzImage.h"
#include "recovery/ntfs/NSRecoverFileNTFS.h"
#include "scan/NSDeletedFileModel.h"

namespace zk::fuzz::ntfs {

// The system records, the first user records (they start at 64), and the
// records where the seed images keep their deleted files.
constexpr uint64_t kRecordRanges[][2] = {{0, 16}, {64, 72}, {232, 248}};
constexpr std::size_t kMaxRecovered = 4;

// Returns how many records parsed plus how many file data reads succeeded.
inline std::size_t FuzzNtfsVolume(const uint8_t* data, size_t size) {
  FuzzImage image(data, size, "fuzzntfs0");
  if (!image.ok()) return 0;
  std::size_t total = 0;
  const std::string& bsd = image.bsd();
  std::vector<std::pair<uint64_t, uint64_t>> files;  // record, data size
  {
    CNTFSVolume v(bsd.c_str(), L"/Volumes/FUZZ");
    if (!v.IsOpen()) return 0;
    (void)v.FindDirectory(L"/Volumes/FUZZ/Photos/2024");
    (void)v.FindDirectory(L"/Volumes/FUZZ/many");
    const uint64_t count = v.GetRecordCount();
    std::vector<uint8_t> buf(1 << 16);
    for (const auto& range : kRecordRanges)
    for (uint64_t n = range[0]; n < range[1] && n < count; ++n) {
      CMftRecord r(&v);
      r.SetAttrMask(n % 2 ? CMftRecord::kMaskDataName : CMftRecord::kMaskIndex | CMftRecord::kMaskDataName);
      if (!r.ReadRecord(n) || !r.ParseAttrs()) continue;
      ++total;
      wchar_t name[300];
      (void)r.GetFileName(name, 300);
      (void)r.GetParentRef();
      (void)r.GetModifiedTime();
      (void)r.IsDeleted();
      if (r.IsDirectory()) {
        CNtfsIndexEntry e;
        (void)r.FindSubEntry(L"live.txt", &e);
        (void)r.FindSubEntry(L"zzzz", &e);
        continue;
      }
      for (const wchar_t* stream : {static_cast<const wchar_t*>(nullptr), L"meta"}) {
        CNtfsAttr* a = r.FindData(stream);
        if (!a) continue;
        wchar_t attrName[300];
        (void)a->GetAttrName(attrName, 300);
        uint64_t allocated = 0;
        const uint64_t len = a->QueryDataSize(&allocated);
        uint32_t got = 0;
        (void)a->ReadDataAt(0, buf.data(), uint32_t(std::min<uint64_t>(len, buf.size())), &got);
        if (len > 4096) (void)a->ReadDataAt(len - 4096, buf.data(), 4096, &got);
        if (stream == nullptr && files.size() < kMaxRecovered) files.emplace_back(n, len);
      }
    }
  }
  NSRecoverFileNTFS recoverer;
  bool recovered = false;
  for (const auto& [n, len] : files) {
    auto record = std::make_shared<NSDeletedFileModel>();
    record->setFileRecord(n);
    if (recoverer.GetData_BSDName_RootDir_FileSize(record, bsd, "/Volumes/FUZZ", 1 << 16)) ++total;
    if (!recovered && len <= (1u << 20)) {
      recovered = true;
      const std::string target = ScratchDir() + "/recovered";
      ::unlink(target.c_str());
      recoverer.RecvoeryFile_BSDName_RootDir_ScanModel_SavePath_handlerProgress_handler(
          record, bsd, "/Volumes/FUZZ", 1, target, {}, [](const auto&) {});
      ::unlink(target.c_str());
    }
  }
  return total;
}

}  // namespace zk::fuzz::ntfs
