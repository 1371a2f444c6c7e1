// What the service hands out about a found file: its data (read through the
// recoverer of its file system, or as the byte range of a deep-scan hit),
// and previews and thumbnails made from that data.
#pragma once

#include <json/value.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "scan/NSDeepScanFileModel.h"
#include "scan/NSDeletedFileModel.h"

namespace zk::scanservice {

using Bytes = std::vector<uint8_t>;

// Largest file handed out through data calls (larger ones get nil).
inline constexpr uint64_t kMaxDataReply = 768ull << 20;
// Largest data in one reply: a whole-file call answers files up to it, and
// a client pages through larger ones.
inline constexpr uint64_t kMaxDataPage = 16ull << 20;
// What the data, preview and thumbnail calls of all sessions together may
// hold in memory.
inline constexpr uint64_t kDataBudget = 1024ull << 20;
// Most bytes read for a preview or thumbnail.
inline constexpr uint64_t kMaxPreviewRead = 256ull << 20;
// Most text returned for a text or archive preview.
inline constexpr std::size_t kMaxPreviewText = 64 * 1024;

struct DiskTexts {
  std::string bsdName, rootDir, kind, volumeType;
};

// Records from their text forms; nullptr when the text is not a JSON object.
std::shared_ptr<NSDeletedFileModel> DeletedRecordFromText(const std::optional<std::string>& text);
std::shared_ptr<NSDeepScanFileModel> DeepRecordFromText(const std::optional<std::string>& text);

// The first min(size, limit) bytes of a deleted-file or formatted-scan hit
// (limit 0: all); nullopt when the volume kind is unknown or the read fails.
std::optional<Bytes> DeletedFileData(const NSDeletedFileModel& record, const DiskTexts& disk, uint64_t scanMode,
                                     uint64_t limit);
// The same for a deep-scan hit (its byte range on VolumeName).
std::optional<Bytes> DeepFileData(const NSDeepScanFileModel& record, uint64_t limit);

// One stretch of a found file and the file's whole size.
struct DataRange {
  Bytes bytes;
  uint64_t size = 0;
};
// Bytes [offset, offset + length) of a deleted-file or formatted-scan hit;
// nullopt when it cannot be read or the file is larger than kMaxDataReply.
// NTFS data is read where the stretch lies, at its size on disk; the other
// file systems read from the file's start.
std::optional<DataRange> DeletedFileRange(const NSDeletedFileModel& record, const DiskTexts& disk, uint64_t scanMode,
                                          uint64_t offset, uint64_t length);
// The same for a deep-scan hit.
std::optional<DataRange> DeepFileRange(const NSDeepScanFileModel& record, uint64_t offset, uint64_t length);
// Bytes a DeletedFileRange call holds while it reads.
uint64_t DeletedRangeCost(const NSDeletedFileModel& record, const DiskTexts& disk, uint64_t offset, uint64_t length);

// The memory shared by every session's data calls: a call takes its share
// before it reads and gives it back once its reply is written; a call that
// does not fit waits until others have given theirs back.
class DataBudget {
 public:
  explicit DataBudget(uint64_t capacity) : capacity_(capacity) {}
  static DataBudget& Shared();

  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept : owner_(other.owner_), bytes_(other.bytes_) { other.owner_ = nullptr; }
    Lease& operator=(Lease&& other) noexcept;
    ~Lease() { Release(); }
    void Release();
    uint64_t bytes() const { return bytes_; }

   private:
    friend class DataBudget;
    Lease(DataBudget* owner, uint64_t bytes) : owner_(owner), bytes_(bytes) {}
    DataBudget* owner_ = nullptr;
    uint64_t bytes_ = 0;
  };
  // Waits until `bytes` (at most the whole budget) are free and takes them.
  Lease Take(uint64_t bytes);
  uint64_t inUse() const;
  uint64_t capacity() const { return capacity_; }

 private:
  const uint64_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  uint64_t used_ = 0;
};

struct Preview {
  std::optional<Bytes> image;
  std::optional<std::string> text;
};
// Image extensions give the image (when the bytes are one); text extensions
// give the text; archive extensions give the list of member names; anything
// else gives neither. A thumbnail is made from the smallest picture the file
// carries.
Preview MakePreview(const std::string& extension, const std::optional<Bytes>& data, bool thumbnail = false);

// Text from the medium as valid UTF-8: well-formed characters kept, every
// byte of an ill-formed sequence (overlong forms, surrogates, code points
// past U+10FFFF, stray continuation bytes) replaced by U+FFFD, NULs dropped,
// a character cut by the end left out.
std::string CleanText(const uint8_t* p, std::size_t n);

// The lower-cased extension of a file name, without the dot ("" when none).
std::string ExtensionOf(const std::string& fileName);
// A name from the medium as one safe path component: the recovery's one
// rule (CleanName of recovery/RecoveryNames.h).
std::string SafeComponent(const std::string& name);

// Whether a record text carries a size: a "FileSize" of decimal digits that
// fits 64 bits. Without one a record names no data ("{}" is no file).
bool HasNumericFileSize(const std::optional<std::string>& text);

// A record text as a JSON object; nullopt when it is none, including one
// nested deeper than the reader goes.
std::optional<Json::Value> RecordObject(const std::optional<std::string>& text);

}  // namespace zk::scanservice
