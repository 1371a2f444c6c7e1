// Scan records: the result of a scan kept in a file so that it can be shown
// again, and a deep scan resumed, without scanning the disk again.
//
// The file is an XML property list with three keys: "DiskInfo" (the disk and
// the scan's parameters), "ScanData" (one item per found file) and "Version"
// ("300"). Every number is stored as decimal text. ScanRecordWriter writes
// every record, atomically: a stopped or failed write leaves the previous
// file as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/PropertyList.h"
#include "scan/FoundFileTrees.h"
#include "scan/ScanMode.h"
#include "scan/ScanRecordDisk.h"

class NSFileData;

class ScanRecordFile {
 public:
  using FileList = std::vector<std::shared_ptr<NSFileData>>;
  // Asked before each item; true ends the operation at once.
  using StopCheck = std::function<bool()>;
  // Items done so far / items in all.
  using Progress = std::function<void(int64_t)>;

  static constexpr int64_t kVersion = 300;

  struct Parameters {
    zk::scan::ScanMode mode = zk::scan::kDeletedScan;
    std::vector<std::string> categories;  // "IMAGE", "DOCUMENT", ...
    int64_t current = 0;                  // deep scan: offset reached
    int64_t start = 0;                    // deep scan: start of the range
    int64_t end = 0;                      // deep scan: end of the range
  };

  // "E_Scan_File", "E_Scan_Depth", "E_Scan_Form".
  static std::string RecoveryType(zk::scan::ScanMode mode);
  static zk::scan::ScanMode ModeOfRecoveryType(const std::string& text);

  // The record's "DiskInfo": the disk and the scan's parameters.
  static zk::PlistValue DiskInfo(const ScanRecordDisk& disk, const Parameters& parameters);
  // Sets the deep scan's offsets in a record's "DiskInfo": the offset
  // reached and the range.
  static void SetOffsets(zk::PlistValue& diskInfo, int64_t current, int64_t start, int64_t end);

  // The "ScanData" entry of one found file; nullopt for a file with neither
  // a deep-scan nor a file-system record.
  static std::optional<zk::PlistValue> Item(const NSFileData& file);

  enum class WriteResult { Written, Stopped, Failed };
  // Writes a new record of the files atomically to the path, through the
  // same writer as the scan page's cached record (its folder must exist). Stopped and Failed leave whatever was at the path untouched.
  static WriteResult Write(const std::string& path, const FileList& files, const ScanRecordDisk& disk,
                           const Parameters& parameters, const StopCheck& stop = {},
                           const Progress& progress = {});

  // The cached record of a disk: a file named after the disk's name in the
  // application's cache folder. A name that could leave the folder ("/",
  // "..", an empty name) is encoded so that it stays one file name inside it.
  static std::string CacheFileName(const std::string& diskName);
  static std::string CachePath(const std::string& diskName);
  // Writes the cached record of the disk, making the cache folder as needed.
  static WriteResult WriteCache(const FileList& files, const ScanRecordDisk& disk, const Parameters& parameters,
                                const StopCheck& stop = {}, const Progress& progress = {});
  // Whether the record at the path was made by a scan of that mode on a
  // disk of that kind and name.
  static bool RecordMatches(const std::string& path, zk::scan::ScanMode mode, const std::optional<std::string>& volumeKind,
                            const std::string& mediaName);

  // What a new scan of that mode on a disk of that kind and name makes of
  // the cached record at the path: the one rule of the offer to resume.
  enum class Resumption {
    None,      // no record there, or one of another mode: it stays
    Foreign,   // a record of another disk under this disk's name: it goes
    Finished,  // a deep scan that reached its end: nothing to resume; it stays
    Offer,     // the same mode, kind and name: offered for resumption
  };
  static Resumption ResumptionOf(const std::string& path, zk::scan::ScanMode mode,
                                 const std::optional<std::string>& volumeKind, const std::string& mediaName);
  // The same rule on a record already read (its root dictionary).
  static Resumption ResumptionOf(const zk::PlistValue& root, zk::scan::ScanMode mode,
                                 const std::optional<std::string>& volumeKind, const std::string& mediaName);

  enum class ReadOutcome {
    Imported,     // read whole
    Stopped,      // the stop check ended it; nothing delivered
    Refused,      // written by a newer version
    MissingDisk,  // no such disk now (also: the file is not a record)
    ReadError,    // the disk reports a read error
    SipBlocked,   // raw reads blocked and the kernel extension not available
    Unreadable,   // the disk cannot be read
  };

  struct Imported {
    FileList files;
    std::shared_ptr<FoundFileTrees> trees;
    std::vector<std::string> categories;
    zk::scan::ScanMode mode = zk::scan::kDeletedScan;
    std::shared_ptr<ScanRecordDisk> disk;
    int64_t current = 0;
    int64_t start = 0;
    int64_t end = 0;
  };

  // Reads a record: refuses a newer version before anything else, finds the
  // disk, checks that it can be read, then turns each item into a found file
  // filed into three new trees. `count` is told the number of items once it
  // is known, `progress` the items done after each one.
  static ReadOutcome Read(const std::string& path, ScanRecordDiskServices& services, Imported* out,
                          const StopCheck& stop = {}, const Progress& count = {},
                          const Progress& progress = {});

  // The read unit of a deep-scan item of the oldest format: the disk's block
  // size B for files up to B bytes, else the size rounded up to whole
  // blocks, at most 8 MiB. A disk without a block size counts as 512.
  static uint64_t OldestReadBlockSize(uint64_t fileSize, uint64_t mediaBlockSize);
};
