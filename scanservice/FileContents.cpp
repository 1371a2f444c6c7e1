/*
 * Serves the content requests of the scan service. It parses record texts from JSON into file
 * models and reads a file's bytes, either whole or as one range. Deleted files are read through
 * the recoverers, while deep-scan files are read straight from the raw device. DataBudget limits
 * how many bytes the readers hold at once. MakePreview picks, by extension, image bytes, cleaned
 * text, or the member names of an archive.
 */
#include "scanservice/FileContents.h"

#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <exception>
#include <sstream>

#include "platform/diskarbitration/RawDevice.h"
#include "recovery/RecoveryNames.h"
#include "recovery/VolumeKindTable.h"
#include "recovery/ntfs/NSRecoverFileNTFS.h"
#include "scanservice/PictureDecoder.h"

namespace zk::scanservice {

namespace {

bool StartsWith(const Bytes& d, const void* sig, std::size_t n, std::size_t at = 0) {
  return d.size() >= at + n && std::memcmp(d.data() + at, sig, n) == 0;
}

bool LooksLikeImage(const Bytes& d) {
  // The first bytes are matched against fixed signatures, two of them at offsets 4 and 8. A file
  // with an image extension whose bytes match none of them gives no image.
  return StartsWith(d, "\xFF\xD8\xFF", 3) || StartsWith(d, "\x89PNG\r\n\x1a\n", 8) || StartsWith(d, "GIF8", 4) ||
         StartsWith(d, "BM", 2) || StartsWith(d, "II*\0", 4) || StartsWith(d, "MM\0*", 4) ||
         (StartsWith(d, "RIFF", 4) && StartsWith(d, "WEBP", 4, 8)) || StartsWith(d, "\0\0\1\0", 4) ||
         StartsWith(d, "ftyp", 4, 4);
}

// Bytes of the well-formed UTF-8 character at p (shortest form, no
// surrogate, at most U+10FFFF); 0 when it is not one, -1 when it is the
// start of one cut by the end.
int Utf8Length(const uint8_t* p, std::size_t n) {
  const uint8_t c = p[0];
  if (c < 0x80) return 1;
  int len;
  uint8_t lo = 0x80, hi = 0xBF;  // the second byte's range
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c == 0xE0) len = 3, lo = 0xA0;
  else if (c == 0xED) len = 3, hi = 0x9F;  // no surrogates
  else if (c >= 0xE1 && c <= 0xEF) len = 3;
  else if (c == 0xF0) len = 4, lo = 0x90;
  else if (c == 0xF4) len = 4, hi = 0x8F;  // nothing past U+10FFFF
  else if (c >= 0xF1 && c <= 0xF3) len = 4;
  else return 0;
  for (int k = 1; k < len; ++k) {
    if (static_cast<std::size_t>(k) >= n) return -1;
    const uint8_t b = p[k];
    // Example: E0 80 80 gives 0, because after E0 the second byte must be at least A0, so this is
    // an overlong form.
    if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) return 0;
  }
  return len;
}

}  // namespace

std::string CleanText(const uint8_t* p, std::size_t n) {
  std::string out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    const int len = Utf8Length(p + i, n - i);
    if (len < 0) break;  // a character cut at the end of what was read
    if (len == 0) {
      // Each byte that does not start a valid character becomes one U+FFFD, and the scan moves on
      // by one byte. NUL bytes are dropped, so "a", FF, 00 gives "a" followed by U+FFFD.
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (p[i] != 0) out.append(reinterpret_cast<const char*>(p + i), static_cast<std::size_t>(len));
    i += static_cast<std::size_t>(len);
  }
  return out;
}

namespace {

std::optional<std::string> ZipNames(const Bytes& d) {
  // The end-of-central-directory record, searched backwards.
  if (d.size() < 22) return std::nullopt;
  // The search starts at the last offset where the 22-byte record fits and walks down to 0. The
  // first match found, which is the one nearest the end, is the one used.
  for (std::size_t i = d.size() - 22 + 1; i-- > 0;) {
    if (std::memcmp(d.data() + i, "PK\x05\x06", 4) != 0) continue;
    auto le16 = [&](std::size_t at) { return uint32_t(d[at]) | (uint32_t(d[at + 1]) << 8); };
    auto le32 = [&](std::size_t at) { return le16(at) | (le16(at + 2) << 16); };
    const uint64_t cdSize = le32(i + 12), cdOffset = le32(i + 16);
    if (cdOffset + cdSize > d.size()) return std::nullopt;
    std::string out;
    std::size_t p = cdOffset;
    // Each central-directory entry has a 46-byte fixed part, then the name, extra field and
    // comment, which is where the lengths at offsets 28, 30 and 32 come from. The loop stops at
    // the end of the directory, at an entry without its signature, or once the text exceeds
    // kMaxPreviewText. A directory with no entries gives an empty string, not nil.
    while (p + 46 <= cdOffset + cdSize && std::memcmp(d.data() + p, "PK\x01\x02", 4) == 0) {
      const std::size_t nameLen = le16(p + 28), extra = le16(p + 30), comment = le16(p + 32);
      if (p + 46 + nameLen > d.size()) break;
      out += CleanText(d.data() + p + 46, nameLen);
      out += "\n";
      if (out.size() > kMaxPreviewText) break;
      p += 46 + nameLen + extra + comment;
    }
    return out;
  }
  return std::nullopt;
}

std::optional<std::string> TarNames(const Bytes& d) {
  std::string out;
  std::size_t p = 0;
  while (p + 512 <= d.size() && d[p] != 0 && out.size() <= kMaxPreviewText) {
    if (std::memcmp(d.data() + p + 257, "ustar", 5) != 0) break;
    out += CleanText(d.data() + p, strnlen(reinterpret_cast<const char*>(d.data() + p), 100));
    out += "\n";
    uint64_t size = 0;
    // The size is read as octal from header bytes 124 to 135 and stops at the first byte that is
    // not an octal digit. The data is padded to whole 512-byte blocks: a size of 1000 moves p on
    // by 512 + 1024.
    for (int k = 124; k < 136 && d[p + k] >= '0' && d[p + k] <= '7'; ++k) size = size * 8 + (d[p + k] - '0');
    p += 512 + (size + 511) / 512 * 512;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

const std::set<std::string>& ImageExtensions() {
  static const std::set<std::string> s = {"jpg", "jpeg", "jpe", "png", "gif", "bmp", "tif", "tiff", "webp",
                                          "ico", "heic", "cr2", "nef", "dng", "arw"};
  return s;
}
const std::set<std::string>& TextExtensions() {
  static const std::set<std::string> s = {"txt", "log", "csv", "xml", "json", "html", "htm", "md", "ini", "conf",
                                          "cfg", "c", "h", "cpp", "hpp", "py", "js", "css", "sql", "rtf", "sh",
                                          "yaml", "yml", "java", "m", "plist", "srt", "tsv"};
  return s;
}
const std::set<std::string>& ArchiveExtensions() {
  static const std::set<std::string> s = {"zip", "jar", "apk", "tar", "docx", "xlsx", "pptx", "odt", "ods",
                                          "odp", "epub"};
  return s;
}

}  // namespace

std::optional<Json::Value> RecordObject(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  Json::CharReaderBuilder b;
  Json::Value v;
  std::string errors;
  std::istringstream in(*text);
  try {
    // Nil, empty text, a parse error and any JSON that is not an object all give nil.
    if (!Json::parseFromStream(b, in, &v, &errors) || !v.isObject()) return std::nullopt;
  } catch (const std::exception&) {  // the reader throws past its nesting limit
    return std::nullopt;
  }
  return v;
}

bool HasNumericFileSize(const std::optional<std::string>& text) {
  auto v = RecordObject(text);
  if (!v || !v->isMember("FileSize")) return false;
  const Json::Value& size = (*v)["FileSize"];
  if (!size.isString()) return false;
  const std::string digits = size.asString();
  if (digits.empty() || digits.size() > 20) return false;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // The check is made before multiplying, so the value never wraps. Example:
    // "18446744073709551615" passes, while "18446744073709551616" fails on its last digit.
    if (value > (UINT64_MAX - d) / 10) return false;
    value = value * 10 + d;
  }
  return true;
}

std::shared_ptr<NSDeletedFileModel> DeletedRecordFromText(const std::optional<std::string>& text) {
  auto v = RecordObject(text);
  return v ? NSDeletedFileModel::JsonToObj(*v) : nullptr;
}

std::shared_ptr<NSDeepScanFileModel> DeepRecordFromText(const std::optional<std::string>& text) {
  auto v = RecordObject(text);
  return v ? NSDeepScanFileModel::JsonToObj(*v) : nullptr;
}

namespace {

// The recoverers take a record of their own.
std::shared_ptr<NSDeletedFileModel> CopyOfRecord(const NSDeletedFileModel& record) {
  auto copy = std::make_shared<NSDeletedFileModel>();
  copy->setDeleteMark(record.DeleteMark());
  copy->setFileName(record.FileName());
  copy->setPath(record.Path());
  copy->setWriteTime(record.WriteTime());
  copy->setFileSize(record.FileSize());
  copy->setStartCluster(record.StartCluster());
  copy->setPerRecoverSuccess(record.PerRecoverSuccess());
  copy->setFileRecord(record.FileRecord());
  return copy;
}

}  // namespace

std::optional<Bytes> DeletedFileData(const NSDeletedFileModel& record, const DiskTexts& disk, uint64_t scanMode,
                                     uint64_t limit) {
  auto copy = CopyOfRecord(record);
  return zk::recovery::ReadDeletedFile(zk::recovery::VolumeFamilyOf(disk.kind, disk.volumeType), copy,
                                      disk.bsdName, disk.rootDir, scanMode, limit);
}

std::optional<Bytes> DeepFileData(const NSDeepScanFileModel& record, uint64_t limit) {
  const uint64_t size = record.FileSize();
  // A limit of 0 means the whole file. The read starts at Base() plus Offset(). A short read gives
  // nil, never partial bytes.
  const uint64_t want = limit == 0 ? size : std::min(size, limit);
  if (want > kMaxDataReply) return std::nullopt;
  const int fd = zk::RawDevice::Open(record.VolumeName());
  if (fd < 0) return std::nullopt;
  Bytes out(want);
  const uint64_t start = record.Base() + record.Offset();
  uint64_t done = 0;
  while (done < want) {
    const ssize_t n = zk::RawDevice::Pread(fd, out.data() + done, want - done, start + done);
    if (n <= 0) break;
    done += static_cast<uint64_t>(n);
  }
  zk::RawDevice::Close(fd);
  if (done != want) return std::nullopt;
  return out;
}

namespace {

bool IsNtfs(const DiskTexts& disk) {
  return zk::recovery::VolumeFamilyOf(disk.kind, disk.volumeType) == zk::recovery::VolumeFamily::NTFS;
}

}  // namespace

uint64_t DeletedRangeCost(const NSDeletedFileModel& record, const DiskTexts& disk, uint64_t offset, uint64_t length) {
  // NTFS reads only the range asked for. Other file systems read from the start of the file up to
  // offset plus length, capped at the file size. Example: size 10000, offset 4000, length 3000
  // costs 7000.
  length = std::min(length, kMaxDataPage);
  if (IsNtfs(disk)) return length;
  const uint64_t size = std::min<uint64_t>(record.FileSize().value_or(0), kMaxDataReply);
  return std::min(size, offset > size ? size : offset + length);
}

std::optional<DataRange> DeletedFileRange(const NSDeletedFileModel& record, const DiskTexts& disk, uint64_t scanMode,
                                          uint64_t offset, uint64_t length) {
  length = std::min(length, kMaxDataPage);
  auto copy = CopyOfRecord(record);
  DataRange out;
  if (IsNtfs(disk)) {
    // The recoverer sets out.size through the pointer, to the size of the file it found.
    auto bytes = NSRecoverFileNTFS().GetDataRange_BSDName_RootDir(copy, disk.bsdName, disk.rootDir, offset,
                                                                  uint32_t(length), kMaxDataReply, &out.size);
    if (!bytes) return std::nullopt;
    out.bytes = std::move(*bytes);
    return out;
  }
  // FAT and exFAT chains are followed from the start: the bytes before the
  // stretch are read too (the caller's share counts them).
  out.size = record.FileSize().value_or(0);
  if (out.size > kMaxDataReply) return std::nullopt;
  if (offset >= out.size || length == 0) return out;  // (a limit of 0 would read it all)
  uint64_t end = std::min(out.size, offset + length);
  auto bytes = DeletedFileData(record, disk, scanMode, end);
  if (!bytes) return std::nullopt;
  // Example: size 10000, offset 4000, length 3000 makes end 7000. If only 5000 bytes come back,
  // the size becomes 5000 and the bytes returned are 4000 to 5000.
  if (bytes->size() < end) {
    // The recoverer found less than the record claims: the file ends there.
    out.size = end = bytes->size();
    if (offset >= end) return out;
  }
  out.bytes.assign(bytes->begin() + std::ptrdiff_t(offset), bytes->begin() + std::ptrdiff_t(end));
  return out;
}

std::optional<DataRange> DeepFileRange(const NSDeepScanFileModel& record, uint64_t offset, uint64_t length) {
  length = std::min(length, kMaxDataPage);
  DataRange out;
  out.size = record.FileSize();
  if (out.size > kMaxDataReply) return std::nullopt;
  // An offset at or past the end gives the size and no bytes. Otherwise at most size minus offset
  // bytes are read.
  if (offset >= out.size) return out;
  const uint64_t want = std::min(length, out.size - offset);
  const int fd = zk::RawDevice::Open(record.VolumeName());
  if (fd < 0) return std::nullopt;
  out.bytes.resize(want);
  const uint64_t start = record.Base() + record.Offset() + offset;
  uint64_t done = 0;
  while (done < want) {
    const ssize_t n = zk::RawDevice::Pread(fd, out.bytes.data() + done, want - done, start + done);
    if (n <= 0) break;
    done += static_cast<uint64_t>(n);
  }
  zk::RawDevice::Close(fd);
  if (done != want) return std::nullopt;
  return out;
}

DataBudget& DataBudget::Shared() {
  // The budget is allocated once and never destroyed, so leases that are released late still find
  // their owner.
  static auto* budget = new DataBudget(kDataBudget);
  return *budget;
}

DataBudget::Lease DataBudget::Take(uint64_t bytes) {
  // A request larger than the whole capacity is cut down to the capacity, so that it can still be
  // granted once everything else is free. It waits until enough is free: with capacity 100 and 70
  // in use, taking 50 waits until use falls to 50 or below.
  bytes = std::min(bytes, capacity_);
  std::unique_lock<std::mutex> lock(mutex_);
  freed_.wait(lock, [&] { return capacity_ - used_ >= bytes; });
  used_ += bytes;
  return Lease(this, bytes);
}

uint64_t DataBudget::inUse() const {
  std::lock_guard<std::mutex> g(mutex_);
  return used_;
}

DataBudget::Lease& DataBudget::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    // The lease's own share is released before it takes the other lease's share. Clearing the
    // other lease's owner makes it release nothing later.
    Release();
    owner_ = other.owner_;
    bytes_ = other.bytes_;
    other.owner_ = nullptr;
  }
  return *this;
}

void DataBudget::Lease::Release() {
  if (!owner_) return;
  {
    std::lock_guard<std::mutex> g(owner_->mutex_);
    owner_->used_ -= bytes_;
  }
  owner_->freed_.notify_all();
  // Clearing the owner makes any further Release call do nothing.
  owner_ = nullptr;
}

Preview MakePreview(const std::string& extension, const std::optional<Bytes>& data, bool thumbnail) {
  Preview p;
  if (!data) return p;
  if (ImageExtensions().count(extension)) {
    // HEIC and camera raw reach the application as PNG (or the JPEG preview
    // a raw file holds), which it can show; decoded in a child without rights.
    if (IsHeifExtension(extension) || IsCameraRawExtension(extension)) p.image = DecodePicture(extension, *data, thumbnail);
    else if (LooksLikeImage(*data)) p.image = *data;
    return p;
  }
  if (TextExtensions().count(extension)) {
    // The text is cut at kMaxPreviewText bytes, and CleanText drops a character cut by that limit.
    p.text = CleanText(data->data(), std::min(data->size(), kMaxPreviewText));
    return p;
  }
  if (ArchiveExtensions().count(extension)) {
    // Every archive extension except "tar" is read as a ZIP container. Extensions in none of the
    // lists give an empty preview.
    p.text = extension == "tar" ? TarNames(*data) : ZipNames(*data);
    return p;
  }
  return p;
}

std::string ExtensionOf(const std::string& fileName) {
  // Only what follows the last dot counts, in lower case: "a.tar.gz" gives "gz", "Photo.JPG" gives
  // "jpg", and a name without a dot gives "".
  const std::size_t dot = fileName.find_last_of('.');
  if (dot == std::string::npos) return "";
  std::string e = fileName.substr(dot + 1);
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
  return e;
}

std::string SafeComponent(const std::string& name) { return zk::recovery::CleanName(name); }

}  // namespace zk::scanservice
