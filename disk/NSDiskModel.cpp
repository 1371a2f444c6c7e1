/*
 * Builds and serves one disk record from a disk-arbitration description. Create copies the known
 * description keys into a value store, points APFS volumes at their whole disk, notes a mounted
 * volume's free space and probes the raw device once to set ReadState_. The typed getters and
 * setters read and write that store, treating a missing or null value as absent. The remaining
 * methods derive names, paths, block sizes and file-system classes from the volume kind; a record
 * with no kind counts as both HFS and APFS.
 */
#include "disk/NSDiskModel.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>

#include "app/Configuration.h"
#include "app/NSTools.h"
#include "platform/diskarbitration/DiskArbitration.h"
#include "platform/diskarbitration/DiskNames.h"
#include "platform/diskarbitration/RawDevice.h"
#include "platform/diskarbitration/Workspace.h"
#include "platform/foundation/Format.h"
#include "toolkit/NSString+MyExtensions.h"

namespace {

// Each byte goes to tolower as unsigned char, as tolower requires.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

}  // namespace

std::shared_ptr<NSDiskModel> NSDiskModel::Create(const zk::PlistValue& description) {
  auto model = std::make_shared<NSDiskModel>();
  // 1. The description values by their keys.
  for (const auto& key : DADiskDescriptionKeys())
    if (const auto* v = description.get(key)) model->values_.set(key, *v);

  // 2. An APFS volume is read through its whole disk.
  if (auto bsd = model->DAMediaBSDName()) {
    auto kind = model->DAVolumeKind();
    // Only the exact spellings "apfs" and "APFS" are matched here.
    if (kind && (*kind == "apfs" || *kind == "APFS")) {
      // The whole disk's name replaces the BSD name, so the raw path below and later lookups by
      // BSD name use it; an empty result keeps the original.
      const std::string whole = zk::DiskNames::WholePart(*bsd);
      if (!whole.empty()) model->setDAMediaBSDName(whole);
    }
  }
  // 3. The raw device.
  const std::string rawPath = zk::Format("/dev/r%@", model->DAMediaBSDName().value_or(""));
  // 4. Free space of a mounted volume.
  if (auto path = model->DAVolumePath()) model->MediaFreeSize_ = FileSystemFreeSize(*path);

  // 6. Probe: a device that cannot be opened at once counts as refused.
  const int fd = zk::RawDevice::OpenWithFlags(rawPath, O_NONBLOCK);
  // ReadState_ becomes 1 when the raw device opens. Otherwise it is 3 for an HFS or APFS record
  // while SIP is on, 0 for one while SIP is off, and 4 for any other kind.
  if (fd >= 0) {
    model->ReadState_ = 1;
    zk::RawDevice::Close(fd);
  } else {
    model->ReadState_ = 0;
    // A record with no kind passes this test, so it gets 0 or 3.
    if (model->isHFS() || model->isAPFS()) {
      if (NSTools::shareInstance()->isSIP_Enabled()) model->ReadState_ = 3;
    } else {
      model->ReadState_ = 4;
    }
  }
  return model;
}

std::optional<uint64_t> NSDiskModel::FileSystemFreeSize(const std::string& path) {
  zk::DAStatfs st;
  if (zk::DAStatfsPath(path, &st) != 0) return std::nullopt;
  // Available blocks times block size; nullopt when statfs fails.
  return st.f_bavail * st.f_bsize;
}

std::optional<std::string> NSDiskModel::Text(const char* key) const {
  const auto* v = values_.get(key);
  // Absent, null and non-text values all read as nullopt; the setters remove the key when given
  // nullopt.
  if (!v || v->isNull()) return std::nullopt;
  if (auto s = v->stringValue()) return s;
  return std::nullopt;
}

void NSDiskModel::SetText(const char* key, const std::optional<std::string>& v) {
  if (v) values_.set(key, zk::PlistValue::String(*v));
  else values_.remove(key);
}

std::optional<int64_t> NSDiskModel::Number(const char* key) const {
  const auto* v = values_.get(key);
  if (!v || v->isNull()) return std::nullopt;
  return v->integerValue();
}

void NSDiskModel::SetNumber(const char* key, const std::optional<int64_t>& v) {
  if (v) values_.set(key, zk::PlistValue::Integer(*v));
  else values_.remove(key);
}

std::optional<uint64_t> NSDiskModel::DAMediaSize() const {
  const auto* v = values_.get(kDADiskDescriptionMediaSizeKey);
  if (!v || v->isNull()) return std::nullopt;
  // An integer value is read unsigned so sizes above the signed range survive; any other type goes
  // through the signed reading.
  if (v->type() == zk::PlistValue::Type::Integer) return v->unsignedInteger();
  return uint64_t(v->integerValue());
}

void NSDiskModel::setDAMediaSize(const std::optional<uint64_t>& v) {
  if (v) values_.set(kDADiskDescriptionMediaSizeKey, zk::PlistValue::Unsigned(*v));
  else values_.remove(kDADiskDescriptionMediaSizeKey);
}

std::optional<double> NSDiskModel::DAAppearanceTime() const {
  const auto* v = values_.get(kDADiskDescriptionAppearanceTimeKey);
  if (!v || v->isNull()) return std::nullopt;
  // A real, a date, or otherwise the integer reading, each returned as a double.
  if (v->type() == zk::PlistValue::Type::Real) return v->real();
  if (v->type() == zk::PlistValue::Type::Date) return v->date();
  return double(v->integerValue());
}

std::optional<zk::PlistValue> NSDiskModel::DescriptionValue(const std::string& key) const {
  const auto* v = values_.get(key);
  if (!v) return std::nullopt;
  return *v;
}

std::string NSDiskModel::Name() const {
  // Tries the volume name, then the media name, skipping empty ones, then the BSD name; gives ""
  // when all are missing.
  if (auto v = DAVolumeName(); v && !v->empty()) return *v;
  if (auto m = DAMediaName(); m && !m->empty()) return *m;
  return DAMediaBSDName().value_or("");
}

std::string NSDiskModel::ToolTipName() const {
  return zk::Format("%@(%@)", Name(), DAMediaBSDName().value_or(""));
}

std::string NSDiskModel::SafePathComponent(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (unsigned char c : name) {
    // A slash becomes a colon and control bytes become underscores. An empty, "." or ".." result
    // gets a leading underscore, so "a/b" gives "a:b" and ".." gives "_..".
    if (c == '/') out += ':';
    else if (c < 0x20 || c == 0x7F) out += '_';
    else out += char(c);
  }
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  return out;
}

std::string NSDiskModel::GetRootDir() const {
  // A mounted volume's root is its mount path plus a slash; otherwise the sanitized name serves as
  // a relative directory.
  if (auto path = DAVolumePath(); path && !path->empty()) return zk::Format("%@/", *path);
  // The name comes from the medium: it must stay one path component.
  return zk::Format("%@/", SafePathComponent(Name()));
}

std::string NSDiskModel::GetAllSize() const { return NSString_MyExtensions::byte(DAMediaSize().value_or(0)); }

std::string NSDiskModel::GetFreeSize() const {
  // An unknown free size gives empty text rather than "0".
  if (!MediaFreeSize_) return "";
  return NSString_MyExtensions::byte(*MediaFreeSize_);
}

int64_t NSDiskModel::BlockSize() const {
  int64_t size = Configuration::shareInstance()->BlockSize();
  // A block size from the description overrides the configured one.
  if (auto b = DAMediaBlockSize()) size = *b;
  // A block size of 0 or below cannot be scanned in; the configured size stands in.
  if (size <= 0) size = 512;
  // For HFS this gives the largest multiple of the block size not above 8388608: 512 gives 16384
  // blocks, which is 8388608, and 3000 gives 2796 blocks, which is 8388000. A size above 4194304
  // stays as one block.
  if (isHFS() && size <= 0x7FFFFF) {
    int64_t k = 8388608 / size;
    if (k < 2) k = 1;
    return size * k;
  }
  return size;
}

std::optional<std::string> NSDiskModel::LowerKind() const {
  auto kind = DAVolumeKind();
  if (!kind) return std::nullopt;
  return Lower(*kind);
}

bool NSDiskModel::isHFS() const {
  auto k = LowerKind();
  // A missing kind counts as HFS here and as APFS below, so such a record passes both tests.
  return !k || *k == "hfs+" || *k == "hfsx" || *k == "hfs";
}

bool NSDiskModel::isAPFS() const {
  auto k = LowerKind();
  return !k || *k == "apfs";
}

bool NSDiskModel::isDeleteScan() const {
  auto k = LowerKind();
  if (!k) return false;
  // Only these four kinds qualify; a missing kind does not.
  return *k == "ntfs" || *k == "exfat" || *k == "fat32" || *k == "msdos";
}

bool NSDiskModel::isFormattedScan() const { return isDeleteScan(); }

int NSDiskModel::GetVolumeType() const {
  auto k = LowerKind();
  // A missing kind and apfs share code 8, and unknown kinds give 0.
  if (!k || *k == "apfs") return 8;
  if (*k == "hfs+") return 6;
  if (*k == "hfsx") return 7;
  if (*k == "hfs") return 5;
  if (*k == "ntfs") return 4;
  if (*k == "exfat") return 3;
  // msdos splits on the exact volume type text.
  if (*k == "msdos") return DAVolumeType() == std::optional<std::string>("MS-DOS (FAT32)") ? 1 : 0;
  return 0;
}

std::string NSDiskModel::GetOpenPath() const {
  // Only an APFS record that has a kind opens by its bare BSD name; all others, including a record
  // with no kind, get "/dev/r" followed by the name.
  if (isAPFS() && DAVolumeKind()) return DAMediaBSDName().value_or("");
  return zk::Format("/dev/r%@", DAMediaBSDName().value_or(""));
}
