// The one writer of scan records: the cached record of a running scan, kept
// on disk as it grows, and a record saved whole (ScanRecordFile::Write).
//
// A deep scan may find millions of files; holding one dictionary per found
// file in memory until the next write cost several KiB each. Here only the
// record's disk information stays in memory. Each found file's entry is
// turned into its XML form at once and appended to a spool file (opened in
// the record's folder and unlinked at once, so nothing is left behind), and
// every write puts the record together from the two: the disk information,
// then the spooled entries as "ScanData", through a temporary file renamed
// over the old record (zk::AtomicFile). A stopped or failed write leaves the
// last record.
//
// Not thread-safe: the scan page uses it on one serial queue.
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/PropertyList.h"

class NSFileData;

class ScanRecordWriter {
 public:
  ScanRecordWriter() = default;
  ~ScanRecordWriter();
  ScanRecordWriter(const ScanRecordWriter&) = delete;
  ScanRecordWriter& operator=(const ScanRecordWriter&) = delete;

  // Opens the record at the path (its folder is made as needed). With
  // `continueStored`, a file there that reads as a record is continued: its
  // disk information is kept and its entries come first. Otherwise a new
  // record starts with the given disk information. false when no spool could
  // be made; the record is closed then.
  bool Open(const std::string& path, const zk::PlistValue& diskInfo, bool continueStored = true);
  void Close();
  bool isOpen() const { return spool_ >= 0; }
  const std::string& path() const { return path_; }
  // The record's "DiskInfo" (changeable: the scan sets its offsets here).
  zk::PlistValue& DiskInfo() { return root_.dictionary()["DiskInfo"]; }
  // Entries appended so far, the continued record's included.
  uint64_t count() const { return count_; }

  // Appends one "ScanData" entry.
  void Append(const zk::PlistValue& entry);
  // Appends one entry already in its XML form (EntryXml).
  void AppendXml(const std::string& xml);
  // Writes the whole record atomically; false on any failure.
  bool Write();

  // The XML form of one entry, as it stands inside the record's array.
  static std::string EntryXml(const zk::PlistValue& entry);
  // The XML form of a found file's entry (empty for a file with no record
  // to keep). A deep-scan hit, the case a running scan meets a million
  // times, is written straight from the file, without the dictionary.
  static std::string EntryXml(const NSFileData& file);

 private:
  bool Flush();

  std::string path_;
  zk::PlistValue root_;     // the record without its "ScanData"
  int spool_ = -1;          // the entries' XML, one after another
  std::string pending_;     // entries not yet in the spool
  uint64_t spooled_ = 0;    // bytes in the spool
  uint64_t count_ = 0;
  bool failed_ = false;     // a spool write failed: the record is incomplete
};
