// Writes the scan-record seeds: one record of each scan mode, with found
// files of every kind, as the scan writes them.
//   make_scan_record_seeds <out-dir>
#include <cstdio>
#include <memory>
#include <string>

#include "fuzz/entries/ScanRecordEntry.h"
#include "scan/NSDeepScanFileModel.h"
#include "scan/NSDeletedFileModel.h"
#include "scan/NSFileData.h"
#include "scan/ScanRecordFile.h"

// Takes exactly one argument, the output folder, and returns 2 otherwise; it returns 1 as soon as
// a record cannot be written.
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string out = argv[1];
  // Located by start cluster, with a full recovery estimate and the delete mark set.
  auto deleted = std::make_shared<NSDeletedFileModel>();
  deleted->setFileName("Holiday Photo 2024.jpg");
  deleted->setPath("/Photos/");
  deleted->setWriteTime("2024-07-08 09:10:00");
  deleted->setFileSize(20000);
  deleted->setStartCluster(37);
  deleted->setPerRecoverSuccess(100);
  deleted->setDeleteMark(true);
  // Located by file record instead of start cluster and carrying no recovery estimate, so the
  // deleted record holds both ways of locating a file.
  auto ntfs = std::make_shared<NSDeletedFileModel>();
  ntfs->setFileName("report.doc");
  ntfs->setPath("/Docs/old/");
  ntfs->setFileSize(12000);
  ntfs->setFileRecord(70);
  ntfs->setPerRecoverSuccess(NSDeletedFileModel::kNoEstimate);
  // A deep-scan hit 1048576 bytes from base 0, read in 8192-byte blocks and found on 512-byte scan
  // blocks.
  auto deep = std::make_shared<NSDeepScanFileModel>();
  deep->setBase(0);
  deep->setOffset(1048576);
  deep->setFileSize(7777);
  deep->setReadBlockSize(8192);
  deep->setScanBlockSize(512);
  deep->setExtname("png");
  deep->setVolumeName("disk4s1");
  // The deep file gets its folder path when it is created and its file name afterwards.
  auto deepFile = NSFileData::CreateDeep(deep, "/所有路径/png");
  deepFile->setFileName("F000000001.png");

  zk::fuzz::scanrecord::Disk disk;
  struct Seed {
    const char* name;
    zk::scan::ScanMode mode;
    ScanRecordFile::FileList files;
  };
  const Seed seeds[] = {
      {"deleted", zk::scan::kDeletedScan, {NSFileData::CreateDelete(deleted), NSFileData::CreateDelete(ntfs)}},
      {"formatted", zk::scan::kFormattedScan, {NSFileData::CreateDelete(deleted)}},
      {"deep", zk::scan::kDeepScan, {deepFile}},
  };
  for (const Seed& s : seeds) {
    ScanRecordFile::Parameters p;
    p.mode = s.mode;
    p.categories = {"IMAGE", "DOCUMENT"};
    // Only the deep record gets progress: position 2097152 within the span 0 to 16777216.
    if (s.mode == zk::scan::kDeepScan) {
      p.current = 2097152;
      p.start = 0;
      p.end = 16777216;
    }
    // Any result other than Written stops the tool with 1; seeds already written stay in the
    // folder.
    if (ScanRecordFile::Write(out + "/" + s.name, s.files, disk, p) != ScanRecordFile::WriteResult::Written) {
      std::fprintf(stderr, "cannot write %s\n", s.name);
      return 1;
    }
  }
  return 0;
}
